// The ephemeral access tokens with the real Terraform CLI against the
// stand-in: a plan and the apply of its saved plan each issue and revoke a
// token of their own, a provider configuration acts with the token in the
// same run, no token value reaches a state or a plan, and a revocation the
// server refuses is a warning naming the token.
#include <gtest/gtest.h>


#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace ephemeral_token_test {

using nlohmann::json;
using testsupport::E2E;
using testsupport::ProcessResult;

const std::string kRepositoryTokens = "/rest/access-tokens/latest/projects/CI/repos/app";
const std::string kUserTokens = "/rest/access-tokens/1.0/users/admin";

// The default provider configuration logs in with the admin's password (from
// an ephemeral variable, kept out of the plan as well); the provider configuration "scoped" has the ephemeral token
// alone (the environment gives no password), so it sends it as a bearer token.
std::string withScopedProvider(const std::string& body) {
    std::string block = E2E::providerBlock();
    block.erase(block.find("provider \"gitcairn\" {}"));
    return block + R"(
variable "admin_password" {
  type      = string
  sensitive = true
  ephemeral = true
}

provider "gitcairn" {
  password = var.admin_password
}
)" + body;
}

struct TokenKind {
    const char* name;
    std::string collection;  // where the tokens are issued
    std::string config;      // the ephemeral resource, the provider "scoped" and what it manages
    std::string managedPath;  // the managed object's creation, made with the token
};

void PrintTo(const TokenKind& k, std::ostream* os) { *os << k.name; }

const TokenKind kKinds[] = {
    {"repository", kRepositoryTokens, R"(
ephemeral "gitcairn_repository_access_token" "ci" {
  project     = "CI"
  repository  = "app"
  name        = "terraform-run"
  permissions = ["REPO_ADMIN"]
}

provider "gitcairn" {
  alias = "scoped"
  token = ephemeral.gitcairn_repository_access_token.ci.token
}

resource "gitcairn_repository_webhook" "w" {
  provider    = gitcairn.scoped
  project     = "CI"
  repository  = "app"
  name        = "deploy"
  webhook_url = "https://deploy.example.com/hook"
  events      = ["repo:refs_changed"]
}
)",
     "/rest/api/1.0/projects/CI/repos/app/webhooks"},
    {"user", kUserTokens, R"(
ephemeral "gitcairn_user_access_token" "run" {
  user        = "admin"
  name        = "terraform-run"
  permissions = ["PROJECT_ADMIN"]
  expiry_days = 2
}

provider "gitcairn" {
  alias = "scoped"
  token = ephemeral.gitcairn_user_access_token.run.token
}

resource "gitcairn_project" "docs" {
  provider = gitcairn.scoped
  key      = "DOCS"
  name     = "Documentation"
}
)",
     "/rest/api/1.0/projects"},
};

class EphemeralTokenTest : public E2E {
protected:
    void SetUp() override {
        E2E::SetUp();
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects", R"({"key":"CI","name":"ci"})").status, 201);
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects/CI/repos", R"({"name":"app"})").status, 201);
        server().resetRequests();
    }

    ProcessResult run(std::vector<std::string> args) {
        return terraform(std::move(args), {{"BITBUCKET_PASSWORD", ""},
                                           {"TF_VAR_admin_password", server().options().adminPassword}});
    }

    // The tokens of the collection that the server still holds.
    size_t tokensLeft(const std::string& collection) {
        return json::parse(server().call("GET", collection).body)["values"].size();
    }

    // One token issued and that same token revoked since the last reset; its ID.
    std::string expectOneTokenIssuedAndRevoked(const std::string& collection) {
        std::vector<json> puts = requestsTo("PUT", collection), deletes;
        for (const auto& r : server().requests())
            if (r["method"] == "DELETE" && r["path"].get<std::string>().starts_with(collection + "/")) deletes.push_back(r);
        EXPECT_EQ(puts.size(), 1u);
        EXPECT_EQ(deletes.size(), 1u);
        EXPECT_EQ(tokensLeft(collection), 0u);
        return deletes.empty() ? "" : deletes[0]["path"].get<std::string>().substr(collection.size() + 1);
    }

