// The permission grant resources and permission listing data sources with the
// real Terraform CLI against the stand-in, whose pages hold two entries: grants,
// in-place permission changes, replacements, imports of every member, malformed
// IDs, exact matching across pages, escaping, grants changed or revoked behind
// Terraform's back, failures halfway through a create, and the six listings.
#include <gtest/gtest.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace permissions_test {

using nlohmann::json;
using testsupport::DevServerOptions;
using testsupport::E2E;

// The grantee is not part of these paths: it travels in the query, as name= in a grant or revoke
// and as filter= in a read. The tests compare paths with their query, so the order of the
// parameters counts.
const std::string kRepoUsers = "/rest/api/1.0/projects/PRJ/repos/my-repo/permissions/users";
const std::string kRepoGroups = "/rest/api/1.0/projects/PRJ/repos/my-repo/permissions/groups";
const std::string kProjectUsers = "/rest/api/1.0/projects/PRJ/permissions/users";
const std::string kProjectGroups = "/rest/api/1.0/projects/PRJ/permissions/groups";
const std::string kGlobalUsers = "/rest/api/1.0/admin/permissions/users";
const std::string kGlobalGroups = "/rest/api/1.0/admin/permissions/groups";

// A resource block: type, name and its attributes in the order given.
std::string block(const std::string& kind, const std::string& type, const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string out = kind + " \"" + type + "\" \"" + name + "\" {\n";
    // JSON quoting gives each value its quotes and escapes quotes and backslashes inside it, which
    // HCL reads the same way: a"b becomes "a\"b". All values are written as strings.
    for (const auto& [key, value] : attributes) out += "  " + key + " = " + json(value).dump() + "\n";
    return out + "}\n";
}

std::string grantBlock(const std::string& type, const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& attributes) {
    return block("resource", "gitcairn_" + type, name, attributes);
}

// Every test starts with project PRJ and its repository my-repo. Tests change grants either
// through Terraform or directly on the server with grant() and revoke(), then compare the requests
// the server recorded, its listing and Terraform's state.
class PermissionsTest : public E2E {
protected:
    DevServerOptions serverOptions() const override {
        DevServerOptions options;
        // Three entries are enough to need a second page. The expected ?start=2 and ?start=4 in
        // the tests follow from this size and change with it.
        options.pageSize = 2;
        return options;
    }

    void SetUp() override {
        // The base class goes first, because createRepository() already calls the server. A fatal
        // failure in there makes GoogleTest skip the test body.
        E2E::SetUp();
        createRepository("PRJ", "my-repo");
    }

    void createRepository(const std::string& project, const std::string& slug) {
        ASSERT_EQ(
            server().call("POST", "/rest/api/1.0/projects", json{{"key", project}, {"name", project}}.dump()).status,
            201);
        // The project must exist before its repository. The repository is created by name while
        // the paths use the slug, so the argument has to be a name that is its own slug, such as
        // "my-repo".
        ASSERT_EQ(
            server().call("POST", "/rest/api/1.0/projects/" + project + "/repos", json{{"name", slug}}.dump()).status,
            201);
    }

    // Grants on the server, behind Terraform's back (name and permission
    // already escaped as query values).
    void grant(const std::string& path, const std::string& name, const std::string& permission) {
        // A PUT for a grantee who already has a grant replaces the permission, which is how the
        // tests change one on the server. A failed ASSERT leaves only this helper and the test
        // goes on, so the path and name are printed to find the call.
        ASSERT_EQ(server().call("PUT", path + "?permission=" + permission + "&name=" + name).status, 204)
            << path << " " << name;
    }
    // The name must be escaped here too: a bare & would end the value early.
    void revoke(const std::string& path, const std::string& name) {
        ASSERT_EQ(server().call("DELETE", path + "?name=" + name).status, 204) << path << " " << name;
    }

    // The whole listing of a permission endpoint as the server has it.
    json listed(const std::string& path) {
        json all = json::array();
        std::string next = path;
        // Pages are followed until one says it is the last. With three entries the first page
        // gives two and nextPageStart 2, and "?start=2" gives the third. A JSON error object
        // without these fields ends the loop with an exception from get<int>(), as null is no
        // number.
        while (true) {
            json page = json::parse(server().call("GET", next).body);
            for (auto& v : page["values"]) all.push_back(v);
            if (page["isLastPage"] == true) return all;
            next = path + "?start=" + std::to_string(page["nextPageStart"].get<int>());
        }
    }

