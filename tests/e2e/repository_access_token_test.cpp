// gitcairn_repository_access_token, the resource of the attribute-based
// provider, with the real Terraform CLI against the stand-in: create with the
// fixed lifetime, clean second plan, renames and new permissions that keep the
// token, a token changed or revoked behind Terraform's back, create answers
// that cannot be taken, the answers to delete, the refused read-only
// attribute and the refused import. No run may show a provider fault, and no
// issued token value may reach Terraform's output or its trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace repository_access_token_test {

using testsupport::E2E;
using testsupport::ProcessResult;
using nlohmann::json;

const char* const kAddress = "gitcairn_repository_access_token.t";
const char* const kCollection = "/rest/access-tokens/latest/projects/PRJ/repos/repo";

std::string tokenPath(const std::string& id) { return std::string(kCollection) + "/" + id; }

// A token of the repository PRJ/repo, which the test seeds on the stand-in.
std::string tokenConfig(const std::string& name, const std::string& permissions, const std::string& extra = "",
                        const std::string& repository = "repo") {
    return E2E::providerBlock() + "resource \"gitcairn_repository_access_token\" \"t\" {\n  project     = \"PRJ\"\n" +
           "  repository  = \"" + repository + "\"\n  name        = \"" + name + "\"\n  permissions = " + permissions +
           "\n" + extra + "}\n";
}

// A token of a repository that the same configuration creates.
std::string withRepository(const std::string& name, const std::string& permissions) {
    return E2E::providerBlock() + R"(
resource "gitcairn_project" "p" {
  key  = "PRJ"
  name = "Project"
}

resource "gitcairn_repository" "r" {
  project = gitcairn_project.p.key
  name    = "repo"
}

resource "gitcairn_repository_access_token" "t" {
  project     = gitcairn_project.p.key
  repository  = gitcairn_repository.r.slug
  name        = ")" + name + R"("
  permissions = )" + permissions + R"(
}
)";
}

