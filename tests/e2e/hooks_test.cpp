// gitcairn_project_hook, gitcairn_repository_hook and the hook listings
// gitcairn_project_hooks and gitcairn_repository_hooks with the real Terraform
// CLI against the stand-in: enabling with settings, the settings body, the
// requests of a create, settings the server holds as numbers and booleans,
// replacement, import forms, changes behind Terraform's back, disabling on
// destroy, and the paged, type-filtered listings.
#include <gtest/gtest.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace hooks_test {

using testsupport::E2E;
using nlohmann::json;

const std::string kPreCheck = "com.example.hooks:pre-check";
const std::string kPostNotify = "com.example.hooks:post-notify";
const std::string kBranchGuard = "com.example.hooks:branch-guard";
// The bare path is the listing. With "/" and a hook key it is one hook, and below that "/enabled"
// switches the hook while "/settings" holds its settings.
const std::string kProjectHooks = "/rest/api/1.0/projects/PRJ/settings/hooks";
const std::string kRepositoryHooks = "/rest/api/1.0/projects/PRJ/repos/repo/settings/hooks";

// The extra text is placed as it is before the closing brace, so it must be complete HCL lines
// ending in a newline. Left out, the resource has no settings at all.
std::string projectHook(const std::string& name, const std::string& hook, const std::string& extra = "") {
    return "resource \"gitcairn_project_hook\" \"" + name + "\" {\n  project = \"PRJ\"\n  hook    = \"" + hook +
           "\"\n" + extra + "}\n";
}

// Project and repository are fixed to those of the fixture, which makes the resource ID
// "PRJ/repo/" followed by the hook key.
std::string repositoryHook(const std::string& name, const std::string& hook, const std::string& extra = "") {
    return "resource \"gitcairn_repository_hook\" \"" + name +
           "\" {\n  project    = \"PRJ\"\n  repository = \"repo\"\n  hook       = \"" + hook + "\"\n" + extra + "}\n";
}

class HooksTest : public E2E {
protected:
    // The base class goes first, since server() is needed for the two calls. The project must
    // exist before its repository. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        E2E::SetUp();
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects", R"({"key":"PRJ","name":"Project"})").status, 201);
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects/PRJ/repos", R"({"name":"repo"})").status, 201);
    }

    // Each call replaces the whole of main.tf. A resource left out of the next call is therefore
    // one that Terraform will want to destroy, which is why the later steps repeat the hooks they
    // want to keep.
    void write(const std::string& resources) { workspace().write("main.tf", providerBlock() + resources); }

    json serverJson(const std::string& path) { return json::parse(server().call("GET", path).body); }
};