    // The requests of one method whose path begins with `prefix`.
    std::vector<std::string> paths(const std::string& method, const std::string& prefix) {
        // The recorded path includes the query, so a prefix without one also catches filtered and
        // later pages. The order is that of the server's record, which lets a test check the
        // sequence of pages.
        std::vector<std::string> out;
        for (const auto& r : server().requests())
            if (r["method"] == method && std::string(r["path"]).starts_with(prefix)) out.push_back(r["path"]);
        return out;
    }
    // This looks for "/permissions/" anywhere in the path, so it covers all three scopes and
    // leaves out the requests for projects and repositories themselves.
    std::vector<std::string> permissionRequests(const std::string& method) {
        std::vector<std::string> out;
        for (const auto& r : server().requests())
            if (r["method"] == method && std::string(r["path"]).find("/permissions/") != std::string::npos)
                out.push_back(r["path"]);
        return out;
    }

    // The state entry of an address (with "tainted" when Terraform marked it).
    json stateEntry(const std::string& address) {
        // Only the root module is searched. With an empty state "values" is null, the loop runs
        // zero times and the result is null, so callers test is_object() before they rely on an
        // entry.
        json state = workspace().showJson();
        for (const auto& r : state["values"]["root_module"]["resources"])
            if (r["address"] == address) return r;
        return nullptr;
    }
};

// One grant goes through its whole life, and each step starts from the state the one before left
// behind. The order of the steps therefore matters: the revoke on the server, for instance, needs
// bob's grant from the replacement.
TEST_F(PermissionsTest, RepositoryUserFromGrantToRevoke) {
    // Only the user and the permission vary. The user is part of the ID, so changing it forces a
    // replacement, while the permission can change in place.
    auto config = [](const std::string& user, const std::string& permission) {
        return E2E::providerBlock() +
               grantBlock("repository_permissions_user", "g",
                          {{"project", "PRJ"}, {"repository", "my-repo"}, {"user", user}, {"permission", permission}});
    };
    workspace().write("main.tf", config("alice", "REPO_READ"));
    apply();
    // The whole list is compared, so a second PUT or another order of the parameters fails the
    // test.
    EXPECT_EQ(permissionRequests("PUT"), std::vector<std::string>{kRepoUsers + "?permission=REPO_READ&name=alice"});
    // The grant, then two reads of the listing filtered by the grantee.
    EXPECT_EQ(requestsTo("GET", kRepoUsers + "?filter=alice").size(), 2u);
    auto values = resourceValues("gitcairn_repository_permissions_user.g");
    // The ID joins project, repository and user with slashes, the same form an import expects.
    EXPECT_EQ(values["id"], "PRJ/my-repo/alice");
    EXPECT_EQ(values["permission"], "REPO_READ");
    expectCleanPlan();

    // A new permission is granted again in place: one PUT, no revoke.
    workspace().write("main.tf", config("alice", "REPO_WRITE"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    // The record is cleared after the plan, so that the checks below see the requests of this
    // apply alone.
    server().resetRequests();
    apply();
    EXPECT_EQ(permissionRequests("PUT"), std::vector<std::string>{kRepoUsers + "?permission=REPO_WRITE&name=alice"});
    EXPECT_TRUE(permissionRequests("DELETE").empty());
    // Alice is the only user with a grant on the repository, so the first entry must be hers.
    EXPECT_EQ(listed(kRepoUsers)[0]["permission"], "REPO_WRITE");
    expectCleanPlan();

    // Another user replaces the grant: the old one is revoked, the new one granted.
    workspace().write("main.tf", config("bob", "REPO_WRITE"));
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("# forces replacement"), std::string::npos) << plan.out;
    server().resetRequests();
    apply();
    // DELETE and PUT are collected in one list because their order is checked: Terraform destroys
    // before it creates, so alice loses her grant before bob gets his. Reads are left out, as
    // their number does not matter here.
    std::vector<std::string> calls;
    for (const auto& r : server().requests())
        if (r["method"] != "GET") calls.push_back(std::string(r["method"]) + " " + std::string(r["path"]));
    EXPECT_EQ(calls, (std::vector<std::string>{"DELETE " + kRepoUsers + "?name=alice",
                                               "PUT " + kRepoUsers + "?permission=REPO_WRITE&name=bob"}));
    EXPECT_EQ(resourceValues("gitcairn_repository_permissions_user.g")["id"], "PRJ/my-repo/bob");
    expectCleanPlan();

    // Changed on the server: the refresh sees it and the plan sets it back.
    grant(kRepoUsers, "bob", "REPO_ADMIN");
    // The plan refreshes first, so the left side of the change is the server's REPO_ADMIN and not
    // the REPO_WRITE stored in the state.
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("~ permission = \"REPO_ADMIN\" -> \"REPO_WRITE\""), std::string::npos) << plan.out;

    // Revoked on the server: the state keeps the grant as it was, nothing is planned.
    revoke(kRepoUsers, "bob");
    // A refresh-only apply saves what the refresh found. A plain plan would leave the stored state
    // alone, and the checks below would prove nothing.
    auto refresh = terraform({"apply", "-refresh-only", "-auto-approve", "-no-color"});
    ASSERT_EQ(refresh.exitCode, 0) << refresh.out << refresh.err;
    values = resourceValues("gitcairn_repository_permissions_user.g");
    EXPECT_EQ(values["id"], "PRJ/my-repo/bob");
    EXPECT_EQ(values["permission"], "REPO_WRITE");
    // No warning is printed either: a missing grant passes silently.
    EXPECT_EQ(refresh.err, "");
    expectCleanPlan();

    // Destroy revokes.
    grant(kRepoUsers, "bob", "REPO_WRITE");
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(permissionRequests("DELETE"), std::vector<std::string>{kRepoUsers + "?name=bob"});
    EXPECT_TRUE(listed(kRepoUsers).empty());
}

