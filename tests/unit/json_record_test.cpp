// Wire records: key order, omission rules, nested records and lenient decoding.
#include <gtest/gtest.h>

#include <algorithm>

#include "bitbucket/api/json_record.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace json_record_test {

using namespace bitbucket::api;

// With its one key omitted when empty, a default Inner encodes as {}, which lets the tests tell an
// empty record from one that was left out.
struct Inner {
    std::string key;
    static constexpr auto jsonFields() { return std::tuple{field("key", &Inner::key, Omit::Empty)}; }
};

// Holds one member for each kind of value under test. Only always and settings lack Omit::Empty,
// so their keys are written even at their defaults. The order of the tuple in jsonFields, not the
// alphabet, is the order of keys in the encoded text, so moving an entry there changes the
// expected strings below.
struct Outer {
    std::string name;
    bool flag = false;
    bool always = false;
    int64_t count = 0;
    std::vector<std::string> tags;
    std::map<std::string, std::string> settings;
    Inner nested;
    std::vector<Inner> items;
    bitbucket::api::jsonTime when;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &Outer::name, Omit::Empty),   field("flag", &Outer::flag, Omit::Empty),
                          field("always", &Outer::always),             field("count", &Outer::count, Omit::Empty),
                          field("tags", &Outer::tags, Omit::Empty),    field("settings", &Outer::settings),
                          field("nested", &Outer::nested, Omit::Empty), field("items", &Outer::items, Omit::Empty),
                          field("when", &Outer::when, Omit::Empty)};
    }
};

TEST(JsonRecord, EncodeOmitsEmptyKeysButAlwaysWritesNestedRecords) {
    Outer empty;
    // The nested key stays although its field is marked Omit::Empty: the mark drops empty strings,
    // false, zero, empty lists and a zero time, but not a record.
    EXPECT_EQ(encode(empty), R"({"always":false,"settings":{},"nested":{}})");

    Outer full;
    full.name = "n";
    full.flag = true;
    full.count = 3;
    full.tags = {"b", "a"};
    // Map keys come out in byte order, so "Alpha" precedes "beta" and "zeta", whereas the tags
    // list above keeps its own order, "b" before "a".
    full.settings = {{"zeta", "1"}, {"Alpha", "2"}, {"beta", "3"}};
    full.nested.key = "K";
    // The second, empty item must survive as {}, since dropping it would change the length of the
    // list.
    full.items = {Inner{"x"}, Inner{}};
    full.when = bitbucket::api::jsonTime::fromUnixSeconds(1700000000);
    EXPECT_EQ(encode(full),
              R"({"name":"n","flag":true,"always":false,"count":3,"tags":["b","a"],)"
              R"("settings":{"Alpha":"2","beta":"3","zeta":"1"},"nested":{"key":"K"},"items":[{"key":"x"},{}],)"
              R"("when":1700000000})");
}

TEST(JsonRecord, DecodeIsLenient) {
    // Unknown keys are skipped at the top level and inside nested, and a null leaves the member at
    // its default. The time here is in milliseconds: 1700000000123 must read back as 1700000000
    // seconds, while encoding writes seconds.
    auto r = decode<Outer>(R"({"name":"n","unknown":{"deep":[1,2]},"flag":null,"count":7,
                              "nested":{"key":"K","other":1},"items":[{"key":"a"}],"when":1700000000123})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->name, "n");
    EXPECT_FALSE(r->flag);
    EXPECT_EQ(r->count, 7);
    EXPECT_EQ(r->nested.key, "K");
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].key, "a");
    EXPECT_EQ(r->when.unixSeconds(), 1700000000);
    EXPECT_TRUE(decode<Outer>("{}")->when.isZero());
}

TEST(JsonRecord, DecodeErrorsNameTheKey) {
    // wantInError is searched for as a substring, so the text around it may change without
    // breaking a case.
    struct Case {
        const char* json;
        const char* wantInError;
    };
    // The error gives the path to the bad value, with list indexes counted from zero, as in
    // items[0].key. A fraction such as 1.5 is refused for an integer rather than rounded. Text
    // that does not parse fails before any field is looked at, so its error has no key.
    for (const Case& c : {Case{R"({"name":5})", "\"name\": expected string, got number"},
                          Case{R"({"flag":"yes"})", "\"flag\": expected bool, got string"},
                          Case{R"({"count":1.5})", "\"count\": expected integer, got number"},
                          Case{R"({"items":[{"key":true}]})", "\"items[0].key\": expected string, got bool"},
                          Case{R"({"nested":[]})", "\"nested\": expected object, got array"},
                          Case{R"({"when":"soon"})", "\"when\""},
                          Case{R"(<html>)", "not valid JSON"}}) {
        auto r = decode<Outer>(c.json);
        // The assertion has to come before error() is read, which is meaningful only when there is
        // no value. A failure here ends the whole test, so later cases do not run.
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_NE(r.error().find(c.wantInError), std::string::npos) << r.error();
    }
}