    void expectNoSecretIn(const std::string& what, const std::string& text) {
        EXPECT_EQ(workspace().findSecret(text), "") << what;
    }
};

class EphemeralTokenKindTest : public EphemeralTokenTest, public ::testing::WithParamInterface<TokenKind> {};

TEST_P(EphemeralTokenKindTest, EachPhaseIssuesAndRevokesItsOwnTokenThatConfiguresAProvider) {
    const TokenKind& kind = GetParam();
    workspace().write("main.tf", withScopedProvider(kind.config));

    ProcessResult plan = run({"plan", "-no-color", "-out=p.tfplan"});
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_NE(plan.out.find("Opening complete"), std::string::npos) << plan.out;
    const std::string planToken = expectOneTokenIssuedAndRevoked(kind.collection);
    // The expiry asked for: the default of 1 day, or the configured one.
    EXPECT_EQ(requestsTo("PUT", kind.collection)[0]["body"],
              std::string(R"({"expiryDays":)") + (kind.name == std::string("user") ? "2" : "1") +
                  R"(,"name":"terraform-run","permissions":[")" +
                  (kind.name == std::string("user") ? "PROJECT_ADMIN" : "REPO_ADMIN") + "\"]}");

    server().resetRequests();
    ProcessResult applied = run({"apply", "-no-color", "p.tfplan"});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    const std::string applyToken = expectOneTokenIssuedAndRevoked(kind.collection);
    EXPECT_NE(applyToken, planToken);
    // The managed object was created with the token, as a bearer token.
    auto creations = requestsTo("POST", kind.managedPath);
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0]["headers"]["authorization"], "Bearer ********");
    EXPECT_EQ(creations[0]["status"], 201);

    // No token value in any state or plan.
    expectNoSecretIn("state file", workspace().read("terraform.tfstate"));
    ProcessResult shown = run({"show", "-json", "p.tfplan"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    expectNoSecretIn("show -json of the plan", shown.out);
    shown = run({"show", "-json"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    expectNoSecretIn("show -json of the state", shown.out);

    // The next plan opens a token of its own, refreshes with it and plans nothing.
    server().resetRequests();
    plan = run({"plan", "-no-color", "-detailed-exitcode"});
    EXPECT_EQ(plan.exitCode, 0) << plan.out << plan.err;
    expectOneTokenIssuedAndRevoked(kind.collection);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EphemeralTokenKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EphemeralTokenTest, RevocationTheServerRefusesIsAWarningNamingTheToken) {
    workspace().write("main.tf", withScopedProvider(kKinds[0].config));
    // The stand-in numbers tokens from 123456789012: refuse the first one's revocation.
    const std::string firstToken = kRepositoryTokens + "/123456789012";
    server().addOverride({{"method", "DELETE"}, {"path", firstToken}, {"status", 500}, {"body", "{}"}});

    ProcessResult plan = run({"plan", "-no-color"});
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    const std::string output = flat(plan.out + plan.err);
    EXPECT_NE(output.find("Warning: Access token not revoked"), std::string::npos) << output;
    EXPECT_NE(output.find("The access token with ID 123456789012 of repository CI/app could not be revoked"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Revoke it by hand."), std::string::npos) << output;
    EXPECT_EQ(tokensLeft(kRepositoryTokens), 1u);  // still valid on the server
}

TEST_F(EphemeralTokenTest, ATokenRefusedFailsTheRunWithTheServersAnswer) {
    workspace().write("main.tf", withScopedProvider(R"(
ephemeral "gitcairn_repository_access_token" "ci" {
  project     = "CI"
  repository  = "app"
  name        = "terraform-run"
  permissions = ["PROJECT_ADMIN"]
}
)"));
    ProcessResult plan = run({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    const std::string output = flat(plan.err);
    EXPECT_NE(output.find("Error: Unable to issue access token"), std::string::npos) << output;
    EXPECT_NE(output.find("The server refused an access token for repository CI/app"), std::string::npos) << output;
    EXPECT_NE(output.find("is not a permission an access token of this kind can have"), std::string::npos) << output;
}

}  // namespace ephemeral_token_test
