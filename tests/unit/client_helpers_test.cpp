// The helpers around the server client: value escaping, the time type of REST
// records, and the paged listing walker (against a recording loopback server).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "bitbucket/api/json_time.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/client/paged.h"
#include "client_test_server.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace client_helpers_test {

using bitbucket::api::jsonTime;
using namespace bitbucket::client;
using nlohmann::json;

// The marks $&+:=@ stay as they are in a path segment, while "/" must be escaped or it would split
// the segment in two. Escaping works byte by byte, so the two UTF-8 bytes of "ü" give two escapes.
// ".." passes unchanged.
TEST(Escape, PathSegment) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"AZaz09", "AZaz09"},
        {"-_.~$&+:=@", "-_.~$&+:=@"},
        {"my repo", "my%20repo"},
        {"a/b", "a%2Fb"},
        {"..", ".."},
        {"?#%[]!'()*,;\"<>\\^`{|}", "%3F%23%25%5B%5D%21%27%28%29%2A%2C%3B%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"\xc3\xbc\n\x7f", "%C3%BC%0A%7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapePathSegment(c.in), c.out) << c.in;
}

// Stricter than the path form: a blank becomes "+", so a real "+" has to become "%2B" to survive
// the way back. Each row is checked in both directions.
TEST(Escape, QueryValue) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"a b", "a+b"},
        {"$&+:=@/", "%24%26%2B%3A%3D%40%2F"},
        {"50%?#", "50%25%3F%23"},
        {"\xc3\xbc\r\n", "%C3%BC%0D%0A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeQueryValue(c.in), c.out) << c.in;
        EXPECT_EQ(unescapeQueryValue(c.out), c.in) << c.out;
    }
    // A "%" without two hex digits after it is kept as text and is not an error.
    EXPECT_EQ(unescapeQueryValue("100%"), "100%");
    EXPECT_EQ(unescapeQueryValue("%zz%4"), "%zz%4");
}

// Sets TZ for the life of the object and restores the previous zone.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned. had_ keeps an unset TZ apart from an empty one, so the destructor can restore
        // either.
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library read the changed TZ. The zone belongs to the whole process, so it
        // applies to code outside this scope too.
        tzset();
    }
    ~ZoneScope() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// Input is in milliseconds, as a number or as text, and is cut towards zero: -1500 gives -1, not
// -2, and "+42999" gives 42. Null and the text "null" give the zero time in year 1, which differs
// from 0, the ordinary instant at the start of 1970. toJson writes seconds, so its output is not
// valid input for fromJson in the same unit.
TEST(JsonTime, FromJson) {
    ZoneScope utc("UTC");
    struct Case {
        json in;
        int64_t seconds;
        std::string text;
    } cases[] = {
        {1700000000000, 1700000000, "2023-11-14 22:13:20 +0000 UTC"},
        {"1700000000999", 1700000000, "2023-11-14 22:13:20 +0000 UTC"},
        {0, 0, "1970-01-01 00:00:00 +0000 UTC"},
        {-1500, -1, "1969-12-31 23:59:59 +0000 UTC"},
        {"+42999", 42, "1970-01-01 00:00:42 +0000 UTC"},
        {"-9223372036854775808", -9223372036854775, ""},
        {nullptr, jsonTime::kZeroUnixSeconds, "0001-01-01 00:00:00 +0000 UTC"},
        {"null", jsonTime::kZeroUnixSeconds, "0001-01-01 00:00:00 +0000 UTC"},
    };
    for (const auto& c : cases) {
        auto t = jsonTime::fromJson(c.in);
        // Stops the test here on an error, because the lines below read the value through `t`.
        ASSERT_TRUE(t) << c.in.dump() << ": " << t.error();
        EXPECT_EQ(t->unixSeconds(), c.seconds) << c.in.dump();
        EXPECT_EQ(t->toJson(), json(c.seconds)) << c.in.dump();
        EXPECT_EQ(t->isZero(), c.seconds == jsonTime::kZeroUnixSeconds) << c.in.dump();
        // An empty text in the table means that the exact wording is not compared, as for the
        // smallest 64-bit number, whose year is far out of the usual range.
        if (!c.text.empty()) {
            EXPECT_EQ(t->toString(), c.text) << c.in.dump();
        } else {
            EXPECT_FALSE(t->toString().empty());
        }
    }
    EXPECT_EQ(jsonTime().toJson().dump(), "-62135596800");
    const json record = {{"createdDate", 1700000000000}, {"expiryDate", "soon"}};
    EXPECT_EQ(jsonTime::fromMember(record, "createdDate")->unixSeconds(), 1700000000);
    // A missing member gives the zero time, while a member that is present but unreadable is an
    // error, as the next check shows.
    EXPECT_TRUE(jsonTime::fromMember(record, "lastAuthenticated")->isZero());
    ASSERT_FALSE(jsonTime::fromMember(record, "expiryDate"));
    // The message starts with the quoted member name, so a reader can tell which field of the
    // record was bad.
    EXPECT_TRUE(jsonTime::fromMember(record, "expiryDate").error().starts_with("\"expiryDate\": "));
    EXPECT_EQ(jsonTime::fromUnixSeconds(1700000000).toJson().dump(), "1700000000");

    // Fractions, booleans, empty text, a lone sign and trailing characters are all refused.
    // 9223372036854775808 is one more than the largest signed 64-bit value, so it must fail and
    // not wrap.
    for (const json& bad : {json("abc"), json(1.5), json(""), json(true), json("9223372036854775808"),
                            json::array({1}), json::object(), json("12 34"), json("-")}) {
        auto t = jsonTime::fromJson(bad);
        EXPECT_FALSE(t) << bad.dump();
        if (!t) {
            EXPECT_FALSE(t.error().empty());
        }
    }
}

