// gitcairn_repository with the real Terraform CLI against the stand-in:
// plain creates, Git LFS, forks, the server's slugs, clone URLs, cleared
// descriptions, import and a repository gone behind Terraform's back.
#include <gtest/gtest.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace repository_test {

using testsupport::E2E;

// config() puts this project ahead of the resources it is given, and repository() refers to its
// key. Terraform therefore creates the project before any repository and destroys it last. PRJ is
// also the project part of the request paths and IDs expected below.
const char* kProject = R"(
resource "gitcairn_project" "p" {
  key  = "PRJ"
  name = "Project"
}
)";

// The result is a complete main.tf, not an addition to one. A resource left out of a later write
// would be planned for destruction, so tests that change one attribute repeat all the others.
std::string config(const std::string& resources) { return E2E::providerBlock() + kProject + resources; }

// The first argument is only the Terraform label; the repository's own name belongs in the body.
// repository("r", "  name = \"app\"\n") gives the address gitcairn_repository.r for a repository
// called app. The body must end with a newline, because the closing brace is appended directly and
// HCL wants each attribute of a multi-line block on its own line.
std::string repository(const std::string& name, const std::string& body) {
    return "resource \"gitcairn_repository\" \"" + name + "\" {\n  project = gitcairn_project.p.key\n" + body + "}\n";
}

// The tests follow one cycle: write main.tf, run Terraform, then compare the recorded requests,
// the values in state and often the server's own answer. A closing clean plan shows that state and
// configuration agree, so the next step starts from a settled position. Where only a later step's
// requests matter, resetRequests() comes before it, since the exact counts would otherwise include
// earlier traffic.
class RepositoryTest : public E2E {};

TEST_F(RepositoryTest, PlainCreateAndGitLfsToggle) {
    // Neither repository sets public, and each leaves out the attribute the other one sets, so the
    // defaults are exercised next to explicit values.
    workspace().write("main.tf", config(repository("plain", "  name = \"plain\"\n  forkable = false\n") +
                                        repository("lfs", "  name = \"lfs\"\n  enable_git_lfs = true\n")));
    apply();
    auto creates = requestsTo("POST", "/rest/api/1.0/projects/PRJ/repos");
    ASSERT_EQ(creates.size(), 2u);
    // The two repositories do not depend on each other, so Terraform may create them in either
    // order. The loop recognises the plain one by the name in its body instead of by position.
    for (const auto& c : creates) {
        std::string body = c["body"];
        EXPECT_NE(body.find(R"("links":{})"), std::string::npos) << body;
        EXPECT_NE(body.find(R"("public":false)"), std::string::npos) << body;
        if (body.find(R"("name":"plain")") != std::string::npos) {
            EXPECT_NE(body.find(R"("forkable":false)"), std::string::npos) << body;
        }
    }
    // Leaving enable_git_lfs unset must not touch the Git LFS endpoint with a PUT, while setting
    // it sends exactly one.
    EXPECT_TRUE(requestsTo("PUT", "/rest/git-lfs/admin/projects/PRJ/repos/plain/enabled").empty());
    EXPECT_EQ(requestsTo("PUT", "/rest/git-lfs/admin/projects/PRJ/repos/lfs/enabled").size(), 1u);
    auto lfs = resourceValues("gitcairn_repository.lfs");
    EXPECT_EQ(lfs["enable_git_lfs"], true);
    EXPECT_EQ(lfs["id"], "PRJ/lfs");
    EXPECT_EQ(resourceValues("gitcairn_repository.plain")["forkable"], false);
    expectCleanPlan();

    // Switching Git LFS off sends DELETE, then the read asks again.
    server().resetRequests();
    workspace().write("main.tf", config(repository("plain", "  name = \"plain\"\n  forkable = false\n") +
                                        repository("lfs", "  name = \"lfs\"\n  enable_git_lfs = false\n")));
    apply();
    std::vector<std::string> lfsCalls;
    // Keeps just the methods, in the order of the recorded requests, so that the order of DELETE
    // and GET can be checked.
    for (const auto& r : server().requests())
        if (r["path"] == "/rest/git-lfs/admin/projects/PRJ/repos/lfs/enabled") lfsCalls.push_back(r["method"]);
    ASSERT_GE(lfsCalls.size(), 2u);
    auto del = std::find(lfsCalls.begin(), lfsCalls.end(), "DELETE");
    ASSERT_NE(del, lfsCalls.end());
    // The search starts at the DELETE, not at the beginning. In GET, DELETE, GET the first GET may
    // come from the refresh before the change and proves nothing; only one after the DELETE shows
    // that the setting was read again.
    EXPECT_NE(std::find(del, lfsCalls.end(), "GET"), lfsCalls.end());
    EXPECT_EQ(resourceValues("gitcairn_repository.lfs")["enable_git_lfs"], false);
    expectCleanPlan();
}