// This repeats the case of a vanished grant for a group at project scope, and through the refresh
// of an ordinary plan.
TEST_F(PermissionsTest, RevokedOnTheServerPlansNothing) {
    workspace().write(
        "main.tf",
        E2E::providerBlock() + grantBlock("project_permissions_group", "g",
                                          {{"project", "PRJ"}, {"group", "devs"}, {"permission", "PROJECT_WRITE"}}));
    apply();
    revoke(kProjectGroups, "devs");
    // If the read dropped the resource or emptied its permission, the plan would want to grant it
    // again.
    expectCleanPlan();
    auto values = resourceValues("gitcairn_project_permissions_group.g");
    EXPECT_EQ(values["id"], "PRJ/devs");
    EXPECT_EQ(values["permission"], "PROJECT_WRITE");
}

TEST_F(PermissionsTest, ImportEveryMemberAndMalformedIds) {
    // The names are escaped for the query, so "team%2Fa" is stored as "team/a", the spelling used
    // in the configuration and the import ID.
    grant(kGlobalUsers, "team%2Fa", "LICENSED_USER");
    grant(kGlobalGroups, "dev%2Fops", "PROJECT_CREATE");
    grant(kProjectUsers, "carol", "PROJECT_WRITE");
    grant(kProjectGroups, "devs", "PROJECT_ADMIN");
    grant(kRepoUsers, "alice", "REPO_READ");
    grant(kRepoGroups, "devs", "REPO_WRITE");
    // Terraform imports only into a resource block that exists, so all six are written first.
    // Their permissions equal the grants above, which is what lets the plan after the imports come
    // out clean.
    std::string resources =
        grantBlock("global_permissions_user", "gu", {{"user", "team/a"}, {"permission", "LICENSED_USER"}}) +
        grantBlock("global_permissions_group", "gg", {{"group", "dev/ops"}, {"permission", "PROJECT_CREATE"}}) +
        grantBlock("project_permissions_user", "pu",
                   {{"project", "PRJ"}, {"user", "carol"}, {"permission", "PROJECT_WRITE"}}) +
        grantBlock("project_permissions_group", "pg",
                   {{"project", "PRJ"}, {"group", "devs"}, {"permission", "PROJECT_ADMIN"}}) +
        grantBlock("repository_permissions_user", "ru",
                   {{"project", "PRJ"}, {"repository", "my-repo"}, {"user", "alice"}, {"permission", "REPO_READ"}}) +
        grantBlock("repository_permissions_group", "rg",
                   {{"project", "PRJ"}, {"repository", "my-repo"}, {"group", "devs"}, {"permission", "REPO_WRITE"}});
    workspace().write("main.tf", E2E::providerBlock() + resources);

    // `shape` is the pattern the error has to show for that resource type.
    struct Bad {
        std::string address, id, shape;
    };
    // An ID is refused when it has too few or too many parts: "PRJ/my-repo" has two of three, and
    // "PRJ/my-repo/team/a" has four. The global types have no entry here, since their whole ID is
    // the grantee and may hold slashes.
    const std::vector<Bad> bad = {
        {"gitcairn_repository_permissions_user.ru", "PRJ/my-repo", "project/repository/user"},
        {"gitcairn_repository_permissions_user.ru", "PRJ/my-repo/team/a", "project/repository/user"},
        {"gitcairn_repository_permissions_group.rg", "PRJ", "project/repository/group"},
        {"gitcairn_project_permissions_user.pu", "PRJ", "project/user"},
        {"gitcairn_project_permissions_group.pg", "PRJ/devs/x", "project/group"},
    };
    for (const auto& b : bad) {
        auto r = terraform({"import", "-no-color", b.address, b.id});
        EXPECT_NE(r.exitCode, 0) << b.id;
        EXPECT_NE(r.err.find("incorrect ID format, should match `" + b.shape + "`"), std::string::npos) << b.id << "\n"
                                                                                                        << r.err;
    }
    // The refused imports must not leave even an empty entry, or the real imports below would find
    // the address in use.
    EXPECT_TRUE(workspace().showJson()["values"].is_null());

    const std::vector<std::pair<std::string, std::string>> ids = {
        {"gitcairn_global_permissions_user.gu", "team/a"},
        {"gitcairn_global_permissions_group.gg", "dev/ops"},
        {"gitcairn_project_permissions_user.pu", "PRJ/carol"},
        {"gitcairn_project_permissions_group.pg", "PRJ/devs"},
        {"gitcairn_repository_permissions_user.ru", "PRJ/my-repo/alice"},
        {"gitcairn_repository_permissions_group.rg", "PRJ/my-repo/devs"},
    };
    for (const auto& [address, id] : ids) {
        auto r = terraform({"import", "-no-color", address, id});
        ASSERT_EQ(r.exitCode, 0) << address << "\n" << r.out << r.err;
        // Each ID must come back from the state just as it was given, slashes included.
        EXPECT_EQ(resourceValues(address)["id"], id);
    }
    EXPECT_EQ(resourceValues("gitcairn_global_permissions_user.gu")["user"], "team/a");
    EXPECT_EQ(resourceValues("gitcairn_global_permissions_group.gg")["permission"], "PROJECT_CREATE");
    // The parts of the ID must land in their own attributes, while the permission is not in the ID
    // and can only come from the server's listing.
    auto pu = resourceValues("gitcairn_project_permissions_user.pu");
    EXPECT_EQ(pu["project"], "PRJ");
    EXPECT_EQ(pu["user"], "carol");
    EXPECT_EQ(pu["permission"], "PROJECT_WRITE");
    auto ru = resourceValues("gitcairn_repository_permissions_user.ru");
    EXPECT_EQ(ru["project"], "PRJ");
    EXPECT_EQ(ru["repository"], "my-repo");
    EXPECT_EQ(ru["user"], "alice");
    EXPECT_EQ(ru["permission"], "REPO_READ");
    EXPECT_EQ(resourceValues("gitcairn_repository_permissions_group.rg")["group"], "devs");
    // A clean plan shows that the imports filled every attribute the configuration sets; a missing
    // one would appear as a change or a replacement.
    expectCleanPlan();

    // A grantee without a grant imports with an empty permission; the plan grants it.
    workspace().write("main.tf",
                      E2E::providerBlock() + resources +
                          grantBlock("project_permissions_user", "none",
                                     {{"project", "PRJ"}, {"user", "dave"}, {"permission", "PROJECT_READ"}}));
    auto r = terraform({"import", "-no-color", "gitcairn_project_permissions_user.none", "PRJ/dave"});
    // The import succeeds although the server has no grant for dave, so a misspelled grantee is
    // not reported at this point.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto none = resourceValues("gitcairn_project_permissions_user.none");
    EXPECT_EQ(none["user"], "dave");
    // Null and an empty string both count as no permission here.
    EXPECT_TRUE(none["permission"].is_null() || none["permission"] == "") << none.dump();
    server().resetRequests();
    apply();
    // Only dave's grant is sent. The six imported resources already match and must not be granted
    // again.
    EXPECT_EQ(permissionRequests("PUT"),
              std::vector<std::string>{kProjectUsers + "?permission=PROJECT_READ&name=dave"});
    expectCleanPlan();
}