// In these zone strings the sign is reversed: "CET-1" is one hour ahead of UTC and "EST5" five
// hours behind. The rules after the comma switch CEST on from the last Sunday in March to the last
// Sunday in October, so the July row, 04:26:40 in UTC, prints as 06:26:40 +0200.
TEST(JsonTime, TextFollowsTheLocalZone) {
    struct Case {
        const char* zone;
        int64_t seconds;
        std::string text;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1700000000, "2023-11-14 23:13:20 +0100 CET"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1690000000, "2023-07-22 06:26:40 +0200 CEST"},
        {"IST-5:30", 1700000000, "2023-11-15 03:43:20 +0530 IST"},
        {"EST5", 1700000000, "2023-11-14 17:13:20 -0500 EST"},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so the former zone is back before the next row sets its
        // own.
        ZoneScope zone(c.zone);
        EXPECT_EQ(jsonTime::fromUnixSeconds(c.seconds).toString(), c.text) << c.zone;
        // The zero time keeps its UTC text in each of these zones, unlike the instants above.
        EXPECT_EQ(jsonTime().toString(), "0001-01-01 00:00:00 +0000 UTC") << c.zone;
    }
}

// Each test gets its own server and client, so the list of recorded requests starts empty, but it
// keeps growing within a test.
class PagedTest : public ::testing::Test {
protected:
    testhttp::Server server;
    // Must be declared after `server`: members are initialised in this order, and the client needs
    // the server's address.
    BitbucketClient client{server.url(), "admin", "pw", ""};

    // Answers each target listed with its body (status 200), anything else 404.
    void pages(std::map<std::string, std::string> byTarget) {
        // The map is captured by value because the handler is called after pages() has returned.
        // Tests that call pages() once per row rely on the latest handler answering.
        server.handle([byTarget](const testhttp::Recorded& r, httplib::Response& res) {
            // The whole target is compared, query included, so a wrong parameter order or a
            // different escape ends in the 404.
            auto it = byTarget.find(r.target);
            if (it == byTarget.end()) {
                res.status = 404;
                res.set_content(R"({"errors":[{"message":"no such page"}]})", "application/json");
                return;
            }
            // A body starting with "!500" is a marker, never sent. The reply is HTML, so it holds
            // no JSON error message for the client to quote.
            if (it->second.starts_with("!500")) {
                res.status = 500;
                res.set_content("<html>down</html>", "text/html");
                return;
            }
            res.set_content(it->second, "application/json");
        });
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.target);
        return out;
    }
};

// After the first page, start + size would be 2, a target that answers 404; the walk must ask for
// 7. The last page still names 12, which must not be followed once isLastPage is true. The empty
// filter text adds no parameter to the targets.
TEST_F(PagedTest, WalksEveryPageInOrder) {
    // The next start comes from nextPageStart, not from start + size.
    pages({
        {"/rest/api/1.0/admin/groups", R"({"values":[{"name":"a"},{"name":"b"}],"size":2,"start":0,"nextPageStart":7,"isLastPage":false})"},
        {"/rest/api/1.0/admin/groups?start=7", R"({"values":[{"name":"c"}],"size":1,"start":7,"nextPageStart":9,"isLastPage":false})"},
        {"/rest/api/1.0/admin/groups?start=9", R"({"values":[],"size":0,"start":9,"isLastPage":true,"nextPageStart":12})"},
    });
    auto got = readPaged(client, "/rest/api/1.0/admin/groups", "filter", "");
    ASSERT_TRUE(got) << got.error();
    // Ends the test on a wrong size, since the lines below index into the list.
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0]["name"], "a");
    EXPECT_EQ((*got)[2]["name"], "c");
    EXPECT_EQ(targets(), (std::vector<std::string>{"/rest/api/1.0/admin/groups", "/rest/api/1.0/admin/groups?start=7",
                                                   "/rest/api/1.0/admin/groups?start=9"}));
}