TEST_F(RepositoryTest, PublicRepositoryMadePrivateAgain) {
    workspace().write("main.tf", config(repository("r", "  name = \"open\"\n  public = true\n")));
    apply();
    const std::string path = "/rest/api/1.0/projects/PRJ/repos/open";
    // Asks the server directly, so the result does not rest on what the provider stored in state.
    EXPECT_EQ(nlohmann::json::parse(server().call("GET", path).body)["public"], true);

    // The server's update is partial: without "public": false it would stay public.
    server().resetRequests();
    // The attribute is removed rather than set to false, so the false in the update has to come
    // from the default.
    workspace().write("main.tf", config(repository("r", "  name = \"open\"\n")));
    apply();
    auto puts = requestsTo("PUT", path);
    ASSERT_EQ(puts.size(), 1u);
    // The whole body is compared, which also pins the field order and the values sent for
    // attributes the configuration leaves out: an empty description and forkable as true.
    EXPECT_EQ(puts[0]["body"],
              R"({"name":"open","slug":"open","description":"","forkable":true,"public":false,"links":{}})");
    EXPECT_EQ(nlohmann::json::parse(server().call("GET", path).body)["public"], false);
    EXPECT_EQ(resourceValues("gitcairn_repository.r")["public"], false);
    expectCleanPlan();
}

