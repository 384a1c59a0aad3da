// gitcairn_user_access_token with the real Terraform CLI against the stand-in:
// create, clean second plan, in-place updates that keep the token, a new
// user that replaces it, import by "user/id" and by a plain ID, tokens
// changed or revoked behind Terraform's back, refusals and destroy. Issued
// token values are registered as secrets: none may reach Terraform's output
// or its trace.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace user_access_token_test {

using testsupport::E2E;
using testsupport::ProcessResult;
using nlohmann::json;

const char* const kZeroTime = "0001-01-01 00:00:00 +0000 UTC";

std::string tokenConfig(const std::string& user, const std::string& name, const std::string& permissions) {
    return E2E::providerBlock() + "resource \"gitcairn_user_access_token\" \"t\" {\n  user        = \"" + user +
           "\"\n  name        = \"" + name + "\"\n  permissions = " + permissions + "\n}\n";
}

std::string tokenPath(const std::string& user, const std::string& id) {
    return "/rest/access-tokens/1.0/users/" + user + "/" + id;
}

// The time text of a count of milliseconds, in UTC.
std::string utcText(long long millis) {
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000 UTC", &utc);
    return text;
}

class UserAccessTokenTest : public E2E {
protected:
    // The server issues tokens only for users it knows.
    void SetUp() override {
        E2E::SetUp();
        for (const char* name : {"alice", "bob"}) {
            auto r = server().call("POST", std::string("/rest/api/1.0/admin/users?name=") + name +
                                               "&password=seeded-pw-1&displayName=" + name + "&emailAddress=" + name +
                                               "%40example.com");
            ASSERT_EQ(r.status, 204) << r.body;
        }
    }

    // A Terraform run whose output must not show a provider fault.
    ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        auto r = terraform(std::move(args), std::move(env));
        for (const char* fault : {"Provider produced inconsistent result", "invalid result object"})
            EXPECT_EQ((r.out + r.err).find(fault), std::string::npos) << r.out << r.err;
        return r;
    }
    ProcessResult applied(std::map<std::string, std::string> env = {}) {
        auto r = run({"apply", "-auto-approve", "-no-color"}, std::move(env));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r;
    }
    // The issued token of the state, registered as a secret (which also
    // searches the traces of the runs so far) and checked against the
    // output of the run that received it.
    std::string issuedToken(const ProcessResult& run) {
        std::string token = resourceValues("gitcairn_user_access_token.t")["access_token"].get<std::string>();
        EXPECT_FALSE(token.empty());
        registerSecret(token);
        EXPECT_EQ(workspace().findSecret(run.out + run.err), "");
        return token;
    }
    json serverToken(const std::string& user, const std::string& id) {
        return json::parse(server().call("GET", tokenPath(user, id)).body);
    }
};