// The server's filter finds "ann" anywhere in a name and ignores case, so the provider has to pick
// the exact name itself. The other names all hold REPO_ADMIN, so taking "Ann" for "ann" would show
// the wrong permission. Six matches in pages of two put "ann" at position 4, the start of the
// third page.
TEST_F(PermissionsTest, ExactMatchFoundOnThirdPage) {
    // With a page size of 2 the filter "ann" lists aaron-anne, adrianna | alanna, Ann | ann, joanna.
    for (const char* name : {"aaron-anne", "adrianna", "alanna", "Ann", "joanna", "bob"})
        grant(kRepoUsers, name, "REPO_ADMIN");
    workspace().write(
        "main.tf",
        E2E::providerBlock() +
            grantBlock("repository_permissions_user", "ann",
                       {{"project", "PRJ"}, {"repository", "my-repo"}, {"user", "ann"}, {"permission", "REPO_READ"}}));
    apply();
    // REPO_READ belongs to "ann" alone; any other match would give REPO_ADMIN.
    EXPECT_EQ(resourceValues("gitcairn_repository_permissions_user.ann")["permission"], "REPO_READ");
    server().resetRequests();
    expectCleanPlan();
    // The refresh must go on past "Ann" on the second page, and the filter must be repeated on
    // each page. Without it, start=4 would count in the unfiltered list, which also holds bob.
    EXPECT_EQ(paths("GET", kRepoUsers),
              (std::vector<std::string>{kRepoUsers + "?filter=ann", kRepoUsers + "?start=2&filter=ann",
                                        kRepoUsers + "?start=4&filter=ann"}));

    // Only the entry named exactly "ann" counts: a change of its grant shows.
    grant(kRepoUsers, "ann", "REPO_WRITE");
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("~ permission = \"REPO_WRITE\" -> \"REPO_READ\""), std::string::npos) << plan.out;
}