TEST_F(HooksTest, ProjectHookFromCreateToDestroy) {
    // The three settings are written neither in byte order nor in alphabetical order, so the
    // request body further down shows which order the provider sends them in.
    write(projectHook("check", kPreCheck) + projectHook("notify", kPostNotify, R"(  settings = {
    zeta  = "1"
    alpha = "x"
    Beta  = "y"
  }
)"));
    apply();
    // One PUT (enabling and carrying the settings) and two GETs of the settings per hook.
    for (const auto& hook : {kPreCheck, kPostNotify}) {
        EXPECT_EQ(requestsTo("PUT", kProjectHooks + "/" + hook + "/enabled").size(), 1u) << hook;
        EXPECT_EQ(requestsTo("GET", kProjectHooks + "/" + hook + "/settings").size(), 2u) << hook;
    }
    // A hook without settings sends an empty object and not an empty body.
    EXPECT_EQ(requestsTo("PUT", kProjectHooks + "/" + kPreCheck + "/enabled")[0]["body"], "{}");
    // The body is compared as text. Its keys are in byte order, where capitals come before small
    // letters: Beta, alpha, zeta.
    EXPECT_EQ(requestsTo("PUT", kProjectHooks + "/" + kPostNotify + "/enabled")[0]["body"],
              R"({"Beta":"y","alpha":"x","zeta":"1"})");
    auto check = resourceValues("gitcairn_project_hook.check");
    EXPECT_EQ(check["id"], "PRJ/" + kPreCheck);
    // The missing argument may be stored as null or as an empty map. Either is accepted, because
    // the clean plan below is what matters to a user.
    EXPECT_TRUE(check["settings"].is_null() || check["settings"] == json::object()) << check.dump();
    EXPECT_EQ(resourceValues("gitcairn_project_hook.notify")["settings"],
              (json{{"Beta", "y"}, {"alpha", "x"}, {"zeta", "1"}}));
    EXPECT_EQ(serverJson(kProjectHooks + "/" + kPreCheck)["enabled"], true);
    expectCleanPlan();

    // Settings change in place: one PUT to the enable path.
    server().resetRequests();
    // Kept in a variable because the replacement step uses the same settings again. There, only
    // the other hook may change.
    const std::string notifySettings = R"(  settings = {
    channel = "#builds"
    limit   = "5"
    strict  = "true"
  }
)";
    write(projectHook("check", kPreCheck) + projectHook("notify", kPostNotify, notifySettings));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    apply();
    // Updating uses the same path as enabling, so there is one PUT in total and none to
    // "/settings".
    auto puts = requestsTo("PUT", kProjectHooks + "/" + kPostNotify + "/enabled");
    ASSERT_EQ(puts.size(), 1u);
    // The new settings replace the old ones as a whole: zeta, alpha and Beta are not sent again.
    // Numbers and booleans travel as strings, since the argument is a map of strings.
    EXPECT_EQ(puts[0]["body"], R"({"channel":"#builds","limit":"5","strict":"true"})");
    expectCleanPlan();

    // The server holds numbers, booleans and a null: their texts match the configuration.
    ASSERT_EQ(server()
                  .call("PUT", kProjectHooks + "/" + kPostNotify + "/settings",
                        R"({"channel":"#builds","limit":5,"strict":true,"unset":null})")
                  .status,
              200);
    // The server now holds 5 and true where the configuration has "5" and "true". Comparing them
    // as text gives no difference, and the null under "unset" must not show up as an extra key.
    expectCleanPlan();
    EXPECT_EQ(resourceValues("gitcairn_project_hook.notify")["settings"],
              (json{{"channel", "#builds"}, {"limit", "5"}, {"strict", "true"}}));

    // Settings changed behind Terraform's back show as a change and are put back.
    ASSERT_EQ(server()
                  .call("PUT", kProjectHooks + "/" + kPostNotify + "/settings",
                        R"({"channel":"#other","limit":5,"strict":true,"tags":["a","b"]})")
                  .status,
              200);
    // With -detailed-exitcode Terraform returns 0 for no changes, 1 for an error and 2 for a plan
    // with changes, so 2 also rules out a failed refresh.
    plan = terraform({"plan", "-detailed-exitcode", "-no-color"});
    EXPECT_EQ(plan.exitCode, 2) << plan.out << plan.err;
    // The list under "tags" is not a plain value, but the refresh still has to show it. Otherwise
    // the plan could not announce its removal.
    EXPECT_NE(plan.out.find(R"(- "tags")"), std::string::npos) << plan.out;
    server().resetRequests();
    apply();
    EXPECT_EQ(requestsTo("PUT", kProjectHooks + "/" + kPostNotify + "/enabled").size(), 1u);
    // The single PUT overwrote everything: "tags" is gone, and limit and strict are strings now,
    // because that is how the provider sends them.
    EXPECT_EQ(serverJson(kProjectHooks + "/" + kPostNotify + "/settings"),
              (json{{"channel", "#builds"}, {"limit", "5"}, {"strict", "true"}}));
    expectCleanPlan();

    // Another hook key replaces the resource: the old hook is disabled, the new one enabled.
    server().resetRequests();
    // Only the key of "check" changes. The notify hook keeps its settings, so the replacement in
    // the plan can only come from the first resource.
    write(projectHook("check", kBranchGuard) + projectHook("notify", kPostNotify, notifySettings));
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("# forces replacement"), std::string::npos) << plan.out;
    apply();
    EXPECT_EQ(requestsTo("DELETE", kProjectHooks + "/" + kPreCheck + "/enabled").size(), 1u);
    EXPECT_EQ(requestsTo("PUT", kProjectHooks + "/" + kBranchGuard + "/enabled").size(), 1u);
    // The old hook still exists after the DELETE on its "/enabled" path and can be read. It is
    // merely switched off.
    EXPECT_EQ(serverJson(kProjectHooks + "/" + kPreCheck)["enabled"], false);
    EXPECT_EQ(resourceValues("gitcairn_project_hook.check")["id"], "PRJ/" + kBranchGuard);

    // Import: a project key, one "/" and a hook key with ":" and "."; other shapes fail.
    ASSERT_EQ(terraform({"state", "rm", "gitcairn_project_hook.notify"}).exitCode, 0);
    // The first ID has no "/" and the second has two, giving one and three parts instead of two.
    // The "." and ":" of the key do not separate anything.
    for (const char* bad : {"PRJ", "PRJ/repo/com.example.hooks:post-notify"}) {
        auto r = terraform({"import", "-no-color", "gitcairn_project_hook.notify", bad});
        EXPECT_NE(r.exitCode, 0) << bad;
        EXPECT_NE(flat(r.err).find("incorrect ID format, should match `project/hook`"), std::string::npos) << r.err;
    }
    auto imported = terraform({"import", "-no-color", "gitcairn_project_hook.notify", "PRJ/" + kPostNotify});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    auto notify = resourceValues("gitcairn_project_hook.notify");
    EXPECT_EQ(notify["project"], "PRJ");
    EXPECT_EQ(notify["hook"], kPostNotify);
    // The import is given only the ID, so the settings must have been read from the server. They
    // match the configuration, and the plan after it stays clean.
    EXPECT_EQ(notify["settings"], (json{{"channel", "#builds"}, {"limit", "5"}, {"strict", "true"}}));
    expectCleanPlan();

    // Destroy disables the hooks; their settings stay on the server.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", kProjectHooks + "/" + kPostNotify + "/enabled").size(), 1u);
    EXPECT_EQ(requestsTo("DELETE", kProjectHooks + "/" + kBranchGuard + "/enabled").size(), 1u);
    auto after = serverJson(kProjectHooks + "/" + kPostNotify);
    EXPECT_EQ(after["enabled"], false);
    // "configured" tells that settings are stored, independently of "enabled".
    EXPECT_EQ(after["configured"], true);
}

TEST_F(HooksTest, RepositoryHookImportFormsAndFailures) {
    write(repositoryHook("check", kPreCheck, "  settings = { mode = \"strict\" }\n"));
    apply();
    EXPECT_EQ(requestsTo("PUT", kRepositoryHooks + "/" + kPreCheck + "/enabled")[0]["body"], R"({"mode":"strict"})");
    EXPECT_EQ(resourceValues("gitcairn_repository_hook.check")["id"], "PRJ/repo/" + kPreCheck);
    // A repository can also show a hook it inherits from its project. The scope proves that this
    // one was enabled on the repository itself.
    EXPECT_EQ(serverJson(kRepositoryHooks + "/" + kPreCheck)["scope"]["type"], "REPOSITORY");
    expectCleanPlan();

    ASSERT_EQ(terraform({"state", "rm", "gitcairn_repository_hook.check"}).exitCode, 0);
    // A hook key holding "/" cannot be imported: the ID then has four parts.
    for (const char* bad : {"PRJ/com.example.hooks:pre-check", "PRJ/repo/com.example/hooks:pre-check"}) {
        // The two IDs have two and four parts where three are required. Both fail without
        // occupying the address, so the valid import can follow.
        auto r = terraform({"import", "-no-color", "gitcairn_repository_hook.check", bad});
        EXPECT_NE(r.exitCode, 0) << bad;
        EXPECT_NE(flat(r.err).find("incorrect ID format, should match `project/repository/hook`"), std::string::npos)
            << r.err;
    }
    auto imported = terraform({"import", "-no-color", "gitcairn_repository_hook.check", "PRJ/repo/" + kPreCheck});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    auto values = resourceValues("gitcairn_repository_hook.check");
    EXPECT_EQ(values["repository"], "repo");
    EXPECT_EQ(values["settings"], (json{{"mode", "strict"}}));
    expectCleanPlan();

    // A hook the server does not know fails the create with the server's text; no state entry.
    write(repositoryHook("check", kPreCheck, "  settings = { mode = \"strict\" }\n") +
          repositoryHook("unknown", "com.example.hooks:missing"));
    // The check hook is unchanged and in the state already, so the unknown hook is the only thing
    // this apply tries to create.
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("API Error: 404 " + kRepositoryHooks +
                               "/com.example.hooks:missing/enabled No hook with key com.example.hooks:missing"),
              std::string::npos)
        << r.err;
    // The whole state is searched as text, which finds the address wherever it might appear.
    EXPECT_EQ(workspace().showJson().dump().find("gitcairn_repository_hook.unknown"), std::string::npos);

    // Enabled, but the settings cannot be read: the ID is kept for the next refresh.
    write(repositoryHook("check", kPreCheck, "  settings = { mode = \"strict\" }\n") +
          repositoryHook("guard", kBranchGuard));
    // The answer is valid JSON with status 200, so neither the transport nor the parser fails;
    // only the shape is wrong. It is given once, which leaves later reads of these settings
    // untouched.
    server().addOverride({{"method", "GET"},
                          {"path", kRepositoryHooks + "/" + kBranchGuard + "/settings"},
                          {"status", 200},
                          {"body", "[1]"},
                          {"times", 1}});
    r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("cannot decode the settings of hook " + kBranchGuard + ": expected object, got array"),
              std::string::npos)
        << r.err;
    // The PUT had already taken effect when the read failed. Keeping the ID means that Terraform
    // still knows about a hook that is now switched on.
    EXPECT_EQ(resourceValues("gitcairn_repository_hook.guard")["id"], "PRJ/repo/" + kBranchGuard);
    EXPECT_EQ(serverJson(kRepositoryHooks + "/" + kBranchGuard)["enabled"], true);

    // The repository gone behind Terraform's back: the refresh fails with the 404.
    ASSERT_EQ(server().call("DELETE", "/rest/api/1.0/projects/PRJ/repos/repo").status, 202);
    // A missing repository is reported as an error and not taken as a reason to drop the hook from
    // the state, unlike a group that is gone in the group tests.
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("API Error: 404 " + kRepositoryHooks + "/" + kPreCheck +
                                  "/settings Repository PRJ/repo does not exist."),
              std::string::npos)
        << plan.err;
}

