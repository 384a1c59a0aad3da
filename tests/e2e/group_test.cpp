// gitcairn_group, gitcairn_user_group and the data sources gitcairn_groups and
// gitcairn_group_users with the real Terraform CLI against the stand-in:
// adoption of an existing group, exact-name matching in filtered listings,
// objects gone behind Terraform's back, import forms and member listings of
// several pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace group_test {

using nlohmann::json;
using testsupport::DevServerOptions;
using testsupport::E2E;
using testsupport::queryEscaped;

std::string groupResource(const std::string& name, const std::string& body) {
    return "resource \"gitcairn_group\" \"" + name + "\" {\n" + body + "}\n";
}

// The user and the group go in unquoted, as HCL expressions. A literal therefore brings its own
// quotes ("\"ops\""), while a reference such as gitcairn_user.alice.name goes in bare and also
// makes Terraform create the user before the membership.
std::string membership(const std::string& name, const std::string& user, const std::string& group) {
    return "resource \"gitcairn_user_group\" \"" + name + "\" {\n  user  = " + user + "\n  group = " + group + "\n}\n";
}

// Calls made through the seeding helpers are recorded like the provider's own, so a test that
// counts requests must either include them or reset the record after seeding.
class GroupTest : public E2E {
protected:
    // The line of the newest trace that holds `text`, or "".
    std::string traceLine(const std::string& text) {
        // Directory order is unspecified, so the highest number is searched for. Comparing numbers
        // rather than names puts trace-10 after trace-9. With no trace at all the number stays 0,
        // the file does not open and the result is "".
        int newest = 0;
        for (const auto& entry : std::filesystem::directory_iterator(workspace().path())) {
            std::string file = entry.path().filename().string();
            // The rfind with position 0 is a prefix test. substr(6) cuts off "trace-" and stoi
            // stops at the first character that is not a digit: "trace-12.log" gives 12.
            if (file.rfind("trace-", 0) == 0) newest = std::max(newest, std::stoi(file.substr(6)));
        }
        std::ifstream in(workspace().path() + "/trace-" + std::to_string(newest) + ".log");
        std::string line;
        while (std::getline(in, line))
            if (line.find(text) != std::string::npos) return line;
        return "";
    }

    // Only the newest trace is searched, so this belongs directly after the command that should
    // have warned. The level is checked on the first line that holds the text.
    void expectWarning(const std::string& text) {
        std::string line = traceLine(text);
        EXPECT_NE(line, "") << "no trace line holds " << text;
        EXPECT_NE(line.find("[WARN]"), std::string::npos) << line;
    }

    // The name is escaped because it becomes part of a query string, as with "dev team". A failed
    // ASSERT in a helper leaves the helper only; the calling test runs on with its failure
    // recorded.
    void seedGroup(const std::string& name) {
        auto r = server().call("POST", "/rest/api/1.0/admin/groups?name=" + queryEscaped(name));
        ASSERT_EQ(r.status, 200) << r.body;
    }

    void seedUser(const std::string& name) {
        auto r = server().call("POST", "/rest/api/1.0/admin/users?name=" + queryEscaped(name) +
                                           "&password=seeded-pw-1&displayName=" + queryEscaped(name) +
                                           "&emailAddress=" + queryEscaped(name + "@example.com"));
        ASSERT_EQ(r.status, 204) << r.body;
    }