TEST_F(PermissionsTest, NamesWithBlanksAndAmpersandsTravelAsQueryValues) {
    workspace().write(
        "main.tf",
        E2E::providerBlock() +
            grantBlock(
                "repository_permissions_group", "g",
                {{"project", "PRJ"}, {"repository", "my-repo"}, {"group", "dev ops&qa"}, {"permission", "REPO_READ"}}));
    apply();
    // In a query value a blank becomes + and & becomes %26. Left bare, the & would cut the name to
    // "dev ops" and start a new parameter.
    EXPECT_EQ(permissionRequests("PUT"),
              std::vector<std::string>{kRepoGroups + "?permission=REPO_READ&name=dev+ops%26qa"});
    EXPECT_EQ(requestsTo("GET", kRepoGroups + "?filter=dev+ops%26qa").size(), 2u);
    // The server decodes the name back, so the listing shows whether the escaping was right and
    // not just consistent.
    EXPECT_EQ(listed(kRepoGroups), (json::array({{{"group", {{"name", "dev ops&qa"}}}, {"permission", "REPO_READ"}}})));
    // The ID keeps the plain name; escaping belongs to the request only.
    EXPECT_EQ(resourceValues("gitcairn_repository_permissions_group.g")["id"], "PRJ/my-repo/dev ops&qa");
    expectCleanPlan();

    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(permissionRequests("DELETE"), std::vector<std::string>{kRepoGroups + "?name=dev+ops%26qa"});
}