class RepositoryAccessTokenTest : public E2E {
protected:
    // The attribute-based provider never sets the legacy flag: Terraform
    // tolerates nothing for its resource, which every trace shows.
    void TearDown() override {
        for (const auto& entry : std::filesystem::directory_iterator(workspace().path())) {
            if (entry.path().filename().string().rfind("trace-", 0) != 0) continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                if (line.find("tolerating it") != std::string::npos && line.find(kAddress) != std::string::npos)
                    ADD_FAILURE() << entry.path() << ": " << line;
        }
        E2E::TearDown();
    }
    void seedRepository(const std::string& slug = "repo") {
        if (server().call("GET", "/rest/api/1.0/projects/PRJ").status == 404) {
            ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects", R"({"key":"PRJ","name":"Project"})").status,
                      201);
        }
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects/PRJ/repos", json{{"name", slug}}.dump()).status, 201);
    }
    // A Terraform run whose output must not show a provider fault.
    ProcessResult run(std::vector<std::string> args) {
        auto r = terraform(std::move(args));
        for (const char* fault : {"Provider produced inconsistent result", "invalid result object",
                                  "Provider produced invalid plan"})
            EXPECT_EQ((r.out + r.err).find(fault), std::string::npos) << r.out << r.err;
        return r;
    }
    ProcessResult applied() {
        auto r = run({"apply", "-auto-approve", "-no-color"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r;
    }
    ProcessResult failed(std::vector<std::string> args) {
        auto r = run(std::move(args));
        EXPECT_NE(r.exitCode, 0) << r.out << r.err;
        return r;
    }
    // The issued token of the state, registered as a secret (which also
    // searches the traces of the runs so far) and checked against the output
    // of the run that received it.
    std::string issuedToken(const ProcessResult& run) {
        std::string token = resourceValues(kAddress)["token"].get<std::string>();
        EXPECT_FALSE(token.empty());
        registerSecret(token);
        EXPECT_EQ(workspace().findSecret(run.out + run.err), "");
        return token;
    }
    std::string stateList() { return run({"state", "list"}).out; }
    // Terraform prints a diagnostic's summary, the configuration it concerns,
    // then its detail.
    static void expectDiagnostic(const ProcessResult& r, const std::string& summary, const std::string& detail) {
        std::string text = flat(r.err);
        EXPECT_NE(text.find("Error: " + summary), std::string::npos) << r.err;
        EXPECT_NE(text.find(flat(detail)), std::string::npos) << r.err;
    }
};

TEST_F(RepositoryAccessTokenTest, LifecycleFromCreateToDestroy) {
    // The project and repository come from the same configuration: their
    // references are still unknown when the token is planned.
    workspace().write("main.tf", withRepository("deploy", R"(["REPO_WRITE", "REPO_READ"])"));
    auto created = applied();
    auto puts = requestsTo("PUT", kCollection);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], R"({"expiryDays":1095,"name":"deploy","permissions":["REPO_READ","REPO_WRITE"]})");
    EXPECT_EQ(puts[0]["headers"]["content-type"], "application/json");
    auto values = resourceValues(kAddress);
    const std::string id = values["id"];
    const std::string token = issuedToken(created);
    json record = json::parse(server().call("GET", tokenPath(id)).body);
    EXPECT_EQ(values["created_date"], record["createdDate"]);
    EXPECT_EQ(record["expiryDays"], 1095);
    EXPECT_EQ(values["expire_in"], 1095);
    EXPECT_EQ(values["name"], "deploy");
    EXPECT_EQ(values["permissions"], json({"REPO_READ", "REPO_WRITE"}));
    expectCleanPlan();

    // A rename: one POST to the token's own path; id and token stay.
    server().resetRequests();
    workspace().write("main.tf", withRepository("deploy-2", R"(["REPO_WRITE", "REPO_READ"])"));
    auto plan = run({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    applied();
    auto posts = requestsTo("POST", tokenPath(id));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], R"({"expiryDays":1095,"name":"deploy-2","permissions":["REPO_READ","REPO_WRITE"]})");
    EXPECT_TRUE(requestsTo("PUT", kCollection).empty());
    values = resourceValues(kAddress);
    EXPECT_EQ(values["id"], id);
    EXPECT_EQ(values["token"], token);
    EXPECT_EQ(values["name"], "deploy-2");
    EXPECT_EQ(values["created_date"], record["createdDate"]);
    expectCleanPlan();

    // Fewer permissions, likewise in place. The plan says what the apply
    // does: the token and its creation time stay as they are.
    server().resetRequests();
    workspace().write("main.tf", withRepository("deploy-2", R"(["REPO_READ"])"));
    plan = run({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("permissions"), std::string::npos) << plan.out;
    for (const char* unchanged : {"known after apply", "~ token", "created_date"})
        EXPECT_EQ(plan.out.find(unchanged), std::string::npos) << unchanged << "\n" << plan.out;
    applied();
    posts = requestsTo("POST", tokenPath(id));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], R"({"expiryDays":1095,"name":"deploy-2","permissions":["REPO_READ"]})");
    EXPECT_EQ(json::parse(server().call("GET", tokenPath(id)).body)["permissions"], json({"REPO_READ"}));
    values = resourceValues(kAddress);
    EXPECT_EQ(values["token"], token);
    EXPECT_EQ(values["created_date"], record["createdDate"]);
    expectCleanPlan();

    // Renamed on the server: the refresh notices, the plan puts the name back.
    ASSERT_EQ(server().call("POST", tokenPath(id), R"({"name":"outside"})").status, 200);
    plan = run({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("\"outside\" -> \"deploy-2\""), std::string::npos) << plan.out;
    applied();
    EXPECT_EQ(json::parse(server().call("GET", tokenPath(id)).body)["name"], "deploy-2");
    expectCleanPlan();

    // Destroy: DELETE answered 204.
    server().resetRequests();
    auto destroy = run({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", tokenPath(id)).size(), 1u);
    EXPECT_EQ(server().call("GET", tokenPath(id)).status, 404);
    EXPECT_EQ(stateList(), "");
}

TEST_F(RepositoryAccessTokenTest, ExpireInIsReadOnly) {
    seedRepository();
    workspace().write("main.tf", tokenConfig("deploy", R"(["REPO_READ"])", "  expire_in   = 30\n"));
    for (const char* command : {"validate", "plan"}) {
        SCOPED_TRACE(command);
        auto r = failed({command, "-no-color"});
        expectDiagnostic(r, "Invalid Configuration for Read-Only Attribute",
                         "Cannot set a value for expire_in: the provider has marked this attribute as read-only. "
                         "Remove the configuration line setting the value.");
        EXPECT_NE(flat(r.err).find("expire_in = 30"), std::string::npos) << r.err;  // the configuration line
    }
    for (const auto& r : server().requests())
        EXPECT_EQ(std::string(r["path"]).find("/rest/access-tokens/"), std::string::npos) << r.dump();
}

TEST_F(RepositoryAccessTokenTest, CreateAnswersThatCannotBeTaken) {
    seedRepository();
    workspace().write("main.tf", tokenConfig("deploy", R"(["REPO_READ"])"));

    // Not JSON: the body is quoted, nothing is recorded.
    server().addOverride({{"method", "PUT"}, {"path", kCollection}, {"body", "<html>Service Unavailable</html>"},
                          {"contentType", "text/html"}, {"times", 1}});
    auto r = failed({"apply", "-auto-approve", "-no-color"});
    expectDiagnostic(r, "Error reading response",
                     "Failed to read response <html>Service Unavailable</html>. Is it valid Json?, the answer is not "
                     "valid JSON");
    EXPECT_EQ(stateList(), "");

    // JSON that does not decode, with a token in it: quoted with the token
    // masked; the id it names is recorded, tainted.
    const std::string leaked = "leaked-token-value-1234";
    registerSecret(leaked);
    server().addOverride(
        {{"method", "PUT"},
         {"path", kCollection},
         {"body", json{{"id", "555"}, {"name", "deploy"}, {"token", leaked}, {"createdDate", "yesterday"}}.dump()},
         {"times", 1}});
    r = failed({"apply", "-auto-approve", "-no-color"});
    expectDiagnostic(r, "Error reading response",
                     R"(Failed to read response {"createdDate":"yesterday","id":"555","name":"deploy",)"
                     R"("token":"********"}. )"
                     R"(Is it valid Json?, cannot decode "createdDate": expected integer, got string)");
    EXPECT_EQ(resourceValues(kAddress)["id"], "555");
    ASSERT_EQ(run({"state", "rm", kAddress}).exitCode, 0);

    // 201 instead of 200: refused, although the server issued the token; the
    // token is recorded, tainted, and the next apply replaces it.
    auto issued =
        server().call("PUT", kCollection, R"({"expiryDays":1095,"name":"deploy","permissions":["REPO_READ"]})");
    ASSERT_EQ(issued.status, 200) << issued.body;
    json record = json::parse(issued.body);
    registerSecret(record["token"]);
    const std::string firstId = record["id"];
    server().addOverride(
        {{"method", "PUT"}, {"path", kCollection}, {"status", 201}, {"body", issued.body}, {"times", 1}});
    r = failed({"apply", "-auto-approve", "-no-color"});
    expectDiagnostic(r, "http error", "Response Status: 201");
    EXPECT_EQ(resourceValues(kAddress)["id"], firstId);
    auto plan = run({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("is tainted, so must be replaced"), std::string::npos) << plan.out;
    server().resetRequests();
    auto replaced = applied();
    EXPECT_EQ(requestsTo("DELETE", tokenPath(firstId)).size(), 1u);
    EXPECT_EQ(server().call("GET", tokenPath(firstId)).status, 404);
    EXPECT_NE(resourceValues(kAddress)["id"], firstId);
    issuedToken(replaced);
    expectCleanPlan();
}

TEST_F(RepositoryAccessTokenTest, DeleteNeeds204) {
    seedRepository();
    workspace().write("main.tf", tokenConfig("deploy", R"(["REPO_READ"])"));
    issuedToken(applied());
    const std::string id = resourceValues(kAddress)["id"];

    server().addOverride({{"method", "DELETE"}, {"path", tokenPath(id)}, {"status", 200}, {"body", ""}, {"times", 1}});
    auto r = failed({"destroy", "-auto-approve", "-no-color"});
    expectDiagnostic(r, "Unable to Delete Resource",
                     "An unexpected statusCode occurred while deleting the resource. Please report this issue to the "
                     "provider developers.\n\nStatus: 200 OK");
    EXPECT_EQ(stateList(), std::string(kAddress) + "\n");

    json refusal = {{"errors",
                     {{{"context", nullptr},
                       {"message", "You are not permitted to revoke this token."},
                       {"exceptionName", "com.atlassian.bitbucket.AuthorisationException"}}}}};
    server().addOverride(
        {{"method", "DELETE"}, {"path", tokenPath(id)}, {"status", 403}, {"body", refusal.dump()}, {"times", 1}});
    r = failed({"destroy", "-auto-approve", "-no-color"});
    expectDiagnostic(r, "Unable to Delete Resource",
                     "An unexpected error occurred while deleting the resource. Please report this issue to the "
                     "provider developers.\n\nError: API Error: 403 " +
                         tokenPath(id) + " You are not permitted to revoke this token.");
    EXPECT_EQ(stateList(), std::string(kAddress) + "\n");

    auto destroy = run({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(server().call("GET", tokenPath(id)).status, 404);
}

TEST_F(RepositoryAccessTokenTest, OtherRepositoryRevokedTokenAndRefusedImport) {
    seedRepository();
    seedRepository("other");
    workspace().write("main.tf", tokenConfig("deploy", R"(["REPO_READ"])"));
    const std::string token = issuedToken(applied());
    const std::string id = resourceValues(kAddress)["id"];

    // Another repository is an update in place, sent to the token's path
    // there; the server does not know the token in that repository, and the
    // state keeps the token as it was.
    workspace().write("main.tf", tokenConfig("deploy", R"(["REPO_READ"])", "", "other"));
    auto plan = run({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    auto r = failed({"apply", "-auto-approve", "-no-color"});
    expectDiagnostic(r, "http error",
                     "API Error: 404 /rest/access-tokens/latest/projects/PRJ/repos/other/" + id +
                         " No access token with ID " + id + " exists.");
    auto values = resourceValues(kAddress);
    EXPECT_EQ(values["repository"], "repo");
    EXPECT_EQ(values["token"], token);
    workspace().write("main.tf", tokenConfig("deploy", R"(["REPO_READ"])"));
    expectCleanPlan();

    // Revoked on the server: the refresh fails with the server's 404 and the state stays.
    ASSERT_EQ(server().call("DELETE", tokenPath(id)).status, 204);
    r = failed({"plan", "-no-color"});
    expectDiagnostic(r, "http error",
                     "API Error: 404 " + tokenPath(id) + " No access token with ID " + id + " exists.");
    EXPECT_EQ(resourceValues(kAddress)["id"], id);

    // The resource cannot be imported.
    ASSERT_EQ(run({"state", "rm", kAddress}).exitCode, 0);
    r = failed({"import", "-no-color", kAddress, id});
    expectDiagnostic(r, "Resource Import Not Implemented",
                     "This resource does not support import. Please contact the provider developer for additional "
                     "information.");
    EXPECT_EQ(stateList(), "");
}

}  // namespace repository_access_token_test
