// The stand-in's users, groups and group membership, driven through its test
// launcher: statuses and error bodies, case-insensitive names, partial user
// updates, the member listing by `context` with `limit` and `filter`.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/devserver.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace devserver_users_test {

using nlohmann::json;
using testsupport::DevServer;
using testsupport::DevServerOptions;

// Parsing runs with exceptions off, so a body that is not JSON yields a discarded value instead of
// throwing here. expectError catches that value with its is_object() check, while indexing it by
// key elsewhere throws and fails the test.
json parsed(const DevServer::Reply& reply) { return json::parse(reply.body, nullptr, false); }

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, and the
// calling test carries on with its next step.
void expectError(const DevServer::Reply& reply, int status, const std::string& exceptionName) {
    EXPECT_EQ(reply.status, status) << reply.body;
    json body = parsed(reply);
    // body is not const, so indexing a missing "errors" inserts null and the is_array() check then
    // fails with the reply printed. This has to pass before the lines below may index element 0.
    ASSERT_TRUE(body.is_object() && body["errors"].is_array() && body["errors"].size() == 1) << reply.body;
    EXPECT_TRUE(body["errors"][0]["context"].is_null());
    EXPECT_TRUE(body["errors"][0]["message"].is_string());
    EXPECT_EQ(body["errors"][0]["exceptionName"], exceptionName);
}

// Keeps the order of the page, so comparing the result with a list checks the order as well as the
// content. The page must hold "values", since a const lookup cannot insert it, and each entry
// needs a string "name" or the conversion throws.
std::vector<std::string> names(const json& page) {
    std::vector<std::string> out;
    for (const auto& v : page["values"]) out.push_back(v["name"]);
    return out;
}

// One user is carried through the whole test, so the steps depend on their order: the duplicate
// check needs the user to exist, and the second update relies on what the first one stored.
TEST(DevServerUsers, CreateReadUpdateDelete) {
    DevServer server;
    // The configured admin exists from the start.
    json admin = parsed(server.call("GET", "/rest/api/1.0/users/admin"));
    EXPECT_EQ(admin["name"], "admin");
    EXPECT_TRUE(admin["id"].is_number_integer());

    // The details travel in the query; "+" reads as a blank.
    auto created = server.call(
        "POST", "/rest/api/1.0/admin/users?name=john+doe&password=p%40ss&displayName=John+Doe&emailAddress=j%40x.org");
    // Creation answers without a body, so the stored user has to be fetched with a separate GET.
    EXPECT_EQ(created.status, 204);
    EXPECT_TRUE(created.body.empty());
    json user = parsed(server.call("GET", "/rest/api/1.0/users/john%20doe"));
    EXPECT_EQ(user["name"], "john doe");
    EXPECT_EQ(user["displayName"], "John Doe");
    EXPECT_EQ(user["emailAddress"], "j@x.org");
    EXPECT_EQ(user["active"], true);
    EXPECT_FALSE(user.contains("password"));
    EXPECT_NE(user["id"], admin["id"]);
    // The lookup ignores letter case, but the reply keeps the spelling given at creation.
    EXPECT_EQ(parsed(server.call("GET", "/rest/api/1.0/users/JOHN%20DOE"))["name"], "john doe");

    // All four details are present, so the name is the sole ground for refusal: "John Doe" differs
    // from the stored "john doe" only in case.
    expectError(server.call("POST", "/rest/api/1.0/admin/users?name=John+Doe&password=x&displayName=J&emailAddress=e"),
                409, "com.atlassian.bitbucket.user.DuplicateUserException");
    // Each URL leaves out one detail, in the order name, password, displayName, emailAddress. The
    // name "n" is not taken, so a 409 cannot hide the expected 400.
    for (const char* missing : {"/rest/api/1.0/admin/users?password=x&displayName=J&emailAddress=e",
                                "/rest/api/1.0/admin/users?name=n&displayName=J&emailAddress=e",
                                "/rest/api/1.0/admin/users?name=n&password=x&emailAddress=e",
                                "/rest/api/1.0/admin/users?name=n&password=x&displayName=J"})
        expectError(server.call("POST", missing), 400,
                    "com.atlassian.bitbucket.validation.ArgumentValidationException");

    // Updates are partial and name the address "email".
    auto updated =
        server.call("PUT", "/rest/api/1.0/admin/users", json{{"name", "john doe"}, {"displayName", "Johnny"}}.dump());
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(parsed(updated)["displayName"], "Johnny");
    EXPECT_EQ(parsed(updated)["emailAddress"], "j@x.org");
    updated =
        server.call("PUT", "/rest/api/1.0/admin/users", json{{"name", "john doe"}, {"email", "new@x.org"}}.dump());
    // Only the address was sent this time. "Johnny" surviving shows that the first update was
    // stored and that absent fields are left alone.
    EXPECT_EQ(parsed(updated)["emailAddress"], "new@x.org");
    EXPECT_EQ(parsed(updated)["displayName"], "Johnny");
    expectError(server.call("PUT", "/rest/api/1.0/admin/users", json{{"name", "nobody"}, {"email", "e"}}.dump()), 404,
                "com.atlassian.bitbucket.user.NoSuchUserException");

    // Deletion returns the removed user with 200, unlike creation with its empty 204.
    auto deleted = server.call("DELETE", "/rest/api/1.0/admin/users?name=john+doe");
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(parsed(deleted)["name"], "john doe");
    expectError(server.call("GET", "/rest/api/1.0/users/john%20doe"), 404,
                "com.atlassian.bitbucket.user.NoSuchUserException");
    expectError(server.call("DELETE", "/rest/api/1.0/admin/users?name=john+doe"), 404,
                "com.atlassian.bitbucket.user.NoSuchUserException");
}

