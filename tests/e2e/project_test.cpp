// gitcairn_project with the real Terraform CLI against the stand-in server:
// create, clean second plan, in-place updates, replacement, import, a project
// gone behind Terraform's back, and destroy — checked on Terraform's output,
// its state and the requests the stand-in recorded.
#include <gtest/gtest.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace project_test {

using testsupport::E2E;
using nlohmann::json;

std::string projectConfig(const std::string& body) {
    return E2E::providerBlock() + "resource \"gitcairn_project\" \"p\" {\n" + body + "}\n";
}

class ProjectTest : public E2E {};

TEST_F(ProjectTest, LifecycleFromCreateToDestroy) {
    workspace().write("main.tf", projectConfig(R"(
  key         = "PRJ"
  name        = "Project"
  description = "First"
)"));
    apply();
    auto creates = requestsTo("POST", "/rest/api/1.0/projects");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0]["body"], R"({"name":"Project","key":"PRJ","description":"First","public":false})");
    auto values = resourceValues("gitcairn_project.p");
    EXPECT_EQ(values["id"], "PRJ");
    EXPECT_EQ(values["public"], false);
    expectCleanPlan();

    // In-place updates: name, description, public on, an avatar.
    server().resetRequests();
    workspace().write("main.tf", projectConfig(R"(
  key         = "PRJ"
  name        = "Renamed"
  description = "Second"
  public      = true
  avatar      = "data:image/png;base64,AAAA"
)"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    apply();
    auto puts = requestsTo("PUT", "/rest/api/1.0/projects/PRJ");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"],
              R"({"name":"Renamed","key":"PRJ","description":"Second","public":true,"avatar":"data:image/png;base64,AAAA"})");
    EXPECT_EQ(resourceValues("gitcairn_project.p")["name"], "Renamed");
    expectCleanPlan();

    // Without `public` the project becomes private again: the server's update
    // is partial, so the body must say "public": false.
    server().resetRequests();
    workspace().write("main.tf", projectConfig(R"(
  key         = "PRJ"
  name        = "Renamed"
  description = "Second"
  avatar      = "data:image/png;base64,AAAA"
)"));
    apply();
    puts = requestsTo("PUT", "/rest/api/1.0/projects/PRJ");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"],
              R"({"name":"Renamed","key":"PRJ","description":"Second","public":false,"avatar":"data:image/png;base64,AAAA"})");
    EXPECT_EQ(nlohmann::json::parse(server().call("GET", "/rest/api/1.0/projects/PRJ").body)["public"], false);
    EXPECT_EQ(resourceValues("gitcairn_project.p")["public"], false);
    expectCleanPlan();

    // A new key replaces the project.
    workspace().write("main.tf", projectConfig(R"(
  key  = "NEW"
  name = "Renamed"
)"));
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("# forces replacement"), std::string::npos) << plan.out;

    // Destroy sends DELETE.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", "/rest/api/1.0/projects/PRJ").size(), 1u);
    EXPECT_EQ(server().call("GET", "/rest/api/1.0/projects/PRJ").status, 404);
}

TEST_F(ProjectTest, ImportByKeyThenConfiguredAvatarShowsAsChange) {
    ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects",
                            R"({"key":"IMP","name":"Imported","description":"From outside","public":true})")
                  .status,
              201);
    workspace().write("main.tf", projectConfig(R"(
  key         = "IMP"
  name        = "Imported"
  description = "From outside"
  public      = true
  avatar      = "data:image/png;base64,BBBB"
)"));
    auto imported = terraform({"import", "-no-color", "gitcairn_project.p", "IMP"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    auto values = resourceValues("gitcairn_project.p");
    EXPECT_EQ(values["key"], "IMP");
    EXPECT_EQ(values["name"], "Imported");
    EXPECT_EQ(values["description"], "From outside");
    EXPECT_EQ(values["public"], true);
    EXPECT_TRUE(values["avatar"].is_null() || values["avatar"] == "");

    auto plan = terraform({"plan", "-detailed-exitcode", "-no-color"});
    EXPECT_EQ(plan.exitCode, 2) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("+ avatar"), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("must be replaced"), std::string::npos) << plan.out;
}

TEST_F(ProjectTest, ProjectGoneBehindTerraformsBack) {
    workspace().write("main.tf", projectConfig(R"(
  key  = "GONE"
  name = "Gone"
)"));
    apply();

    // A success answer other than 200 to the existence check drops it from the state.
    server().addOverride({{"method", "GET"}, {"path", "/rest/api/1.0/projects/GONE"}, {"status", 204}, {"body", ""}});
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_NE(plan.out.find("will be created"), std::string::npos) << plan.out;
    server().clearOverrides();

    // Deleted on the server: the refresh fails with the wrapped 404.
    ASSERT_EQ(server().call("DELETE", "/rest/api/1.0/projects/GONE").status, 204);
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(plan.err.find("failed to get project GONE from bitbucket: API Error: 404 /rest/api/1.0/projects/GONE"),
              std::string::npos)
        << plan.err;
}

}  // namespace project_test
