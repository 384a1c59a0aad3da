// The stand-in's permission endpoints and the six permission listing routines
// read against it (pages of two entries).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bitbucket/client/client.h"
#include "bitbucket/resources/permissions/permissions.h"
#include "support/devserver.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace permission_listings_test {

using bitbucket::api::PermittedGroup;
using bitbucket::api::PermittedUser;
using bitbucket::client::BitbucketClient;
using bitbucket::resources::permissions::PermissionScope;
using bitbucket::resources::permissions::readPermissions;
using nlohmann::json;
using testsupport::DevServer;
using testsupport::DevServerOptions;

class PermissionListings : public ::testing::Test {
protected:
    // Static because it runs in the initialiser of server, while the fixture is still being built.
    static DevServerOptions smallPages() {
        DevServerOptions options;
        options.pageSize = 2;
        return options;
    }
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without the
    // project and repository its paths name.
    void SetUp() override {
        ASSERT_EQ(server.call("POST", "/rest/api/1.0/projects", R"({"key":"PRJ","name":"P"})").status, 201);
        ASSERT_EQ(server.call("POST", "/rest/api/1.0/projects/PRJ/repos", R"({"name":"my-repo"})").status, 201);
    }
    // Only the status is kept; the grant itself travels in the query string of the path, so names
    // with special characters must already be encoded.
    int put(const std::string& path) { return server.call("PUT", path).status; }

    DevServer server{smallPages()};
    BitbucketClient client{server.url(), server.options().adminUser, server.options().adminPassword, ""};
};

TEST_F(PermissionListings, StandInGrantsRevokesAndAnswersErrors) {
    const std::string project = "/rest/api/1.0/projects/PRJ/permissions/users";
    struct Case {
        std::string method, path;
        int status;
        std::string message;
    };
    // The rows run in order on one server and the checks after the loop depend on what they leave
    // behind. "dev+ops%26qa" becomes "dev ops&qa", the encoded ampersand keeping it one name. The
    // user b is granted PROJECT_WRITE and then PROJECT_ADMIN, which replaces the first grant.
    // Revoking from a user without a grant still answers 204. An empty message means that the text
    // is not compared.
    const std::vector<Case> cases = {
        {"PUT", "/rest/api/1.0/projects/NOPE/permissions/users?permission=PROJECT_READ&name=a", 404,
         "Project NOPE does not exist."},
        {"GET", "/rest/api/1.0/projects/PRJ/repos/nope/permissions/groups", 404, "Repository PRJ/nope does not exist."},
        {"PUT", project + "?permission=REPO_READ&name=a", 400,
         "The permission REPO_READ cannot be granted here; expected one of PROJECT_READ, PROJECT_WRITE, "
         "PROJECT_ADMIN."},
        {"PUT", "/rest/api/1.0/admin/permissions/groups?permission=project_create&name=a", 400, ""},
        {"PUT", project + "?permission=PROJECT_READ", 400, "At least one user name is required."},
        {"DELETE", project, 400, "A user name is required."},
        // Several names at once; "+" reads as a blank.
        {"PUT", project + "?permission=PROJECT_WRITE&name=dev+ops%26qa&name=b", 204, ""},
        {"PUT", project + "?permission=PROJECT_ADMIN&name=b", 204, ""},
        {"DELETE", project + "?name=nobody", 204, ""},
    };
    for (const auto& c : cases) {
        auto reply = server.call(c.method, c.path);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << ": " << reply.body;
        if (c.status >= 400) {
            // Parsing without exceptions turns a malformed body into a discarded value, so the
            // next assertion fails and prints the body.
            json body = json::parse(reply.body, nullptr, false);
            ASSERT_TRUE(body.contains("errors")) << reply.body;
            if (!c.message.empty()) {
                EXPECT_EQ(body["errors"][0]["message"], c.message);
            }
        }
    }
    json page = json::parse(server.call("GET", project).body);
    // Two entries fill the page exactly, and it must still be marked as the last one. The refused
    // grants to the user a have left no entry.
    EXPECT_EQ(page["isLastPage"], true);
    ASSERT_EQ(page["values"].size(), 2u);
    EXPECT_EQ(page["values"][0]["user"]["name"], "b");
    EXPECT_EQ(page["values"][0]["permission"], "PROJECT_ADMIN");
    EXPECT_EQ(page["values"][1]["user"]["name"], "dev ops&qa");

    // Deleting the project drops its grants: one of the same key starts empty.
    ASSERT_EQ(server.call("DELETE", "/rest/api/1.0/projects/PRJ/repos/my-repo").status, 202);
    ASSERT_LT(server.call("DELETE", "/rest/api/1.0/projects/PRJ").status, 300);
    ASSERT_EQ(server.call("POST", "/rest/api/1.0/projects", R"({"key":"PRJ","name":"P"})").status, 201);
    EXPECT_EQ(json::parse(server.call("GET", project).body)["values"], json::array());
}