TEST_F(UserAccessTokenTest, LifecycleFromCreateToDestroy) {
    workspace().write("main.tf", tokenConfig("alice", "ci", R"(["REPO_READ", "PROJECT_READ"])"));
    auto created = applied({{"TZ", "UTC"}});
    auto puts = requestsTo("PUT", "/rest/access-tokens/1.0/users/alice");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], R"({"name":"ci","permissions":["REPO_READ","PROJECT_READ"]})");
    EXPECT_EQ(puts[0]["headers"]["content-type"], "application/json");

    auto values = resourceValues("gitcairn_user_access_token.t");
    const std::string id = values["id"];
    const std::string token = issuedToken(created);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{12}"))) << id;
    EXPECT_EQ(values["user"], "alice");
    EXPECT_EQ(values["name"], "ci");
    EXPECT_EQ(values["permissions"], json({"REPO_READ", "PROJECT_READ"}));
    // The dates come from the read that follows the creation; the token was never used.
    EXPECT_GE(requestsTo("GET", tokenPath("alice", id)).size(), 1u);
    EXPECT_EQ(values["created_date"], utcText(serverToken("alice", id)["createdDate"].get<long long>()));
    EXPECT_EQ(values["last_authenticated"], kZeroTime);
    expectCleanPlan();

    // New permissions and a new name: one POST with the full list, the token kept.
    server().resetRequests();
    workspace().write("main.tf", tokenConfig("alice", "ci-2", R"(["REPO_WRITE", "PROJECT_READ"])"));
    auto plan = run({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    applied();
    auto posts = requestsTo("POST", tokenPath("alice", id));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], R"({"name":"ci-2","permissions":["REPO_WRITE","PROJECT_READ"]})");
    EXPECT_TRUE(requestsTo("PUT", "/rest/access-tokens/1.0/users/alice").empty());
    values = resourceValues("gitcairn_user_access_token.t");
    EXPECT_EQ(values["id"], id);
    EXPECT_EQ(values["access_token"], token);
    EXPECT_EQ(values["name"], "ci-2");
    EXPECT_EQ(serverToken("alice", id)["permissions"], json({"REPO_WRITE", "PROJECT_READ"}));
    expectCleanPlan();

    // Another user: the token is revoked and a new one issued for that user.
    server().resetRequests();
    workspace().write("main.tf", tokenConfig("bob", "ci-2", R"(["REPO_WRITE", "PROJECT_READ"])"));
    plan = run({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("# forces replacement"), std::string::npos) << plan.out;
    auto replaced = applied();
    EXPECT_EQ(requestsTo("DELETE", tokenPath("alice", id)).size(), 1u);
    EXPECT_EQ(requestsTo("PUT", "/rest/access-tokens/1.0/users/bob").size(), 1u);
    EXPECT_EQ(server().call("GET", tokenPath("alice", id)).status, 404);
    values = resourceValues("gitcairn_user_access_token.t");
    const std::string bobId = values["id"];
    EXPECT_NE(bobId, id);
    EXPECT_NE(issuedToken(replaced), token);
    EXPECT_EQ(values["user"], "bob");
    expectCleanPlan();

    server().resetRequests();
    auto destroy = run({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", tokenPath("bob", bobId)).size(), 1u);
    EXPECT_EQ(server().call("GET", tokenPath("bob", bobId)).status, 404);
}

TEST_F(UserAccessTokenTest, LastAuthenticatedAbsentNullOrSet) {
    workspace().write("main.tf", tokenConfig("alice", "ci", R"(["REPO_READ"])"));
    issuedToken(applied());
    const std::string id = resourceValues("gitcairn_user_access_token.t")["id"];
    json record = serverToken("alice", id);
    ASSERT_FALSE(record.contains("lastAuthenticated"));  // never used: the server leaves it out

    struct Case {
        json lastAuthenticated;
        const char* want;
    };
    for (const auto& c : std::vector<Case>{{nullptr, kZeroTime}, {1700000000000LL, "2023-11-14 22:13:20 +0000 UTC"}}) {
        SCOPED_TRACE(c.lastAuthenticated.dump());
        json answer = record;
        answer["lastAuthenticated"] = c.lastAuthenticated;
        server().clearOverrides();
        server().addOverride({{"method", "GET"}, {"path", tokenPath("alice", id)}, {"body", answer.dump()}});
        auto refresh = run({"apply", "-refresh-only", "-auto-approve", "-no-color"}, {{"TZ", "UTC"}});
        ASSERT_EQ(refresh.exitCode, 0) << refresh.out << refresh.err;
        EXPECT_EQ(resourceValues("gitcairn_user_access_token.t")["last_authenticated"], c.want);
    }
}

TEST_F(UserAccessTokenTest, ImportByUserAndIdButNotByPlainId) {
    auto issued = server().call("PUT", "/rest/access-tokens/1.0/users/alice",
                                R"({"name":"outside","permissions":["REPO_READ","PROJECT_WRITE"]})");
    ASSERT_EQ(issued.status, 200) << issued.body;
    json record = json::parse(issued.body);
    registerSecret(record["token"]);
    const std::string id = record["id"];
    workspace().write("main.tf", tokenConfig("alice", "outside", R"(["REPO_READ", "PROJECT_WRITE"])"));

    // A plain ID leaves the user empty: the token cannot be found.
    auto plain = run({"import", "-no-color", "gitcairn_user_access_token.t", id});
    EXPECT_NE(plain.exitCode, 0);
    EXPECT_NE(flat(plain.err).find("failed to get access token " + id + " for user from bitbucket: API Error: 404 " +
                                   tokenPath("", id)),
              std::string::npos)
        << plain.err;

    auto malformed = run({"import", "-no-color", "gitcairn_user_access_token.t", "alice/"});
    EXPECT_NE(malformed.exitCode, 0);
    EXPECT_NE(malformed.err.find("incorrect ID format, should match `user/token-id`"), std::string::npos)
        << malformed.err;
    EXPECT_EQ(run({"state", "list"}).out, "");

    auto imported = run({"import", "-no-color", "gitcairn_user_access_token.t", "alice/" + id});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    auto values = resourceValues("gitcairn_user_access_token.t");
    EXPECT_EQ(values["id"], id);
    EXPECT_EQ(values["user"], "alice");
    EXPECT_EQ(values["name"], "outside");
    EXPECT_NE(values["created_date"], kZeroTime);
    EXPECT_TRUE(values["access_token"].is_null() || values["access_token"] == "");  // issued long ago

    // The read does not fetch permissions: the first apply writes the configured list.
    server().resetRequests();
    auto plan = run({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    applied();
    auto posts = requestsTo("POST", tokenPath("alice", id));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], R"({"name":"outside","permissions":["REPO_READ","PROJECT_WRITE"]})");
    expectCleanPlan();
}

TEST_F(UserAccessTokenTest, TokenChangedOrRevokedBehindTerraformsBack) {
    workspace().write("main.tf", tokenConfig("alice", "ci", R"(["REPO_READ"])"));
    issuedToken(applied());
    const std::string id = resourceValues("gitcairn_user_access_token.t")["id"];

    // Renamed on the server: the plan puts the name back in place.
    ASSERT_EQ(server().call("POST", tokenPath("alice", id), R"({"name":"renamed"})").status, 200);
    auto plan = run({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("\"renamed\" -> \"ci\""), std::string::npos) << plan.out;
    applied();
    EXPECT_EQ(serverToken("alice", id)["name"], "ci");
    expectCleanPlan();

    // A success answer other than 200 to the existence check drops it from the state.
    server().addOverride({{"method", "GET"}, {"path", tokenPath("alice", id)}, {"status", 204}, {"body", ""}});
    plan = run({"plan", "-no-color"});
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_NE(plan.out.find("will be created"), std::string::npos) << plan.out;
    server().clearOverrides();

    // Revoked on the server: the existence check fails with the wrapped 404.
    ASSERT_EQ(server().call("DELETE", tokenPath("alice", id)).status, 204);
    plan = run({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("failed to get access token " + id +
                                  " for user alice from bitbucket: API Error: 404 " + tokenPath("alice", id) +
                                  " No access token with ID " + id + " exists."),
              std::string::npos)
        << plan.err;
}

TEST_F(UserAccessTokenTest, RefusedOrUndecodableCreates) {
    struct Refusal {
        const char* user;
        const char* permissions;
        const char* error;
    };
    for (const auto& c : {Refusal{"alice", R"(["REPO_READ", "REPO_NOPE"])",
                                  "API Error: 400 /rest/access-tokens/1.0/users/alice 'REPO_NOPE' is not a permission"},
                          Refusal{"nobody", R"(["REPO_READ"])",
                                  "API Error: 404 /rest/access-tokens/1.0/users/nobody User nobody does not exist."}}) {
        SCOPED_TRACE(c.user);
        workspace().write("main.tf", tokenConfig(c.user, "ci", c.permissions));
        auto r = run({"apply", "-auto-approve", "-no-color"});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(flat(r.err).find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(run({"state", "list"}).out, "");
    }

    // An issued token whose answer does not decode: the error is shown, and
    // the token is recorded (tainted) under the id the answer names.
    const std::string issued = "issued-but-undecodable-1234";
    registerSecret(issued);
    workspace().write("main.tf", tokenConfig("alice", "ci", R"(["REPO_READ"])"));
    server().addOverride({{"method", "PUT"},
                          {"path", "/rest/access-tokens/1.0/users/alice"},
                          {"body", json{{"id", "777"}, {"token", issued}, {"createdDate", "soon"}}.dump()},
                          {"times", 1}});
    auto r = run({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("cannot decode \"createdDate\": parsing time \"soon\": invalid syntax"),
              std::string::npos)
        << r.err;
    auto values = resourceValues("gitcairn_user_access_token.t");
    EXPECT_EQ(values["id"], "777");
    EXPECT_EQ(values["access_token"], issued);
    auto plan = run({"plan", "-refresh=false", "-no-color"});
    EXPECT_NE(plan.out.find("is tainted, so must be replaced"), std::string::npos) << plan.out;
}

}  // namespace user_access_token_test