TEST_F(RepositoryTest, ForkWithGitLfs) {
    // The reference to origin's slug makes Terraform create the origin first; with a literal slug
    // the two could run at once and the fork could find nothing to copy.
    workspace().write("main.tf", config(repository("origin", "  name = \"origin\"\n") +
                                        repository("fork", R"(  name                    = "forked"
  description             = "A fork"
  fork_repository_project = gitcairn_project.p.key
  fork_repository_slug    = gitcairn_repository.origin.slug
  enable_git_lfs          = true
)")));
    apply();
    // A fork is a POST to the origin's own path, and its body carries only the new name and the
    // target project. The description therefore has to follow in the separate PUT checked below.
    auto forks = requestsTo("POST", "/rest/api/1.0/projects/PRJ/repos/origin");
    ASSERT_EQ(forks.size(), 1u);
    EXPECT_EQ(forks[0]["body"], R"({"name":"forked","project":{"key":"PRJ"}})");
    // A fork sends the enabling PUT twice, where a plain create sends it once. The count is exact,
    // so a change to either call shows up here.
    EXPECT_EQ(requestsTo("PUT", "/rest/git-lfs/admin/projects/PRJ/repos/forked/enabled").size(), 2u);
    auto updates = requestsTo("PUT", "/rest/api/1.0/projects/PRJ/repos/forked");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NE(std::string(updates[0]["body"]).find(R"("description":"A fork")"), std::string::npos);
    auto fork = resourceValues("gitcairn_repository.fork");
    EXPECT_EQ(fork["description"], "A fork");
    EXPECT_EQ(fork["fork_repository_slug"], "origin");
    expectCleanPlan();
}

TEST_F(RepositoryTest, OneForkAttributeFailsBeforeAnyRequest) {
    workspace().write("main.tf", config(repository("half", R"(  name                    = "half"
  fork_repository_project = "PRJ"
)")));
    // terraform() hands back the exit code and the output, so a run that is meant to fail can be
    // inspected.
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("both fork_repository_project and fork_repository_slug need to be specified when forking "
                         "an existing repository"),
              std::string::npos)
        << r.err;
    // Only paths containing /repos are ruled out. The project is a separate resource that the
    // repository depends on, so its own requests may already have been sent when the repository
    // fails.
    for (const auto& req : server().requests())
        EXPECT_EQ(std::string(req["path"]).find("/repos"), std::string::npos) << req.dump();
}

// Without a configured slug the server derives one from the name and
// addresses the repository only by it: every later request, the resource ID
// and `slug` use the slug of the create answer.
TEST_F(RepositoryTest, ServerSlugsOfNamesThatAreNotSlugs) {
    // Only the slashed repository takes a variable part, so the second apply below changes one
    // resource and leaves the other three as they were.
    auto repositories = [](const std::string& slashedDescription) {
        return repository("spaced", "  name = \"My Repo\"\n") +
               repository("slashed", "  name = \"team/app\"\n" + slashedDescription) +
               repository("plain", "  name = \"plain\"\n") + repository("fork", R"(  name                    = "My Fork"
  fork_repository_project = gitcairn_project.p.key
  fork_repository_slug    = gitcairn_repository.plain.slug
  enable_git_lfs          = true
)");
    };
    workspace().write("main.tf", config(repositories("")));
    apply();
    struct Expected {
        const char* address;
        const char* slug;
    };
    // Spaces and slashes become hyphens and capitals become lower case: "My Repo" gives my-repo
    // and "team/app" gives team-app. The name "plain" is already a slug and comes through
    // unchanged.
    for (const auto& [address, slug] : {Expected{"gitcairn_repository.spaced", "my-repo"},
                                        Expected{"gitcairn_repository.slashed", "team-app"},
                                        Expected{"gitcairn_repository.plain", "plain"},
                                        Expected{"gitcairn_repository.fork", "my-fork"}}) {
        SCOPED_TRACE(address);
        auto values = resourceValues(address);
        EXPECT_EQ(values["id"], std::string("PRJ/") + slug);
        EXPECT_EQ(values["slug"], slug);
        // The clone URL has the project key in lower case, while the ID keeps it as configured:
        // /scm/prj/my-repo.git beside PRJ/my-repo.
        EXPECT_EQ(values["clone_https"], server().url() + "/scm/prj/" + slug + ".git");
        EXPECT_FALSE(requestsTo("GET", std::string("/rest/api/1.0/projects/PRJ/repos/") + slug).empty());
    }
    // Only the names travel, in the create and fork bodies; no path names them.
    for (const auto& r : server().requests()) {
        std::string path = r["path"];
        // These are the percent-encoded forms, since a space or slash from a name would appear
        // that way within one path segment.
        for (const char* name : {"My%20Repo", "team%2Fapp", "My%20Fork"})
            EXPECT_EQ(path.find(name), std::string::npos) << r.dump();
    }
    auto forks = requestsTo("POST", "/rest/api/1.0/projects/PRJ/repos/plain");
    ASSERT_EQ(forks.size(), 1u);
    EXPECT_EQ(forks[0]["body"], R"({"name":"My Fork","project":{"key":"PRJ"}})");
    EXPECT_EQ(requestsTo("PUT", "/rest/git-lfs/admin/projects/PRJ/repos/my-fork/enabled").size(), 2u);
    auto forkUpdates = requestsTo("PUT", "/rest/api/1.0/projects/PRJ/repos/my-fork");
    ASSERT_EQ(forkUpdates.size(), 1u);
    // The path holds the slug but the body must hold the name; sending my-fork here would rename
    // the repository.
    EXPECT_EQ(nlohmann::json::parse(std::string(forkUpdates[0]["body"]))["name"], "My Fork");
    expectCleanPlan();

    // An update addresses the server's slug.
    server().resetRequests();
    workspace().write("main.tf", config(repositories("  description = \"d\"\n")));
    apply();
    const std::string slashed = "/rest/api/1.0/projects/PRJ/repos/team-app";
    ASSERT_EQ(requestsTo("PUT", slashed).size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(server().call("GET", slashed).body)["description"], "d");
    expectCleanPlan();

    // Destroy, even without a refresh, deletes each repository by its slug.
    server().resetRequests();
    // Without a refresh nothing is read from the server first, so the slugs in the DELETE paths
    // can only come from the stored state.
    auto destroyed = terraform({"destroy", "-auto-approve", "-refresh=false", "-no-color"});
    ASSERT_EQ(destroyed.exitCode, 0) << destroyed.out << destroyed.err;
    for (const char* slug : {"my-repo", "team-app", "plain", "my-fork"}) {
        EXPECT_EQ(requestsTo("DELETE", std::string("/rest/api/1.0/projects/PRJ/repos/") + slug).size(), 1u) << slug;
        EXPECT_EQ(server().call("GET", std::string("/rest/api/1.0/projects/PRJ/repos/") + slug).status, 404) << slug;
    }
}

// A create answer that names no slug leaves the name as the slug.
TEST_F(RepositoryTest, CreateAnswerWithoutASlugKeepsTheName) {
    server().addOverride({{"method", "POST"}, {"path", "/rest/api/1.0/projects/PRJ/repos"}, {"handle", true},
                          {"status", 201}, {"body", R"({"name":"app"})"}, {"times", 1}});
    workspace().write("main.tf", config(repository("r", "  name = \"app\"\n")));
    apply();
    auto values = resourceValues("gitcairn_repository.r");
    EXPECT_EQ(values["id"], "PRJ/app");
    EXPECT_EQ(values["slug"], "app");
    expectCleanPlan();
}

TEST_F(RepositoryTest, ConfiguredSlugWithSlashIsRefusedAtValidation) {
    // With this slug the ID would be PRJ/team/app, which has three parts and could not be split
    // back into a project and a slug.
    workspace().write("main.tf", config(repository("r", "  name = \"app\"\n  slug = \"team/app\"\n")));
    auto r = terraform({"plan", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    const std::string refusal =
        R"(expected slug to contain no "/" (the ID joins project and slug with "/"), got team/app)";
    EXPECT_NE(flat(r.err).find(refusal), std::string::npos) << r.err;
    EXPECT_NE(flat(r.err).find(R"(slug = "team/app")"), std::string::npos) << r.err;  // the attribute's line
    EXPECT_TRUE(requestsTo("POST", "/rest/api/1.0/projects/PRJ/repos").empty());
}

// The server's update is partial: an emptied or removed description is
// written as "" in the update bodies of projects and repositories, or it
// would stay on the server and show as a change on every plan.
TEST_F(RepositoryTest, DescriptionsOfProjectsAndRepositoriesAreCleared) {
    // Both resources get the same description line. config() cannot be used here because its
    // project block is fixed and has no description.
    auto write = [&](const std::string& description) {
        workspace().write("main.tf", E2E::providerBlock() + "resource \"gitcairn_project\" \"p\" {\n  key  = \"PRJ\"\n"
                                     "  name = \"Project\"\n" + description + "}\n" +
                                     repository("r", "  name = \"app\"\n" + description));
    };
    const std::string project = "/rest/api/1.0/projects/PRJ", repo = "/rest/api/1.0/projects/PRJ/repos/app";
    auto onServer = [&](const std::string& path) {
        // A missing description reads as "", so the check accepts a server that drops the field as
        // well as one that stores it empty.
        return nlohmann::json::parse(server().call("GET", path).body).value("description", "");
    };
    write("  description = \"Set\"\n");
    apply();
    EXPECT_EQ(onServer(project), "Set");
    EXPECT_EQ(onServer(repo), "Set");

    // Removed, then written as "" after a change behind Terraform's back.
    for (const char* step : {"removed", "emptied"}) {
        SCOPED_TRACE(step);
        // After the first round the description is already empty on both sides, so writing ""
        // would change nothing and send no PUT. Setting "Outside" directly on the server gives the
        // second round something to clear.
        if (std::string(step) == "emptied") {
            ASSERT_EQ(server().call("PUT", project, R"({"description":"Outside"})").status, 200);
            ASSERT_EQ(server().call("PUT", repo, R"({"description":"Outside"})").status, 200);
        }
        server().resetRequests();
        write(std::string(step) == "removed" ? "" : "  description = \"\"\n");
        apply();
        for (const auto& path : {project, repo}) {
            auto puts = requestsTo("PUT", path);
            ASSERT_EQ(puts.size(), 1u) << path;
            EXPECT_NE(std::string(puts[0]["body"]).find(R"("description":"")"), std::string::npos) << puts[0].dump();
            EXPECT_EQ(onServer(path), "") << path;
        }
        expectCleanPlan();
    }
    // Creates still leave an empty description out.
    for (const auto& r : server().requests())
        if (r["method"] == "POST") {
            EXPECT_EQ(std::string(r["body"]).find("description"), std::string::npos) << r.dump();
        }
}

TEST_F(RepositoryTest, ImportAndMalformedIds) {
    workspace().write("main.tf", config(repository("r", "  name = \"My Repo\"\n  description = \"d\"\n")));
    apply();
    // The repository stays on the server and its block stays in main.tf; only the state forgets
    // it. Import needs all three, as it fills an address that is configured but not yet managed.
    ASSERT_EQ(terraform({"state", "rm", "gitcairn_repository.r"}).exitCode, 0);

    // One ID has too few parts and the other too many; exactly two are accepted.
    for (const char* bad : {"PRJ", "PRJ/a/b"}) {
        auto r = terraform({"import", "-no-color", "gitcairn_repository.r", bad});
        EXPECT_NE(r.exitCode, 0) << bad;
        EXPECT_NE(r.err.find("incorrect ID format, should match `project/slug`"), std::string::npos) << r.err;
    }
    // The ID takes the slug, not the name. "My Repo" cannot be derived from my-repo, so the name
    // checked below must have been read from the server.
    auto imported = terraform({"import", "-no-color", "gitcairn_repository.r", "PRJ/my-repo"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    auto values = resourceValues("gitcairn_repository.r");
    EXPECT_EQ(values["id"], "PRJ/my-repo");
    EXPECT_EQ(values["project"], "PRJ");
    EXPECT_EQ(values["name"], "My Repo");
    EXPECT_EQ(values["slug"], "my-repo");
    EXPECT_EQ(values["description"], "d");
    expectCleanPlan();

    // Deleted behind Terraform's back: the refresh fails with the wrapped 404.
    ASSERT_GE(server().call("DELETE", "/rest/api/1.0/projects/PRJ/repos/my-repo").status, 200);
    // A plan refreshes first, so it meets the missing repository and stops with an error instead
    // of offering to create it again.
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(plan.err.find("failed to get repository PRJ/my-repo from bitbucket: API Error: 404 "
                            "/rest/api/1.0/projects/PRJ/repos/my-repo"),
              std::string::npos)
        << plan.err;
}

}  // namespace repository_test