    void addMembers(const std::string& group, const std::vector<std::string>& users) {
        auto r = server().call("POST", "/rest/api/1.0/admin/groups/add-users",
                               json{{"group", group}, {"users", users}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }

    // Terraform's JSON carries "tainted" only for a tainted resource, hence the default of false.
    // A missing address is recorded as a failure of its own, so EXPECT_FALSE(tainted(...)) cannot
    // pass just because the resource is gone.
    bool tainted(const std::string& address) {
        json state = workspace().showJson();
        // Only the root module is searched. On this non-const value, operator[] turns a missing
        // key into null, and looping over null does nothing, so an empty state ends at the failure
        // below.
        for (const auto& r : state["values"]["root_module"]["resources"])
            if (r["address"] == address) return r.value("tainted", false);
        ADD_FAILURE() << "no " << address << " in the state";
        return false;
    }
};

TEST_F(GroupTest, GroupLifecycle) {
    workspace().write("main.tf", providerBlock() + groupResource("g", "  name = \"devs\"\n"));
    apply();
    // One POST creates the group, and a listing filtered by its name reads it back. Both are
    // checked before the record is reset for the next step.
    EXPECT_EQ(requestsTo("POST", "/rest/api/1.0/admin/groups?name=devs").size(), 1u);
    EXPECT_FALSE(requestsTo("GET", "/rest/api/1.0/admin/groups?filter=devs").empty());
    json values = resourceValues("gitcairn_group.g");
    EXPECT_EQ(values["id"], "devs");
    EXPECT_EQ(values["import_if_exists"], false);
    expectCleanPlan();

    // import_if_exists changes in place, without a request that changes anything.
    server().resetRequests();
    workspace().write("main.tf",
                      providerBlock() + groupResource("g", "  name = \"devs\"\n  import_if_exists = true\n"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("updated in-place"), std::string::npos) << plan.out;
    apply();
    // The record was cleared before the plan, so it covers the refreshes of plan and apply as well
    // as the update. The new flag has to reach the state without a POST or DELETE.
    for (const auto& r : server().requests()) EXPECT_EQ(r["method"], "GET") << r.dump();
    EXPECT_EQ(resourceValues("gitcairn_group.g")["import_if_exists"], true);
    expectCleanPlan();

    // A new name replaces the group.
    workspace().write("main.tf", providerBlock() + groupResource("g", "  name = \"devs2\"\n"));
    // The replacement is planned but not applied. Server and state still hold devs when the
    // configuration returns to that name for the import.
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(flat(plan.out).find(R"(~ name = "devs" -> "devs2" # forces replacement)"), std::string::npos) << plan.out;

    // Import by name.
    workspace().write("main.tf", providerBlock() + groupResource("g", "  name = \"devs\"\n"));
    // state rm forgets the group without deleting it on the server. Import needs both: an address
    // that is free in the state and an object that still exists.
    ASSERT_EQ(terraform({"state", "rm", "gitcairn_group.g"}).exitCode, 0);
    auto imported = terraform({"import", "-no-color", "gitcairn_group.g", "devs"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    EXPECT_EQ(resourceValues("gitcairn_group.g")["name"], "devs");
    expectCleanPlan();

    // Deleted behind Terraform's back, then back under another letter case:
    // the refresh drops it with a warning and the plan creates it again.
    ASSERT_EQ(server().call("DELETE", "/rest/api/1.0/admin/groups?name=devs").status, 200);
    // The server counts DEVS as the same name as devs and refuses the create further down, while
    // the provider's read compares exactly. The group is thus missing for the refresh and taken
    // for the create at the same time.
    seedGroup("DEVS");
    plan = terraform({"plan", "-no-color"});
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_NE(plan.out.find("will be created"), std::string::npos) << plan.out;
    // This has to come before the next Terraform command, whose trace would then be the newest
    // one.
    expectWarning("Group devs not found, removing from state");

    // Without import_if_exists the taken name fails the create with the server's 409.
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(
        flat(r.err).find("API Error: 409 /rest/api/1.0/admin/groups?name=devs A group named DEVS already exists."),
        std::string::npos)
        << r.err;
    // The refresh of this apply dropped the old entry and the refused create stored none, so the
    // state lists nothing.
    EXPECT_EQ(terraform({"state", "list"}).out, "");

    // Removing DEVS frees the name, and the unchanged configuration can then create devs for the
    // destroy step.
    ASSERT_EQ(server().call("DELETE", "/rest/api/1.0/admin/groups?name=DEVS").status, 200);
    apply();
    // The test itself sent a DELETE for devs earlier. Without this reset the count of one after
    // the destroy would come out as two.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", "/rest/api/1.0/admin/groups?name=devs").size(), 1u);
    // The 404 for a second delete shows that destroy removed the group on the server and not only
    // from the state.
    EXPECT_EQ(server().call("DELETE", "/rest/api/1.0/admin/groups?name=devs").status, 404);
}

TEST_F(GroupTest, ExistingGroupIsAdoptedOnlyWithImportIfExists) {
    seedGroup("ops");
    workspace().write("main.tf", providerBlock() + groupResource("g", "  name = \"ops\"\n"));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("API Error: 409 /rest/api/1.0/admin/groups?name=ops A group named ops already exists."),
              std::string::npos)
        << r.err;
    // The refused create must leave no entry behind. Otherwise the next apply would not start from
    // a create, and adoption would not be exercised.
    EXPECT_EQ(terraform({"state", "list"}).out, "");

    workspace().write("main.tf", providerBlock() + groupResource("g", "  name = \"ops\"\n  import_if_exists = true\n"));
    apply();
    // Adoption still begins with the ordinary POST, so the flag decides how the conflict is
    // handled and not whether a create is attempted.
    EXPECT_EQ(requestsTo("POST", "/rest/api/1.0/admin/groups?name=ops").size(), 3u);  // seeded, refused, adopted
    EXPECT_EQ(resourceValues("gitcairn_group.g")["id"], "ops");
    expectCleanPlan();

    // An adopted group is managed like any other: destroy deletes it.
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    // The whole listing is compared, not a filtered one. It is empty because ops was the only
    // group on this server.
    EXPECT_EQ(json::parse(server().call("GET", "/rest/api/1.0/admin/groups").body)["values"], json::array());
}

// Both halves end the same way: the create went through, the read after it found nothing, and the
// ID stays in the state marked as tainted. Terraform then knows about an object that may exist and
// replaces it at the next apply.
TEST_F(GroupTest, CreatedGroupMissingFromTheListingIsKeptTainted) {
    // Adopting "Devs" finds only "devs" in the listing: no exact match.
    seedGroup("devs");
    // The server takes "Devs" for the existing "devs", so the flag leads to adoption. The read
    // that follows compares letter case and finds no match.
    workspace().write("main.tf",
                      providerBlock() + groupResource("g", "  name = \"Devs\"\n  import_if_exists = true\n"));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("the group listing does not show the group Devs after its creation"), std::string::npos)
        << r.err;
    // The stored ID is the name as configured, "Devs", not the spelling the server lists.
    EXPECT_EQ(resourceValues("gitcairn_group.g")["id"], "Devs");
    EXPECT_TRUE(tainted("gitcairn_group.g"));

    // A new group that the listing does not show yet.
    ASSERT_EQ(terraform({"state", "rm", "gitcairn_group.g"}).exitCode, 0);
    server().addOverride({{"method", "GET"},
                          {"path", "/rest/api/1.0/admin/groups?filter=fresh"},
                          {"status", 200},
                          {"times", 1},
                          {"body", R"({"size":0,"limit":25,"start":0,"isLastPage":true,"values":[]})"}});
    workspace().write("main.tf", providerBlock() + groupResource("g", "  name = \"fresh\"\n"));
    r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("the group listing does not show the group fresh after its creation"), std::string::npos)
        << r.err;
    EXPECT_TRUE(tainted("gitcairn_group.g"));
    // The override is used up, so this refresh does find the group. The taint mark alone is what
    // forces the replacement.
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("is tainted, so must be replaced"), std::string::npos) << plan.out;
    // Terraform deletes before it creates when it replaces, which frees the name "fresh" for the
    // new group. This time the listing shows it and the mark is gone.
    apply();
    EXPECT_FALSE(tainted("gitcairn_group.g"));
    expectCleanPlan();
}

TEST_F(GroupTest, ReadMatchesTheExactNameOnly) {
    // With only devs-admin on the server, a listing filtered by "devs" is not empty. A read that
    // took the first entry would import the wrong group.
    seedGroup("devs-admin");
    workspace().write("main.tf", providerBlock() + groupResource("g", "  name = \"devs\"\n"));
    auto r = terraform({"import", "-no-color", "gitcairn_group.g", "devs"});
    EXPECT_NE(r.exitCode, 0);
    // This is Terraform's own message for an import whose read comes back without an object.
    EXPECT_NE(r.err.find("Cannot import non-existent remote object"), std::string::npos) << r.err;

    // The filter "devs" lists devs-admin too; the read takes devs only.
    seedGroup("devs");
    r = terraform({"import", "-no-color", "gitcairn_group.g", "devs"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto listing = json::parse(server().call("GET", "/rest/api/1.0/admin/groups?filter=devs").body);
    EXPECT_EQ(listing["values"].size(), 2u);
    EXPECT_EQ(resourceValues("gitcairn_group.g")["name"], "devs");
    expectCleanPlan();
}

TEST_F(GroupTest, MembershipLifecycle) {
    seedGroup("ops");
    // The group is called "dev team" so that a space runs through the JSON body, the query string
    // (as dev+team), the ID and the import argument.
    const std::string base = providerBlock() + R"(
resource "gitcairn_user" "alice" {
  name          = "alice"
  email_address = "alice@example.com"
  display_name  = "Alice"
}
)" + groupResource("team", "  name = \"dev team\"\n");
    workspace().write("main.tf", base + membership("m", "gitcairn_user.alice.name", "gitcairn_group.team.name"));
    apply();
    // The password appears in the state only after the apply, so it can be registered no earlier.
    // The flag states that it was also sent to the server, as part of creating the user.
    registerSecret(resourceValues("gitcairn_user.alice")["initial_password"], /*sentToServer=*/true);
    auto adds = requestsTo("POST", "/rest/api/1.0/admin/users/add-groups");
    ASSERT_EQ(adds.size(), 1u);
    // The body is compared as text, so the order of the keys counts too. The single group still
    // travels as a list.
    EXPECT_EQ(adds[0]["body"], R"({"user":"alice","groups":["dev team"]})");
    EXPECT_FALSE(
        requestsTo("GET", "/rest/api/1.0/admin/groups/more-members?context=dev+team&limit=100&filter=alice").empty());
    json values = resourceValues("gitcairn_user_group.m");
    EXPECT_EQ(values["id"], "alice/dev team");
    EXPECT_EQ(values["user"], "alice");
    EXPECT_EQ(values["group"], "dev team");
    expectCleanPlan();

    // Another group replaces the membership.
    workspace().write("main.tf", base + membership("m", "gitcairn_user.alice.name", "\"ops\""));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(flat(plan.out).find(R"(~ group = "dev team" -> "ops" # forces replacement)"), std::string::npos)
        << plan.out;
    // The replacement was only planned. The configuration goes back to "dev team" so that the
    // clean plans after the import compare against the membership that exists.
    workspace().write("main.tf", base + membership("m", "gitcairn_user.alice.name", "gitcairn_group.team.name"));

    // Import: exactly two parts.
    ASSERT_EQ(terraform({"state", "rm", "gitcairn_user_group.m"}).exitCode, 0);
    // The first ID has one part and the second has three. Both are refused and leave the address
    // free for the valid import that follows.
    for (const char* bad : {"alice", "alice/dev team/x"}) {
        auto r = terraform({"import", "-no-color", "gitcairn_user_group.m", bad});
        EXPECT_NE(r.exitCode, 0) << bad;
        EXPECT_NE(r.err.find("incorrect ID format, should match `user/group`"), std::string::npos) << r.err;
    }
    auto imported = terraform({"import", "-no-color", "gitcairn_user_group.m", "alice/dev team"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    values = resourceValues("gitcairn_user_group.m");
    EXPECT_EQ(values["user"], "alice");
    EXPECT_EQ(values["group"], "dev team");
    expectCleanPlan();

    // Removed behind Terraform's back: dropped with a warning, then added again.
    ASSERT_EQ(
        server()
            .call("POST", "/rest/api/1.0/admin/users/remove-group", R"({"context":"alice","itemName":"dev team"})")
            .status,
        200);
    plan = terraform({"plan", "-no-color"});
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_NE(plan.out.find("gitcairn_user_group.m will be created"), std::string::npos) << plan.out;
    expectWarning("User alice in group dev team not found, removing from state");
    apply();
    expectCleanPlan();

    // The test sent a remove-group call of its own above, to the same path. Clearing the record
    // leaves only the one from destroy to be counted.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    auto removes = requestsTo("POST", "/rest/api/1.0/admin/users/remove-group");
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0]["body"], R"({"context":"alice","itemName":"dev team"})");
}

TEST_F(GroupTest, MembershipErrors) {
    // The group exists, so the 404 below can only be about the user.
    seedGroup("devs");
    // A refusal of the server: nothing is stored.
    workspace().write("main.tf", providerBlock() + membership("m", "\"nobody\"", "\"devs\""));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("API Error: 404 /rest/api/1.0/admin/users/add-groups User nobody does not exist."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(terraform({"state", "list"}).out, "");

    // A "/" in a name known at plan time is refused before anything is sent.
    workspace().write("main.tf", providerBlock() + membership("m", "\"a/b\"", "\"devs\""));
    // The value is a literal, so validation sees it during the plan and no apply is needed to get
    // the error.
    r = terraform({"plan", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find(R"(expected user to contain no "/", got a/b)"), std::string::npos) << r.err;

    // Known only during apply: Terraform validates again before the create,
    // so nothing is sent either.
    seedUser("a/b");
    // The user a/b now exists, so the server has no reason to refuse it for being unknown. The
    // reset also drops the add-groups request of the first step, which would spoil the check for
    // an empty list.
    server().resetRequests();
    // The output of a terraform_data that is yet to be created is unknown in the plan, so the
    // check on "/" can only run once the apply has produced "a/b".
    workspace().write("main.tf", providerBlock() + R"(
resource "terraform_data" "name" {
  input = "a/b"
}
)" + membership("m", "terraform_data.name.output", "\"devs\""));
    r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find(R"(expected user to contain no "/", got a/b)"), std::string::npos) << r.err;
    EXPECT_TRUE(requestsTo("POST", "/rest/api/1.0/admin/users/add-groups").empty());
    // terraform_data was created before the membership failed and stays in the state. The
    // membership itself leaves no entry.
    EXPECT_EQ(terraform({"state", "list"}).out, "terraform_data.name\n");
}

