// gitcairn_repository_deploy_key with the real Terraform CLI against the
// stand-in: the request body with and without an expiry, replacement on every
// change, a key changed or deleted behind Terraform's back, import refused,
// an answer that lacks fields, bad permissions, destroy.
#include <gtest/gtest.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace deploy_key_test {

using nlohmann::json;
using testsupport::E2E;

const std::string kKeys = "/rest/keys/latest/projects/PRJ/repos/repo/ssh";
const std::string kAddress = "gitcairn_repository_deploy_key.ci";
const std::string kKeyText = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDeployKeyForTheGitcairnTests ci@build";

std::string keyConfig(const std::string& extra, const std::string& permission = "REPO_READ") {
    return E2E::providerBlock() + R"(resource "gitcairn_repository_deploy_key" "ci" {
  project    = "PRJ"
  repository = "repo"
  key        = ")" + kKeyText + R"("
  label      = "ci"
  permission = ")" + permission + "\"\n" + extra + "}\n";
}

class DeployKeyTest : public E2E {
protected:
    void SetUp() override {
        E2E::SetUp();
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects", R"({"key":"PRJ","name":"Project"})").status, 201);
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects/PRJ/repos", R"({"name":"repo"})").status, 201);
    }
};

TEST_F(DeployKeyTest, LifecycleFromCreateToDestroy) {
    workspace().write("main.tf", keyConfig(""));
    apply();
    auto posts = requestsTo("POST", kKeys);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], R"({"key":{"label":"ci","text":")" + kKeyText + R"("},"permission":"REPO_READ"})");
    // The answer is stored as it comes: no read after create.
    EXPECT_TRUE(requestsTo("GET", kKeys + "/1").empty());
    auto values = resourceValues(kAddress);
    EXPECT_EQ(values["id"], "1");
    EXPECT_EQ(values["expiry_days"], 0);
    EXPECT_EQ(values["key"], kKeyText);
    // The server's creation date, in milliseconds, lies beyond 32 bits.
    EXPECT_GT(json::parse(server().call("GET", kKeys + "/1").body)["key"]["createdDate"].get<long long>(),
              4'294'967'296LL);
    expectCleanPlan();
    // An expiry of 0 is the same as none.
    workspace().write("main.tf", keyConfig("  expiry_days = 0\n"));
    expectCleanPlan();

    // Every change replaces the key; 30 days are sent inside "key".
    server().resetRequests();
    workspace().write("main.tf", keyConfig("  expiry_days = 30\n"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    apply();
    EXPECT_EQ(requestsTo("DELETE", kKeys + "/1").size(), 1u);
    posts = requestsTo("POST", kKeys);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"],
              R"({"key":{"label":"ci","text":")" + kKeyText + R"(","expiryDays":30},"permission":"REPO_READ"})");
    values = resourceValues(kAddress);
    EXPECT_EQ(values["id"], "2");
    EXPECT_EQ(values["expiry_days"], 30);
    expectCleanPlan();

    // Another permission given on the server: the plan replaces the key.
    ASSERT_EQ(server().call("PUT", kKeys + "/2/permission/REPO_WRITE").status, 200);
    plan = terraform({"plan", "-detailed-exitcode", "-no-color"});
    EXPECT_EQ(plan.exitCode, 2) << plan.out << plan.err;
    EXPECT_NE(plan.out.find(R"(~ permission  = "REPO_WRITE" -> "REPO_READ" # forces replacement)"), std::string::npos)
        << plan.out;

    // Destroy removes the key by its id.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", kKeys + "/2").size(), 1u);
    EXPECT_EQ(server().call("GET", kKeys + "/2").status, 404);
}

TEST_F(DeployKeyTest, AnswerWithEmptyFieldsFailsButKeepsTheKey) {
    const std::string answer =
        R"({"key":{"id":7,"expiryDays":0,"createdDate":1700000000000,"label":"","text":")" + kKeyText +
        R"("},"permission":"REPO_READ","repository":{"slug":"","project":{"key":"PRJ"}}})";
    server().addOverride({{"method", "POST"}, {"path", kKeys}, {"status", 201}, {"body", answer}});
    workspace().write("main.tf", keyConfig(""));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    auto label = r.err.find("label is nil in " + answer);
    auto slug = r.err.find("repository is nil in " + answer);
    ASSERT_NE(label, std::string::npos) << r.err;
    ASSERT_NE(slug, std::string::npos) << r.err;
    EXPECT_LT(label, slug);
    EXPECT_EQ(r.err.find("permission is nil"), std::string::npos) << r.err;
    // The ID is kept, so the key the server created is not lost.
    auto state = workspace().showJson();
    const auto& resources = state["values"]["root_module"]["resources"];
    ASSERT_EQ(resources.size(), 1u) << state.dump();
    EXPECT_EQ(resources[0]["values"]["id"], "7");
    EXPECT_EQ(resources[0]["values"]["project"], "PRJ");
    EXPECT_EQ(resources[0]["tainted"], true);
}

TEST_F(DeployKeyTest, KeyGoneBehindTerraformsBackNoImportAndBadPermissions) {
    workspace().write("main.tf", keyConfig(""));
    apply();
    ASSERT_EQ(server().call("DELETE", kKeys + "/1").status, 204);
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("API Error: 404 " + kKeys + "/1 No SSH access key with ID 1"), std::string::npos)
        << plan.err;
    ASSERT_EQ(terraform({"state", "rm", kAddress}).exitCode, 0);

    // No import, even of a key that exists.
    ASSERT_EQ(server().call("POST", kKeys, json{{"key", {{"text", kKeyText}, {"label", "ci"}}},
                                                {"permission", "REPO_READ"}}.dump())
                  .status,
              201);
    auto imported = terraform({"import", "-no-color", kAddress, "2"});
    EXPECT_NE(imported.exitCode, 0);
    EXPECT_NE(flat(imported.err).find("resource gitcairn_repository_deploy_key doesn't support import"),
              std::string::npos)
        << imported.err;
    EXPECT_EQ(terraform({"state", "list"}).out, "");

    // Checked at validation: the exact spelling.
    server().resetRequests();
    workspace().write("main.tf", keyConfig("", "repo_read"));
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    const std::string invalid =
        R"(expected permission to be one of ["REPO_READ" "REPO_WRITE" "REPO_ADMIN"], got repo_read)";
    EXPECT_NE(flat(plan.err).find(invalid), std::string::npos)
        << plan.err;
    EXPECT_TRUE(requestsTo("POST", kKeys).empty());

    // Refused by the server: its error text, nothing stored.
    workspace().write("main.tf", keyConfig("", "REPO_ADMIN"));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    const std::string refused = R"( An access key may be granted REPO_READ or REPO_WRITE, not "REPO_ADMIN".)";
    EXPECT_NE(flat(r.err).find("API Error: 400 " + kKeys + refused), std::string::npos)
        << r.err;
    EXPECT_EQ(terraform({"state", "list"}).out, "");
}

}  // namespace deploy_key_test