// A base without a query gets "?" before its first parameter, one that has a query gets "&", and
// `start` goes before the filter. The "&" in "dev ops&x" has to travel as "%26", or the server
// would see the filter end there.
TEST_F(PagedTest, NarrowingTextTravelsOnEveryPage) {
    struct Case {
        std::string base, first, second;
    } cases[] = {
        {"/rest/api/1.0/admin/groups", "/rest/api/1.0/admin/groups?filter=dev+ops%26x",
         "/rest/api/1.0/admin/groups?start=2&filter=dev+ops%26x"},
        {"/rest/api/1.0/admin/groups/more-members?context=g&limit=100",
         "/rest/api/1.0/admin/groups/more-members?context=g&limit=100&filter=dev+ops%26x",
         "/rest/api/1.0/admin/groups/more-members?context=g&limit=100&start=2&filter=dev+ops%26x"},
    };
    for (const auto& c : cases) {
        pages({{c.first, R"({"values":[1,2],"start":0,"nextPageStart":2,"isLastPage":false})"},
               {c.second, R"({"values":[3],"start":2,"isLastPage":true})"}});
        // Requests of earlier rows are still recorded. The count taken here, 0 for the first row
        // and 2 for the second, marks where this row's requests begin.
        const size_t before = server.requests().size();
        auto got = readPaged(client, c.base, "filter", "dev ops&x");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, (std::vector<json>{1, 2, 3}));
        auto t = targets();
        EXPECT_EQ(std::vector<std::string>(t.begin() + before, t.end()), (std::vector<std::string>{c.first, c.second}));
    }
}

// With neither isLastPage nor nextPageStart in the page, the listing counts as complete: its one
// value is returned and no second request follows.
TEST_F(PagedTest, EndsWithoutAMarkOrANextStart) {
    pages({{"/rest/api/1.0/projects/P/settings/hooks?type=PRE_RECEIVE", R"({"values":[{"k":1}],"start":0})"}});
    auto got = readPaged(client, "/rest/api/1.0/projects/P/settings/hooks", "type", "PRE_RECEIVE");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), 1u);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A failure on a later page fails the whole read, and the values already collected are not
// returned. The next start has to be greater than the current one: 0 after 0 and 3 after 5 are
// refused, since following them could walk the same pages forever.
TEST_F(PagedTest, Errors) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> pages;
        std::string expectedStart;
    } cases[] = {
        {"failed second page",
         {{"/l", R"({"values":[1],"start":0,"nextPageStart":1,"isLastPage":false})"}, {"/l?start=1", "!500"}},
         "API Error: 500 /l?start=1 "},
        {"missing first page", {}, "API Error: 404 /l no such page\n"},
        {"not JSON", {{"/l", R"({"values":[1],"isLastPage":)"}}, "cannot decode the page of /l: "},
        {"not an object", {{"/l", "[1,2]"}}, "cannot decode the page of /l: "},
        {"values not a list", {{"/l", R"({"values":{"a":1},"isLastPage":true})"}}, "cannot decode the page of /l: "},
        {"next start standing still",
         {{"/l", R"({"values":[1],"start":0,"nextPageStart":0,"isLastPage":false})"}},
         "the listing /l names the next page start 0"},
        {"next start going back",
         {{"/l", R"({"values":[1],"start":0,"nextPageStart":5,"isLastPage":false})"},
          {"/l?start=5", R"({"values":[2],"start":5,"nextPageStart":3,"isLastPage":false})"}},
         "the listing /l?start=5 names the next page start 3"},
    };
    for (const auto& c : cases) {
        pages(c.pages);
        auto got = readPaged(client, "/l", "filter", "");
        ASSERT_FALSE(got) << c.name;
        // Only the beginning is compared, because the decoding errors go on with details that the
        // table leaves open.
        EXPECT_TRUE(got.error().starts_with(c.expectedStart)) << c.name << ": " << got.error();
    }
}

}  // namespace client_helpers_test