TEST_F(PermissionListings, RoutinesReadEveryPageInServerOrder) {
    const std::string repo = "/rest/api/1.0/projects/PRJ/repos/my-repo/permissions/users";
    // Five names at two a page take three pages (2 + 2 + 1). They are granted out of order, so the
    // order expected below has to come from the listing. It ignores case: by byte value "Bea" and
    // "Carl" would come before "anna".
    for (const char* name : {"svc-ci", "Carl", "anna", "Bea", "joANNa"})
        ASSERT_EQ(put(repo + "?permission=REPO_READ&name=" + name), 204);
    // The last argument is the name filter, and an empty one lists everybody.
    auto users = readPermissions<PermittedUser>(client, PermissionScope::Repository, {"PRJ", "my-repo"}, "");
    ASSERT_TRUE(users) << users.error();
    std::vector<std::string> names;
    for (const auto& u : *users) names.push_back(u.user.name);
    EXPECT_EQ(names, (std::vector<std::string>{"anna", "Bea", "Carl", "joANNa", "svc-ci"}));
    EXPECT_EQ((*users)[0].user.emailAddress, "anna@example.com");
    EXPECT_EQ((*users)[0].user.displayName, "Anna");
    EXPECT_TRUE((*users)[0].user.active);
    EXPECT_FALSE((*users)[4].user.active);  // listed without "active"
    EXPECT_EQ((*users)[4].permission, "REPO_READ");

    // The server filters case-insensitively by substring.
    auto filtered = readPermissions<PermittedUser>(client, PermissionScope::Repository, {"PRJ", "my-repo"}, "Ann");
    ASSERT_TRUE(filtered) << filtered.error();
    ASSERT_EQ(filtered->size(), 2u);
    EXPECT_EQ((*filtered)[1].user.name, "joANNa");

    // One grant for each of the five remaining pairs of scope and kind. The group ops gets a
    // different permission at each scope, so a routine that read the wrong scope would return the
    // wrong permission.
    ASSERT_EQ(put("/rest/api/1.0/admin/permissions/groups?permission=SYS_ADMIN&name=ops"), 204);
    ASSERT_EQ(put("/rest/api/1.0/projects/PRJ/permissions/groups?permission=PROJECT_READ&name=ops"), 204);
    ASSERT_EQ(put("/rest/api/1.0/projects/PRJ/repos/my-repo/permissions/groups?permission=REPO_ADMIN&name=ops"), 204);
    ASSERT_EQ(put("/rest/api/1.0/admin/permissions/users?permission=ADMIN&name=root"), 204);
    ASSERT_EQ(put("/rest/api/1.0/projects/PRJ/permissions/users?permission=PROJECT_WRITE&name=pat"), 204);
    auto globalGroups = readPermissions<PermittedGroup>(client, PermissionScope::Global, {}, "");
    auto projectGroups = readPermissions<PermittedGroup>(client, PermissionScope::Project, {"PRJ"}, "");
    auto repoGroups = readPermissions<PermittedGroup>(client, PermissionScope::Repository, {"PRJ", "my-repo"}, "");
    auto globalUsers = readPermissions<PermittedUser>(client, PermissionScope::Global, {}, "");
    auto projectUsers = readPermissions<PermittedUser>(client, PermissionScope::Project, {"PRJ"}, "");
    ASSERT_TRUE(globalGroups && projectGroups && repoGroups && globalUsers && projectUsers);
    EXPECT_EQ(globalGroups->at(0).permission, "SYS_ADMIN");
    EXPECT_EQ(projectGroups->at(0).permission, "PROJECT_READ");
    EXPECT_EQ(repoGroups->at(0).permission, "REPO_ADMIN");
    EXPECT_EQ(globalUsers->at(0).user.name, "root");
    EXPECT_EQ(projectUsers->at(0).user.name, "pat");
}

TEST_F(PermissionListings, RoutineErrorsCarryTheCause) {
    auto missing = readPermissions<PermittedGroup>(client, PermissionScope::Project, {"NOPE"}, "");
    ASSERT_FALSE(missing);
    // The text joins the status, the path and the server's message, and ends with a line break.
    EXPECT_EQ(missing.error(),
              "API Error: 404 /rest/api/1.0/projects/NOPE/permissions/groups Project NOPE does not exist.\n");

    server.addOverride({{"method", "GET"},
                        {"path", "/rest/api/1.0/admin/permissions/users"},
                        {"body", R"({"values":[{"user":{"name":"a","active":"yes"}}],"isLastPage":true})"}});
    auto bad = readPermissions<PermittedUser>(client, PermissionScope::Global, {}, "");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "cannot decode an entry of the listing /rest/api/1.0/admin/permissions/users: cannot decode "
              "\"user.active\": expected bool, got string");
}

}  // namespace permission_listings_test