// Five resources are planned and four are wrong. The global group's ADMIN is a valid value there,
// which shows that each scope has its own list.
TEST_F(PermissionsTest, PermissionOutsideTheScopesListFailsBeforeAnyRequest) {
    workspace().write(
        "main.tf",
        E2E::providerBlock() +
            grantBlock("repository_permissions_user", "lower",
                       {{"project", "PRJ"}, {"repository", "my-repo"}, {"user", "a"}, {"permission", "repo_read"}}) +
            grantBlock(
                "repository_permissions_group", "project",
                {{"project", "PRJ"}, {"repository", "my-repo"}, {"group", "g"}, {"permission", "PROJECT_READ"}}) +
            grantBlock("project_permissions_user", "admin",
                       {{"project", "PRJ"}, {"user", "a"}, {"permission", "ADMIN"}}) +
            grantBlock("global_permissions_group", "admin", {{"group", "g"}, {"permission", "ADMIN"}}) +
            grantBlock("global_permissions_user", "project", {{"user", "a"}, {"permission", "PROJECT_READ"}}));
    // The record is cleared so that the two checks at the end speak about this plan only.
    server().resetRequests();
    auto r = terraform({"plan", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    std::string err = flat(r.err);
    // The lists appear in the message in this order, so adding a permission or moving one means
    // changing the text here.
    const std::string repo = R"(["REPO_READ" "REPO_WRITE" "REPO_ADMIN"])";
    const std::string project = R"(["PROJECT_READ" "PROJECT_WRITE" "PROJECT_ADMIN"])";
    const std::string global = R"(["LICENSED_USER" "PROJECT_CREATE" "ADMIN" "SYS_ADMIN"])";
    // The values are compared with their case: repo_read is refused although REPO_READ is allowed.
    // A valid value of another scope is refused as well.
    const std::vector<std::string> messages = {
        "expected permission to be one of " + repo + ", got repo_read",
        "expected permission to be one of " + repo + ", got PROJECT_READ",
        "expected permission to be one of " + project + ", got ADMIN",
        "expected permission to be one of " + global + ", got PROJECT_READ",
    };
    for (const auto& message : messages) EXPECT_NE(err.find(message), std::string::npos) << message << "\n" << r.err;
    // ADMIN is refused for the project member only.
    std::size_t admins = 0;
    // The blank after ADMIN belongs to the search text, so a longer value that merely begins with
    // ADMIN is not counted.
    for (auto at = err.find(", got ADMIN "); at != std::string::npos; at = err.find(", got ADMIN ", at + 1)) ++admins;
    EXPECT_EQ(admins, 1u) << r.err;
    // The error must also quote the line of the configuration at fault.
    EXPECT_NE(err.find(R"(permission = "repo_read")"), std::string::npos) << r.err;
    // The refusal comes from the schema check, so neither a read nor a grant may have reached the
    // server.
    EXPECT_TRUE(permissionRequests("GET").empty());
    EXPECT_TRUE(permissionRequests("PUT").empty());
}

// The two halves differ in where the create breaks. Before the grant exists nothing may be stored;
// after it exists the resource must be stored, or Terraform would lose sight of a live grant.
TEST_F(PermissionsTest, FailuresHalfwayKeepTrackOfLiveGrants) {
    // A grant the server refuses leaves nothing in the state.
    workspace().write(
        "main.tf",
        E2E::providerBlock() + grantBlock("project_permissions_user", "g",
                                          {{"project", "NOPE"}, {"user", "alice"}, {"permission", "PROJECT_READ"}}));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    // The error gives the path with its query, so the user can tell which grant was refused.
    EXPECT_NE(flat(r.err).find("API Error: 404 /rest/api/1.0/projects/NOPE/permissions/users?permission=PROJECT_READ"
                               "&name=alice Project NOPE does not exist."),
              std::string::npos)
        << r.err;
    // The refused grant got no ID, so Terraform has nothing to keep.
    EXPECT_TRUE(workspace().showJson()["values"].is_null());

    // A read failing after the grant leaves a tainted resource, which the next
    // apply revokes and grants again.
    workspace().write(
        "main.tf",
        E2E::providerBlock() + grantBlock("project_permissions_user", "g",
                                          {{"project", "PRJ"}, {"user", "alice"}, {"permission", "PROJECT_READ"}}));
    // The path includes the filter, so only the read after the grant is hit and the PUT goes
    // through. With "times" 1 the failure happens once: a retry would succeed, so the failed apply
    // also shows that a 500 is not retried, and later reads work again.
    server().addOverride({{"method", "GET"},
                          {"path", kProjectUsers + "?filter=alice"},
                          {"status", 500},
                          {"body", R"({"errors":[{"context":null,"message":"listing broke","exceptionName":null}]})"},
                          {"times", 1}});
    r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("API Error: 500 " + kProjectUsers + "?filter=alice listing broke"), std::string::npos)
        << r.err;
    auto entry = stateEntry("gitcairn_project_permissions_user.g");
    ASSERT_TRUE(entry.is_object());
    // The ID must be set as soon as the grant is made and before the read, because Terraform saves
    // a resource from a failed create only if it has one.
    EXPECT_EQ(entry["values"]["id"], "PRJ/alice");
    EXPECT_EQ(entry["tainted"], true) << entry.dump();
    // The grant is live on the server, which is why the state must not forget it.
    EXPECT_EQ(listed(kProjectUsers).size(), 1u);

    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("is tainted, so must be replaced"), std::string::npos) << plan.out;
    server().resetRequests();
    apply();
    // A tainted resource is destroyed and created again, so a revoke is sent although the
    // permission in the configuration did not change.
    EXPECT_EQ(permissionRequests("DELETE"), std::vector<std::string>{kProjectUsers + "?name=alice"});
    EXPECT_EQ(permissionRequests("PUT"),
              std::vector<std::string>{kProjectUsers + "?permission=PROJECT_READ&name=alice"});
    // contains() is also false for null, so this line alone would pass if the resource were
    // missing; the clean plan after it shows that it is there.
    EXPECT_FALSE(stateEntry("gitcairn_project_permissions_user.g").contains("tainted"));
    expectCleanPlan();
}

