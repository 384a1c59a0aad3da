// The stand-in's server-wide settings: unset answers, partial updates, the
// mail server password kept but never answered, and the server's refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/devserver.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace devserver_settings_test {

using nlohmann::json;
using testsupport::DevServer;

// With exceptions off, a 204's empty body or other text that is not JSON gives a discarded value,
// which firstMessage turns into an empty string.
json parsed(const DevServer::Reply& reply) { return json::parse(reply.body, nullptr, false); }

// Checks the shape step by step before reading the first error, so an unexpected answer yields an
// empty string. No expected message is empty, so such an answer still fails the comparison.
std::string firstMessage(const DevServer::Reply& reply) {
    json body = parsed(reply);
    if (!body.is_object() || !body["errors"].is_array() || body["errors"].empty()) return "";
    return body["errors"][0].value("message", "");
}

TEST(DevServerSettings, UnsetSettingsAnswer204AndDeletesAreIdempotent) {
    DevServer server;
    for (const char* path : {"/rest/api/1.0/admin/banner", "/rest/api/1.0/admin/mail-server",
                             "/rest/api/1.0/admin/license"}) {
        // Reading comes first, while the setting is known to be unset. The DELETE then has nothing
        // to remove and still answers 204, unlike webhooks or projects, where that is a 404.
        EXPECT_EQ(server.call("GET", path).status, 204) << path;
        EXPECT_EQ(server.call("DELETE", path).status, 204) << path;
    }
}

TEST(DevServerSettings, BannerAndMailServerUpdatesArePartial) {
    DevServer server;
    const std::string banner = "/rest/api/1.0/admin/banner";
    ASSERT_EQ(server.call("PUT", banner, R"({"message":"Hi","audience":"AUTHENTICATED","enabled":true})").status,
              200);
    ASSERT_EQ(server.call("PUT", banner, R"({"message":"Bye"})").status, 200);
    // Only the message was sent the second time, so audience and enabled must come from the first
    // PUT. Comparing parsed JSON makes key order and spacing irrelevant.
    EXPECT_EQ(parsed(server.call("GET", banner)), json::parse(R"({"message":"Bye","audience":"AUTHENTICATED",
                                                                 "enabled":true})"));

    const std::string mail = "/rest/api/1.0/admin/mail-server";
    // Leaves out port, protocol and require-start-tls, so that the later read shows which of them
    // the server fills in.
    ASSERT_EQ(server.call("PUT", mail, R"({"hostname":"smtp.example.com","use-start-tls":true,"username":"u",
                                         "password":"p","sender-address":"a@example.com"})")
                  .status,
              200);
    ASSERT_EQ(server.call("PUT", mail, R"({"port":587})").status, 200);
    // The comparison covers the whole object. It therefore also fails if the password is answered,
    // and it pins the defaults that were not sent: protocol SMTP and require-start-tls false.
    EXPECT_EQ(parsed(server.call("GET", mail)),
              json::parse(R"({"hostname":"smtp.example.com","port":587,"protocol":"SMTP","use-start-tls":true,
                              "require-start-tls":false,"username":"u","sender-address":"a@example.com"})"));
    // "" clears the user name.
    ASSERT_EQ(server.call("PUT", mail, R"({"username":"","password":""})").status, 200);
    // After clearing, the key is left out of the answer; it is not answered as an empty string.
    EXPECT_FALSE(parsed(server.call("GET", mail)).contains("username"));
}

TEST(DevServerSettings, RefusalsCarryTheServersErrorBody) {
    DevServer server;
    // One refused request and the exact message expected for it.
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        const char* message;
    };
    // Each row starts from a server with nothing set. In the mail rows the other required fields
    // are present where a later rule is meant: port 70000 comes with a hostname and a sender, so
    // the upper limit of 65535 is what refuses it.
    for (const Case& c : {
             Case{"PUT", "/rest/api/1.0/admin/banner", R"({"audience":"ALL"})", "The banner message must not be blank."},
             Case{"PUT", "/rest/api/1.0/admin/banner", R"({"message":"m","audience":"all"})",
                  "The banner audience must be one of ALL, AUTHENTICATED."},
             Case{"PUT", "/rest/api/1.0/admin/banner", R"({"message":"m","enabled":"yes"})",
                  "enabled must be a boolean."},
             Case{"PUT", "/rest/api/1.0/admin/mail-server", R"({"sender-address":"a@example.com"})",
                  "The mail server hostname must not be blank."},
             Case{"PUT", "/rest/api/1.0/admin/mail-server",
                  R"({"hostname":"h","port":70000,"sender-address":"a@example.com"})",
                  "The mail server port must be between 1 and 65535."},
             Case{"PUT", "/rest/api/1.0/admin/mail-server", R"({"hostname":"h","protocol":"IMAP",
                                                               "sender-address":"a@example.com"})",
                  "The mail server protocol must be one of SMTP, SMTPS."},
             Case{"POST", "/rest/api/1.0/admin/license", R"({"license":"  "})", "A license must be provided."},
             Case{"POST", "/rest/api/1.0/admin/license", R"({"license":"not base64!"})",
                  "The license could not be decoded."},
         }) {
        auto reply = server.call(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(firstMessage(reply), c.message) << c.body;
    }
    // Refused requests must leave nothing behind, so all three settings still answer as unset.
    for (const char* path : {"/rest/api/1.0/admin/banner", "/rest/api/1.0/admin/mail-server",
                             "/rest/api/1.0/admin/license"})
        EXPECT_EQ(server.call("GET", path).status, 204) << path;
}

TEST(DevServerSettings, LicenceDetailsFollowTheText) {
    DevServer server;
    // The backslash and n stand in a raw string, so JSON decodes them into a line break inside the
    // licence. The "\n" in the comparison below is that same character, which shows that the text
    // is stored with its break.
    auto first = server.call("POST", "/rest/api/1.0/admin/license", R"({"license":"AAAB\nCDEF=="})");
    ASSERT_EQ(first.status, 200) << first.body;
    json record = parsed(server.call("GET", "/rest/api/1.0/admin/license"));
    EXPECT_EQ(record["license"], "AAAB\nCDEF==");
    // The creation date is a fixed value and does not come from the clock, so it can be compared
    // exactly.
    EXPECT_EQ(record["creationDate"], 1700000000000LL);
    EXPECT_EQ(record["maximumNumberOfUsers"], 25);
    ASSERT_EQ(server.call("POST", "/rest/api/1.0/admin/license", R"({"license":"AAAC"})").status, 200);
    // record still holds the details read before the second licence was posted. The entitlement
    // number has to differ because it follows from the licence text.
    EXPECT_NE(parsed(server.call("GET", "/rest/api/1.0/admin/license"))["supportEntitlementNumber"],
              record["supportEntitlementNumber"]);
}

}  // namespace devserver_settings_test