class HookListingsTest : public HooksTest {
protected:
    testsupport::DevServerOptions serverOptions() const override {
        testsupport::DevServerOptions options;
        options.pageSize = 1;
        return options;
    }
};

TEST_F(HookListingsTest, PagedTypeFilteredListings) {
    // The second project has a repository of the same name, which later shows what the ID of a
    // repository listing consists of.
    ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects", R"({"key":"OTHER","name":"Other"})").status, 201);
    ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects/OTHER/repos", R"({"name":"repo"})").status, 201);
    // The hook is enabled on the project directly, without a resource. The settings in the body
    // are what makes it "configured" in the listing, and the project scope is what the repository
    // will inherit.
    ASSERT_EQ(server().call("PUT", kProjectHooks + "/" + kPreCheck + "/enabled", R"({"level":3})").status, 200);
    // The server assigns these numbers, so they are read here and not written into the
    // expectations.
    const long long projectId = serverJson("/rest/api/1.0/projects/PRJ")["id"];
    const long long repositoryId = serverJson("/rest/api/1.0/projects/PRJ/repos/repo")["id"];

    write(R"(
data "gitcairn_project_hooks" "all" {
  project = "PRJ"
}

data "gitcairn_project_hooks" "pre" {
  project = "PRJ"
  type    = "PRE_RECEIVE"
}

data "gitcairn_repository_hooks" "pre" {
  project    = "PRJ"
  repository = "repo"
  type       = "PRE_RECEIVE"
}

data "gitcairn_repository_hooks" "other" {
  project    = "OTHER"
  repository = "repo"
}
)");
    apply();
    // Without a type: the plain path, then "?start=" from each page's nextPageStart.
    for (const std::string& path : {kProjectHooks, kProjectHooks + "?start=1", kProjectHooks + "?start=2"})
        EXPECT_EQ(requestsTo("GET", path).size(), 1u) << path;
    // With a type: "?type=" first, then "&type=" after the start.
    for (const std::string& base : {kProjectHooks, kRepositoryHooks}) {
        // Two of the three hooks are of this type, so there are two pages. The start counts within
        // the filtered list: start=1 is the branch guard, which is third in the full listing.
        EXPECT_EQ(requestsTo("GET", base + "?type=PRE_RECEIVE").size(), 1u) << base;
        EXPECT_EQ(requestsTo("GET", base + "?start=1&type=PRE_RECEIVE").size(), 1u) << base;
    }

    auto all = resourceValues("data.gitcairn_project_hooks.all");
    EXPECT_EQ(all["id"], "PRJ");
    ASSERT_EQ(all["hooks"].size(), 3u) << all.dump();
    EXPECT_EQ(all["hooks"][0], (json{{"key", kPreCheck},
                                     {"name", "Pre-receive check"},
                                     {"type", "PRE_RECEIVE"},
                                     {"description", "Rejects pushes whose commits fail the check."},
                                     {"version", "1.2.0"},
                                     {"scope_types", {"PROJECT", "REPOSITORY"}},  // the server sends them descending
                                     {"enabled", true},
                                     {"configured", true},
                                     {"scope_type", "PROJECT"},
                                     {"scope_resource_id", projectId}}));
    // The order is that of the server, not of the keys: sorted by key, the branch guard would come
    // first. Hooks that are switched off are listed as well.
    EXPECT_EQ(all["hooks"][1]["key"], kPostNotify);
    EXPECT_EQ(all["hooks"][1]["enabled"], false);
    EXPECT_EQ(all["hooks"][2]["key"], kBranchGuard);

    auto pre = resourceValues("data.gitcairn_project_hooks.pre");
    ASSERT_EQ(pre["hooks"].size(), 2u);
    EXPECT_EQ(pre["hooks"][0]["key"], kPreCheck);
    // This entry comes from the second filtered page, so both the type and the start must have
    // been sent together.
    EXPECT_EQ(pre["hooks"][1]["key"], kBranchGuard);

    // The repository inherits the project's pre-check; the branch guard is its own.
    auto repositoryPre = resourceValues("data.gitcairn_repository_hooks.pre");
    EXPECT_EQ(repositoryPre["id"], "repo");
    ASSERT_EQ(repositoryPre["hooks"].size(), 2u);
    // The scope tells where an entry belongs: this one carries the project's number although the
    // listing was requested for the repository.
    EXPECT_EQ(repositoryPre["hooks"][0]["scope_type"], "PROJECT");
    EXPECT_EQ(repositoryPre["hooks"][0]["scope_resource_id"], projectId);
    EXPECT_EQ(repositoryPre["hooks"][1]["scope_type"], "REPOSITORY");
    EXPECT_EQ(repositoryPre["hooks"][1]["scope_resource_id"], repositoryId);
    // The slug alone is the ID, whatever the project.
    EXPECT_EQ(resourceValues("data.gitcairn_repository_hooks.other")["id"], "repo");
    expectCleanPlan();

    // A failed later page fails the whole read.
    server().addOverride({{"method", "GET"},
                          {"path", kProjectHooks + "?start=1&type=PRE_RECEIVE"},
                          {"status", 500},
                          {"body", R"({"errors":[{"message":"listing broke"}]})"}});
    // The first page still answers normally. The read must fail as a whole and not return the
    // hooks it has collected so far.
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("API Error: 500 " + kProjectHooks + "?start=1&type=PRE_RECEIVE listing broke"),
              std::string::npos)
        << plan.err;
    // The override has no "times", so it stays in force until it is cleared here.
    server().clearOverrides();

    // The type is checked at validation, in exact case, before any request.
    write(R"(
data "gitcairn_project_hooks" "pre" {
  project = "PRJ"
  type    = "pre_receive"
}
)");
    // Clearing the record just before validate makes the check for an empty list at the end cover
    // this command alone.
    server().resetRequests();
    auto r = terraform({"validate", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find(R"(expected type to be one of ["PRE_RECEIVE" "POST_RECEIVE"], got pre_receive)"),
              std::string::npos)
        << r.err;
    // The message must also name the data source and its place in main.tf, so that the error
    // belongs to the argument and not to the provider in general.
    EXPECT_NE(flat(r.err).find(R"(with data.gitcairn_project_hooks.pre, on main.tf line)"), std::string::npos)
        << r.err;
    EXPECT_TRUE(server().requests().empty());
}

}  // namespace hooks_test