// The listings page by two, so every data source reads several pages.
class GroupListingTest : public GroupTest {
protected:
    DevServerOptions serverOptions() const override {
        DevServerOptions options;
        options.pageSize = 2;
        return options;
    }
};

TEST_F(GroupListingTest, DataSourcesWithAndWithoutFilters) {
    for (const char* group : {"devs", "devs-admin", "ops", "empty team"}) seedGroup(group);
    for (const char* user : {"ann", "bert", "carla"}) seedUser(user);
    addMembers("devs", {"ann", "bert", "carla"});
    workspace().write("main.tf", providerBlock() + R"(
data "gitcairn_groups" "all" {}
data "gitcairn_groups" "devs" {
  filter = "DEVS"
}
data "gitcairn_group_users" "devs" {
  group = "devs"
}
data "gitcairn_group_users" "filtered" {
  group  = "devs"
  filter = "ber"
}
data "gitcairn_group_users" "empty" {
  group = "empty team"
}
)");
    apply();
    // Works for groups and users alike, since the entries of both lists have a "name".
    auto names = [](const json& list) {
        std::vector<std::string> out;
        for (const auto& g : list) out.push_back(g["name"]);
        return out;
    };
    json all = resourceValues("data.gitcairn_groups.all");
    EXPECT_EQ(all["id"], "groups");
    // The order differs from the seeding order, where "empty team" came last. The list follows the
    // names, across the page boundary.
    EXPECT_EQ(names(all["groups"]), (std::vector<std::string>{"devs", "devs-admin", "empty team", "ops"}));
    json devs = resourceValues("data.gitcairn_groups.devs");
    EXPECT_EQ(devs["id"], "groups");
    // The data source passes the filter on and keeps what the server matches, regardless of case
    // and including devs-admin. The exact match of the group resource does not apply here.
    EXPECT_EQ(names(devs["groups"]), (std::vector<std::string>{"devs", "devs-admin"}));
    // Four groups in pages of two need one further request, at start=2. The two matches for DEVS
    // fit on a single page.
    EXPECT_EQ(requestsTo("GET", "/rest/api/1.0/admin/groups?start=2").size(), 1u);
    EXPECT_EQ(requestsTo("GET", "/rest/api/1.0/admin/groups?filter=DEVS").size(), 1u);

    json members = resourceValues("data.gitcairn_group_users.devs");
    EXPECT_EQ(members["id"], "devs");
    ASSERT_EQ(members["users"].size(), 3u);
    // carla is the third member and so comes from the second page. The whole object is compared,
    // which also catches an attribute too many.
    EXPECT_EQ(
        members["users"][2],
        (json{{"name", "carla"}, {"email_address", "carla@example.com"}, {"display_name", "carla"}, {"active", true}}));
    EXPECT_EQ(names(resourceValues("data.gitcairn_group_users.filtered")["users"]), (std::vector<std::string>{"bert"}));
    json empty = resourceValues("data.gitcairn_group_users.empty");
    EXPECT_EQ(empty["id"], "empty team");
    // A group without members gives an empty list, not null.
    EXPECT_EQ(empty["users"], json::array());
    // The provider asks for 100 members and gets two. A page shorter than the limit must not be
    // taken for the last one.
    EXPECT_EQ(requestsTo("GET", "/rest/api/1.0/admin/groups/more-members?context=devs&limit=100&start=2").size(), 1u);
    EXPECT_EQ(requestsTo("GET", "/rest/api/1.0/admin/groups/more-members?context=empty+team&limit=100").size(), 1u);
}