// The slash makes the ID "PRJ/team/a" look like three parts. Refresh and destroy must still
// address the right group, although an import with the same ID is refused.
TEST_F(PermissionsTest, ProjectGranteeWithSlashStaysManageable) {
    workspace().write(
        "main.tf",
        E2E::providerBlock() + grantBlock("project_permissions_group", "g",
                                          {{"project", "PRJ"}, {"group", "team/a"}, {"permission", "PROJECT_READ"}}));
    apply();
    // The slash is escaped as %2F in the query.
    EXPECT_EQ(permissionRequests("PUT"),
              std::vector<std::string>{kProjectGroups + "?permission=PROJECT_READ&name=team%2Fa"});
    auto values = resourceValues("gitcairn_project_permissions_group.g");
    EXPECT_EQ(values["id"], "PRJ/team/a");
    // The group must survive whole. If it were cut out of the ID at a slash, it could come back as
    // "team" or "a".
    EXPECT_EQ(values["group"], "team/a");
    grant(kProjectGroups, "team%2Fa", "PROJECT_ADMIN");
    auto plan = terraform({"plan", "-no-color"});
    // The refresh finds the group in the listing despite its slash, or the change made on the
    // server would not show.
    EXPECT_NE(plan.out.find("~ permission = \"PROJECT_ADMIN\" -> \"PROJECT_READ\""), std::string::npos) << plan.out;

    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    // The revoke must name the whole group; otherwise the grant would stay on the server while
    // Terraform forgot it.
    EXPECT_EQ(permissionRequests("DELETE"), std::vector<std::string>{kProjectGroups + "?name=team%2Fa"});
    EXPECT_TRUE(listed(kProjectGroups).empty());

    // An import of that ID cannot tell the project from the group.
    auto imported = terraform({"import", "-no-color", "gitcairn_project_permissions_group.g", "PRJ/team/a"});
    // The resource was destroyed above, so the import is refused for its ID and not because the
    // address is already in use.
    EXPECT_NE(imported.exitCode, 0);
    EXPECT_NE(imported.err.find("incorrect ID format, should match `project/group`"), std::string::npos)
        << imported.err;
}

// Without attributes the block is empty, which for the global listings means no filter.
std::string dataBlock(const std::string& type, const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& attributes = {}) {
    return block("data", "gitcairn_" + type, name, attributes);
}

// This is a user entry as the data source should give it. `active` is passed in because one of the
// expected users has it false. The comparison is exact, so an attribute added to the listing has
// to be added here too.
json user(const std::string& name, const std::string& display, bool active, const std::string& permission) {
    return {{"name", name},
            {"email_address", name + "@example.com"},
            {"display_name", display},
            {"active", active},
            {"permission", permission}};
}

json group(const std::string& name, const std::string& permission) {
    return {{"name", name}, {"permission", permission}};
}