// An optional member has three states to keep apart: disengaged, engaged with an empty value, and
// engaged with a real one. The key comes from the string given to field, so the member On travels
// as "on".
struct Clearable {
    std::optional<std::string> user;
    std::optional<bool> On;
    static constexpr auto jsonFields() {
        return std::tuple{field("user", &Clearable::user, Omit::Empty), field("on", &Clearable::On, Omit::Empty)};
    }
};

TEST(JsonRecord, OptionalMembersAreLeftOutOnlyWhenDisengaged) {
    EXPECT_EQ(encode(Clearable{}), "{}");
    // Omit::Empty looks only at whether the optional is engaged, so an empty string and false are
    // both sent here, though the same values in plain members would be left out.
    EXPECT_EQ(encode(Clearable{std::string(), false}), R"({"user":"","on":false})");
    EXPECT_EQ(encode(Clearable{"u", true}), R"({"user":"u","on":true})");

    // Decoding keeps the same distinction: "" gives an engaged empty string, while null gives a
    // disengaged optional.
    auto r = decode<Clearable>(R"({"user":"","on":null})");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->user, std::optional<std::string>(""));
    EXPECT_FALSE(r->On.has_value());
    auto wrong = decode<Clearable>(R"({"on":"yes"})");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().find("\"on\": expected bool"), std::string::npos) << wrong.error();
}

// Found by fuzzing (the same fault as in the value codecs): a record with
// text that is not UTF-8 made the JSON library throw instead of encoding.
TEST(JsonRecord, TextThatIsNotUtf8IsEncodedWithReplacements) {
    Outer o;
    o.name = "a\xff";
    // The 14 bytes are 10 up to and including the letter a, 3 for U+FFFD in UTF-8, which replaces
    // the single byte ff, and 1 for the closing quote.
    EXPECT_EQ(encode(o).substr(0, 14), "{\"name\":\"a\xef\xbf\xbd\"");
}

// A server's answer that cannot be used names the request and what is wrong:
// cut off, not JSON at all (an HTML page), JSON that ends early, a key of
// the wrong type.
TEST(JsonRecord, AnswerErrorsNameTheRequestAndTheFault) {
    struct Case {
        std::string body, contentType, bodyError, want;
    };
    const std::string prefix = "cannot read the answer to GET /rest/api/1.0/projects/P: ";
    // The byte counts belong to the bodies: the list cut off after its opening bracket is 21 bytes
    // long, and the broken-off one is 8. That last body would also fail to parse, but a bodyError
    // that is set is reported instead of the syntax error.
    for (const Case& c : {
             Case{"<html><body>Gateway</body></html>", "text/html;charset=UTF-8", "",
                  "the answer is not valid JSON: syntax error at byte 1 (Content-Type text/html;charset=UTF-8)"},
             Case{R"({"name":"a","items":[)", "application/json", "", "the answer is not valid JSON: it ends early, after 21 bytes"},
             Case{"", "application/json", "", "the answer is empty"},
             Case{R"({"name":)", "application/json", "the answer broke off after 8 bytes of its body: closed",
                  "the answer broke off after 8 bytes of its body: closed"},
             Case{R"({"name":["x"]})", "application/json", "", "cannot decode \"name\": expected string, got array"},
         }) {
        bitbucket::client::Response answer;
        answer.statusCode = 200;
        answer.body = c.body;
        answer.bodyError = c.bodyError;
        answer.headers = {{"Content-Type", c.contentType}};
        answer.request = "GET /rest/api/1.0/projects/P";
        auto r = decode<Outer>(answer);
        ASSERT_FALSE(r.has_value()) << c.body;
        // The whole message is compared, so any change of wording in the decoder must be made here
        // too.
        EXPECT_EQ(r.error(), prefix + c.want);
    }
}

// Every record the program decodes is listed, with decoders that refuse
// wrongly typed JSON without throwing.
TEST(JsonRecord, DecodedRecordsAreListed) {
    (void)decode<Outer>("{}");
    std::vector<std::string> names;
    for (const auto& record : bitbucket::api::decodedRecords()) names.push_back(record.name());
    EXPECT_NE(std::find(names.begin(), names.end(), "json_record_test::Outer"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "bitbucket::api::Project"), names.end());
    for (const auto& record : bitbucket::api::decodedRecords()) {
        // Some of these texts may suit some records, so the results are dropped. What counts is
        // that no call throws, as an escaping exception fails the test.
        for (const char* text : {"[]", "1", "\"x\"", "{\"name\":{}}", "[{}]", "[1]"}) {
            auto j = nlohmann::json::parse(text);
            (void)record.decode(j);
            (void)record.decodeList(j);
        }
        // These hold for each listed record: an array is not a record, an empty object is one, and
        // an empty list decodes. A record that insisted on a key being present would therefore
        // fail here.
        EXPECT_FALSE(record.decode(nlohmann::json::array()).has_value()) << record.name();
        EXPECT_TRUE(record.decode(nlohmann::json::object()).has_value()) << record.name();
        EXPECT_TRUE(record.decodeList(nlohmann::json::array()).has_value()) << record.name();
    }
}

}  // namespace json_record_test