// The server answers pages of up to 1000 entries; the member listing asks for 100.
class GroupPagesTest : public GroupTest {
protected:
    DevServerOptions serverOptions() const override {
        DevServerOptions options;
        options.pageSize = 1000;
        return options;
    }
};

TEST_F(GroupPagesTest, MemberOnTheSecondPageOf100) {
    // 120 members whose names contain "dev" and sort before it, so that the
    // listing filtered by "dev" shows dev itself as its 121st entry.
    seedGroup("dev team");
    std::vector<std::string> users;
    // Adding 1000 and cutting off the first digit pads the number to three places: 7 becomes
    // "1007" and then "007". The order of the names as text is then the order of the numbers.
    for (int i = 1; i <= 120; ++i) users.push_back("adev-" + std::to_string(1000 + i).substr(1));
    users.push_back("dev");
    for (const auto& user : users) seedUser(user);
    addMembers("dev team", users);

    workspace().write("main.tf", providerBlock() + membership("m", "\"dev\"", "\"dev team\"") + R"(
data "gitcairn_group_users" "all" {
  group = "dev team"
}
)");
    server().resetRequests();
    // The import has to find dev to succeed. The first 100 matches are all adev- names, so a read
    // that stopped after one page would report the membership as missing.
    auto imported = terraform({"import", "-no-color", "gitcairn_user_group.m", "dev/dev team"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    const std::string listing = "/rest/api/1.0/admin/groups/more-members?context=dev+team&limit=100";
    EXPECT_EQ(requestsTo("GET", listing + "&filter=dev").size(), 1u);
    // The second request keeps the filter and continues at entry 100, where the remaining 21
    // matches begin.
    EXPECT_EQ(requestsTo("GET", listing + "&start=100&filter=dev").size(), 1u);
    expectCleanPlan();

    // The import stored only the membership, and a plan does not save what data sources read. The
    // apply puts the member list into the state for the checks below.
    apply();
    json all = resourceValues("data.gitcairn_group_users.all");
    ASSERT_EQ(all["users"].size(), 121u);
    // Index 120 is the last of the 121 entries, after the 120 padded names.
    EXPECT_EQ(all["users"][120]["name"], "dev");
    // The plan and the apply may each read the data source, so the test asks for at least one such
    // request and not for an exact number.
    EXPECT_FALSE(requestsTo("GET", listing + "&start=100").empty());
}

}  // namespace group_test