// All the listings are read in one apply, each with a different mix of scope, filter and number of
// pages, and then checked against the state and the requests.
TEST_F(PermissionsTest, ListingsOfEveryScope) {
    // The grants are made out of alphabetical order, so that the expected order can only come from
    // the server's sorting.
    grant(kGlobalUsers, "svc-build", "LICENSED_USER");
    grant(kGlobalUsers, "carol", "SYS_ADMIN");
    grant(kGlobalUsers, "Bob", "PROJECT_CREATE");
    grant(kGlobalUsers, "alice", "ADMIN");
    grant(kGlobalGroups, "qa", "PROJECT_CREATE");
    grant(kGlobalGroups, "Devs", "LICENSED_USER");
    grant(kGlobalGroups, "admins", "ADMIN");
    grant(kProjectUsers, "dana", "PROJECT_READ");
    grant(kProjectUsers, "erin", "PROJECT_WRITE");
    // The first two names decode to "a b&c-one" and "xa b&c". The filter below must find both, at
    // the start of a name and inside it, but not "other".
    grant(kRepoUsers, "a+b%26c-one", "REPO_READ");
    grant(kRepoUsers, "xa+b%26c", "REPO_WRITE");
    grant(kRepoUsers, "other", "REPO_ADMIN");
    grant(kRepoGroups, "devs", "REPO_READ");
    const std::string config =
        E2E::providerBlock() + dataBlock("global_permissions_users", "all") +
        dataBlock("global_permissions_users", "with_l", {{"filter", "l"}}) +
        dataBlock("global_permissions_groups", "all") +
        dataBlock("project_permissions_users", "dan", {{"project", "PRJ"}, {"filter", "dan"}}) +
        dataBlock("project_permissions_groups", "none", {{"project", "PRJ"}}) +
        dataBlock("repository_permissions_users", "abc",
                  {{"project", "PRJ"}, {"repository", "my-repo"}, {"filter", "a b&c"}}) +
        dataBlock("repository_permissions_groups", "all", {{"project", "PRJ"}, {"repository", "my-repo"}});
    workspace().write("main.tf", config);
    // The apply has no resources to change; it stores the listings in the state, where
    // resourceValues() reads them.
    apply();

    // Server order across pages: case-insensitive by name; "active" false where the listing leaves it out.
    auto all = resourceValues("data.gitcairn_global_permissions_users.all");
    EXPECT_EQ(all["id"], "global-permissions-users");
    // Bob stands between alice and carol; sorted by bytes, the capital B would come first.
    EXPECT_EQ(all["users"], (json{user("alice", "Alice", true, "ADMIN"), user("Bob", "Bob", true, "PROJECT_CREATE"),
                                  user("carol", "Carol", true, "SYS_ADMIN"),
                                  user("svc-build", "Svc-build", false, "LICENSED_USER")}));
    // Four users in pages of two take exactly two requests, and each page is asked for once.
    EXPECT_EQ(requestsTo("GET", kGlobalUsers).size(), 1u);
    EXPECT_EQ(requestsTo("GET", kGlobalUsers + "?start=2").size(), 1u);

    auto withL = resourceValues("data.gitcairn_global_permissions_users.with_l");
    EXPECT_EQ(withL["id"], "global-permissions-users");
    // An "l" occurs in alice, carol and svc-build but not in Bob. Three matches need a second
    // page, so the filter has to be sent along with start=2.
    ASSERT_EQ(withL["users"].size(), 3u);
    EXPECT_EQ(withL["users"][2]["name"], "svc-build");
    EXPECT_EQ(requestsTo("GET", kGlobalUsers + "?filter=l").size(), 1u);
    EXPECT_EQ(requestsTo("GET", kGlobalUsers + "?start=2&filter=l").size(), 1u);

    auto groups = resourceValues("data.gitcairn_global_permissions_groups.all");
    EXPECT_EQ(groups["id"], "global-permissions-groups");
    EXPECT_EQ(groups["groups"],
              (json{group("admins", "ADMIN"), group("Devs", "LICENSED_USER"), group("qa", "PROJECT_CREATE")}));

    auto dan = resourceValues("data.gitcairn_project_permissions_users.dan");
    // The ID is the project alone. The filter is not part of it, so two listings of one project
    // with different filters share an ID.
    EXPECT_EQ(dan["id"], "PRJ");
    EXPECT_EQ(dan["users"], (json{user("dana", "Dana", true, "PROJECT_READ")}));

    auto none = resourceValues("data.gitcairn_project_permissions_groups.none");
    EXPECT_EQ(none["id"], "PRJ");
    // A scope without grants gives an empty list, not null and not an error.
    EXPECT_EQ(none["groups"], json::array());

    auto abc = resourceValues("data.gitcairn_repository_permissions_users.abc");
    EXPECT_EQ(abc["id"], "PRJ/my-repo");
    ASSERT_EQ(abc["users"].size(), 2u);
    EXPECT_EQ(abc["users"][0]["name"], "a b&c-one");
    EXPECT_EQ(abc["users"][1]["name"], "xa b&c");
    // Two matches fill the page exactly, and it is already marked as the last, so no second
    // request follows.
    EXPECT_EQ(requestsTo("GET", kRepoUsers + "?filter=a+b%26c").size(), 1u);

    auto repoGroups = resourceValues("data.gitcairn_repository_permissions_groups.all");
    EXPECT_EQ(repoGroups["id"], "PRJ/my-repo");
    EXPECT_EQ(repoGroups["groups"], (json{group("devs", "REPO_READ")}));
    // Reading the listings again must give the same values in the same order, or the plan would
    // not be clean.
    expectCleanPlan();

    // A grant added on the server shows in the next read, in its place.
    grant(kGlobalGroups, "bots", "LICENSED_USER");
    // The configuration is unchanged, so the new entry can only come from the data source being
    // read again.
    apply();
    // "bots" sorts between "admins" and "Devs", so it takes index 1, where "Devs" stood before.
    EXPECT_EQ(resourceValues("data.gitcairn_global_permissions_groups.all")["groups"][1],
              group("bots", "LICENSED_USER"));
}

// A listing is all or nothing: an error on the first page or on a later one fails the read and
// leaves nothing in the state.
TEST_F(PermissionsTest, ListingErrorsEndTheRead) {
    workspace().write("main.tf", E2E::providerBlock() + dataBlock("repository_permissions_users", "gone",
                                                                  {{"project", "PRJ"}, {"repository", "nope"}}));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("API Error: 404 /rest/api/1.0/projects/PRJ/repos/nope/permissions/users "
                               "Repository PRJ/nope does not exist."),
              std::string::npos)
        << r.err;

    // A failure on a later page drops what the first pages gave.
    for (const char* name : {"a", "b", "c"}) grant(kProjectGroups, name, "PROJECT_READ");
    // Three groups in pages of two make start=2 the second page, so the first page is answered
    // normally. No "times" is given, so retries of this busy status meet the same answer until the
    // provider gives up.
    server().addOverride({{"method", "GET"}, {"path", kProjectGroups + "?start=2"}, {"status", 503}});
    workspace().write("main.tf",
                      E2E::providerBlock() + dataBlock("project_permissions_groups", "g", {{"project", "PRJ"}}));
    r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("API Error: 503 " + kProjectGroups + "?start=2"), std::string::npos) << r.err;
    // The two groups of the first page must not be stored, or they would pass for the complete
    // listing.
    EXPECT_TRUE(workspace().showJson()["values"].is_null());
}

}  // namespace permissions_test