// Starts its own server, so nothing from the other test is present. Later counts build on earlier
// steps, so adding or removing a member midway shifts the numbers expected further down.
TEST(DevServerUsers, GroupsAndMembers) {
    DevServerOptions options;
    options.pageSize = 1000;
    DevServer server(options);
    for (const char* group : {"devs", "devs-admin", "ops"})
        ASSERT_EQ(server.call("POST", std::string("/rest/api/1.0/admin/groups?name=") + group).status, 200);
    // A name taken in another letter case conflicts.
    expectError(server.call("POST", "/rest/api/1.0/admin/groups?name=DEVS"), 409,
                "com.atlassian.bitbucket.user.DuplicateGroupException");
    // The filter ignores case too and accepts a partial match: "DEVS" finds "devs" and
    // "devs-admin" but not "ops".
    EXPECT_EQ(names(parsed(server.call("GET", "/rest/api/1.0/admin/groups?filter=DEVS"))),
              (std::vector<std::string>{"devs", "devs-admin"}));
    // Still three, so the refused "DEVS" left no extra group behind.
    EXPECT_EQ(names(parsed(server.call("GET", "/rest/api/1.0/admin/groups"))).size(), 3u);

    // 150 members; pages of at most `limit`, filtered by name, display name or e-mail address.
    std::vector<std::string> users;
    for (int i = 1; i <= 150; ++i) {
        // Adding 1000 and dropping the first digit pads with zeros: 7 becomes 1007, then "007".
        // Name order therefore equals number order, which holds for i up to 999.
        std::string name = "user-" + std::to_string(1000 + i).substr(1);
        ASSERT_EQ(server
                      .call("POST", "/rest/api/1.0/admin/users?name=" + name +
                                        "&password=x&displayName=U&emailAddress=" + name + "%40x.org")
                      .status,
                  204);
        users.push_back(name);
    }
    ASSERT_EQ(
        server.call("POST", "/rest/api/1.0/admin/groups/add-users", json{{"group", "devs"}, {"users", users}}.dump())
            .status,
        200);
    json first = parsed(server.call("GET", "/rest/api/1.0/admin/groups/more-members?context=devs&limit=100"));
    EXPECT_EQ(first["values"].size(), 100u);
    EXPECT_EQ(first["isLastPage"], false);
    // The offset of the first member not yet delivered, which the next request passes back as
    // `start`.
    EXPECT_EQ(first["nextPageStart"], 100);
    EXPECT_EQ(first["values"][0]["name"], "user-001");
    EXPECT_EQ(first["values"][0]["emailAddress"], "user-001@x.org");
    json second =
        parsed(server.call("GET", "/rest/api/1.0/admin/groups/more-members?context=DEVS&limit=100&start=100"));
    EXPECT_EQ(second["values"].size(), 50u);
    EXPECT_EQ(second["isLastPage"], true);
    // "15" may stand anywhere in the text. The shared display name "U" never matches, and a user
    // whose name and address both match is listed once.
    EXPECT_EQ(names(parsed(server.call("GET", "/rest/api/1.0/admin/groups/more-members?context=devs&filter=15"))),
              (std::vector<std::string>{"user-015", "user-115", "user-150"}));
    // A group without members, and one that does not exist, list nobody.
    for (const char* group : {"ops", "missing"})
        EXPECT_TRUE(parsed(server.call(
            "GET", std::string("/rest/api/1.0/admin/groups/more-members?context=") + group))["values"]
                        .empty());

    // Adding from the user's side, and removing from either side.
    EXPECT_EQ(server
                  .call("POST", "/rest/api/1.0/admin/users/add-groups",
                        json{{"user", "USER-001"}, {"groups", {"ops", "devs-admin"}}}.dump())
                  .status,
              200);
    // The request said "USER-001", yet the member is listed under its stored name.
    EXPECT_EQ(names(parsed(server.call("GET", "/rest/api/1.0/admin/groups/more-members?context=ops"))),
              (std::vector<std::string>{"user-001"}));
    expectError(server.call("POST", "/rest/api/1.0/admin/users/add-groups",
                            json{{"user", "nobody"}, {"groups", {"ops"}}}.dump()),
                404, "com.atlassian.bitbucket.user.NoSuchUserException");
    expectError(server.call("POST", "/rest/api/1.0/admin/users/add-groups",
                            json{{"user", "user-002"}, {"groups", {"ops", "missing"}}}.dump()),
                404, "com.atlassian.bitbucket.user.NoSuchGroupException");
    // Still only user-001: the missing group made the whole request fail, so user-002 was not
    // added to "ops" either.
    EXPECT_EQ(names(parsed(server.call("GET", "/rest/api/1.0/admin/groups/more-members?context=ops"))).size(), 1u);
    // `context` is the side being edited and `itemName` what is taken from it: here a user and a
    // group, in remove-user below a group and a user.
    EXPECT_EQ(server
                  .call("POST", "/rest/api/1.0/admin/users/remove-group",
                        json{{"context", "user-001"}, {"itemName", "ops"}}.dump())
                  .status,
              200);
    EXPECT_EQ(server
                  .call("POST", "/rest/api/1.0/admin/groups/remove-user",
                        json{{"context", "devs-admin"}, {"itemName", "user-001"}}.dump())
                  .status,
              200);
    for (const char* group : {"ops", "devs-admin"})
        EXPECT_TRUE(parsed(server.call(
            "GET", std::string("/rest/api/1.0/admin/groups/more-members?context=") + group))["values"]
                        .empty());
    expectError(server.call("POST", "/rest/api/1.0/admin/users/remove-group",
                            json{{"context", "user-001"}, {"itemName", "missing"}}.dump()),
                404, "com.atlassian.bitbucket.user.NoSuchGroupException");

    // A deleted user leaves every group; a deleted group is gone.
    ASSERT_EQ(server.call("DELETE", "/rest/api/1.0/admin/users?name=user-150").status, 200);
    // user-001 left only "ops" and "devs-admin", so "devs" drops from 150 to 149 members, and 49
    // remain after the first 100.
    EXPECT_EQ(
        parsed(server.call("GET", "/rest/api/1.0/admin/groups/more-members?context=devs&limit=100&start=100"))["values"]
            .size(),
        49u);
    auto deleted = server.call("DELETE", "/rest/api/1.0/admin/groups?name=Devs");
    EXPECT_EQ(deleted.status, 200);
    // "Devs" in the query found the group, and the reply shows the stored spelling.
    EXPECT_EQ(parsed(deleted)["name"], "devs");
    expectError(server.call("DELETE", "/rest/api/1.0/admin/groups?name=devs"), 404,
                "com.atlassian.bitbucket.user.NoSuchGroupException");
}

}  // namespace devserver_users_test
