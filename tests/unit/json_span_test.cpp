// The raw text of a JSON object's member: exact spans through nested strings,
// escapes and brackets, absent members, and what is not an object.
#include <gtest/gtest.h>

#include "bitbucket/api/json_span.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace json_span_test {

using bitbucket::api::rawJsonMember;

// Table-driven checks of rawJsonMember, asked in each case for the member "values". Its result has
// two layers: the outer one carries an error text when the input cannot be used, and the inner
// optional is empty when the object simply has no such member. The first test needs the outer
// layer to succeed in every row, while the second reads only the error text.
TEST(JsonSpan, RawTextOfTheMember) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"spacing and key order kept", R"({"values": {"b" : 1,  "a":[ 2 ,3 ]} })", R"({"b" : 1,  "a":[ 2 ,3 ]})"},
        {"escaped quotes and braces inside strings",
         R"({"values":{"s":"a \"}\" b ] {","t":"\\"},"after":1})", R"({"s":"a \"}\" b ] {","t":"\\"})"},
        {"a member after a string holding the key", R"({"x":"\"values\":1","values":"v\"}"})", R"("v\"}")"},
        {"nested member of that name is not it", R"({"outer":{"values":1}})", std::nullopt},
        {"absent", R"({"other":[{"values":2}]})", std::nullopt},
        {"empty object", " { } ", std::nullopt},
        {"number", "{\"values\":-1.5e3\n}", "-1.5e3"},
        {"null", R"({"values":null})", "null"},
        {"literal before the end", R"({"values":true})", "true"},
        {"line breaks around the value", "{\n  \"values\" :\r\n\t[1]\n}", "[1]"},
        {"last of two", R"({"values":1,"values":{"k":2}})", R"({"k":2})"},
        {"escaped key", R"({"val\u0075es":"yes"})", R"("yes")"},
        {"byte order mark", "\xEF\xBB\xBF{\"values\":[]}", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = rawJsonMember(c.text, "values");
        ASSERT_TRUE(got) << got.error();
        // A mismatch ends the test here, so the double dereference below runs only when the inner
        // optional holds a value.
        ASSERT_EQ(got->has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(std::string(**got), *c.expected);
        }
    }
}

TEST(JsonSpan, NotAnObject) {
    EXPECT_EQ(rawJsonMember("[1,2]", "values").error(), "cannot decode \".\": expected object, got array");
    EXPECT_EQ(rawJsonMember("\"values\"", "values").error(), "cannot decode \".\": expected object, got string");
    // A complete object followed by more text is refused just like a cut-off one.
    for (const char* text : {"", "{", R"({"values":})", R"({"values":1} trailing)", "<html></html>"}) {
        EXPECT_EQ(rawJsonMember(text, "values").error(), "the answer is not valid JSON") << text;
    }
}

}  // namespace json_span_test
