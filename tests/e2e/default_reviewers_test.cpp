// gitcairn_default_reviewers_condition with the real Terraform CLI against the
// stand-in: project and repository conditions (paths, bodies, IDs), the
// any-ref matcher, replacement, import and malformed IDs, the checks made
// before anything is sent, conditions gone behind Terraform's back, destroy.
#include <gtest/gtest.h>

#include <regex>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace default_reviewers_test {

using nlohmann::json;
using testsupport::E2E;

// These paths are used twice: to call the server directly and to pick the provider's own requests
// out of the log.
const std::string kProjectBase = "/rest/default-reviewers/1.0/projects/PRJ";
const std::string kRepoBase = "/rest/default-reviewers/1.0/projects/PRJ/repos/repo";

// The body is spliced in unquoted and the closing brace follows at once, so it must end with a
// newline: HCL wants one after the last argument of a multi-line block.
std::string conditionConfig(const std::string& name, const std::string& body) {
    return "resource \"gitcairn_default_reviewers_condition\" \"" + name + "\" {\n  project_key = \"PRJ\"\n" + body +
           "}\n";
}

// Two approvals from two reviewers is the highest number accepted; the checks further down refuse
// 3 of 2.
const std::string kProjectCondition = conditionConfig("project", R"(
  source_matcher     = { id = "any", type_id = "ANY_REF" }
  target_matcher     = { id = "refs/heads/main", type_id = "BRANCH" }
  reviewers          = [1, 2]
  required_approvals = 2
)");

// The argument is HCL list text such as "[3, 4]", not a count or a single id. With one approval
// required, any non-empty list passes the check of approvals against reviewers.
std::string repoCondition(const std::string& reviewers) {
    return conditionConfig("repo", R"(
  repository_slug    = "repo"
  source_matcher     = { id = "feature/*", type_id = "PATTERN" }
  target_matcher     = { id = "any", type_id = "ANY_REF" }
  reviewers          = )" + reviewers + R"(
  required_approvals = 1
)");
}

class DefaultReviewersTest : public E2E {
protected:
    // The order matters: the repository is created under the project's path, and the users get
    // their ids in the order of the loop. A failed ASSERT here is fatal, so GoogleTest skips the
    // test body.
    void SetUp() override {
        E2E::SetUp();
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects", R"({"key":"PRJ","name":"Project"})").status, 201);
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects/PRJ/repos", R"({"name":"repo"})").status, 201);
        // Reviewers are users by id: the admin is 1, these are 2 to 4.
        for (const char* user : {"alice", "bob", "carol"}) {
            ASSERT_EQ(server().call("POST", std::string("/rest/api/1.0/admin/users?name=") + user +
                                                "&password=seeded-pw-1&displayName=" + user + "&emailAddress=" +
                                                user + "%40example.com")
                          .status,
                      204);
        }
    }

    // Gives the server's number from the ID in the state: both "7:PRJ" and "7:PRJ:repo" yield "7".
    // Without a colon, find returns npos and substr keeps the whole string.
    std::string conditionId(const std::string& address) {
        std::string id = resourceValues(address)["id"];
        return id.substr(0, id.find(':'));
    }
};

// One long scenario in which each step starts from the state and the server contents left by the
// step before, so steps can't be reordered or dropped on their own.
TEST_F(DefaultReviewersTest, ProjectAndRepositoryConditionsLifecycle) {
    workspace().write("main.tf", providerBlock() + kProjectCondition + repoCondition("[3]"));
    apply();
    auto projectPosts = requestsTo("POST", kProjectBase + "/condition");
    // Fatal, because the next check indexes the first element.
    ASSERT_EQ(projectPosts.size(), 1u);
    // The body is compared as text, so key order and spacing count. Reviewer ids go out as numbers
    // but requiredApprovals as the string "2".
    EXPECT_EQ(projectPosts[0]["body"],
              R"({"sourceMatcher":{"id":"any","type":{"id":"ANY_REF"}},"targetMatcher":{"id":"refs/heads/main",)"
              R"("type":{"id":"BRANCH"}},"reviewers":[{"id":1},{"id":2}],"requiredApprovals":"2"})");
    ASSERT_EQ(requestsTo("POST", kRepoBase + "/condition").size(), 1u);

    auto project = resourceValues("gitcairn_default_reviewers_condition.project");
    // regex_match must cover the whole string, so an ID with a repository part, such as
    // "7:PRJ:repo", would fail here.
    EXPECT_TRUE(std::regex_match(std::string(project["id"]), std::regex("[0-9]+:PRJ"))) << project["id"];
    // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping and
    // would split the macro's arguments at the commas inside them.
    EXPECT_EQ(project["source_matcher"], (json{{"id", "any"}, {"type_id", "ANY_REF"}}));
    EXPECT_EQ(project["reviewers"], json::array({1, 2}));
    EXPECT_EQ(project["required_approvals"], 2);
    auto repo = resourceValues("gitcairn_default_reviewers_condition.repo");
    EXPECT_TRUE(std::regex_match(std::string(repo["id"]), std::regex("[0-9]+:PRJ:repo"))) << repo["id"];
    EXPECT_EQ(repo["target_matcher"], (json{{"id", "any"}, {"type_id", "ANY_REF"}}));
    // The server itself names the any-ref matcher ANY_REF_MATCHER_ID.
    json listed = json::parse(server().call("GET", kProjectBase + "/conditions").body);
    // The repository's condition exists by now too, but the project's list must hold only its own.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["sourceRefMatcher"]["id"], "ANY_REF_MATCHER_ID");
    // The state keeps "any" although the server answers with its own name for that matcher. If the
    // name weren't translated back on reading, this plan would show a replacement.
    expectCleanPlan();

    // Other reviewers replace the condition, which gets a new id.
    std::string oldRepoId = conditionId("gitcairn_default_reviewers_condition.repo");
    server().resetRequests();
    workspace().write("main.tf", providerBlock() + kProjectCondition + repoCondition("[3, 4]"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    apply();
    EXPECT_EQ(requestsTo("DELETE", kRepoBase + "/condition/" + oldRepoId).size(), 1u);
    EXPECT_NE(conditionId("gitcairn_default_reviewers_condition.repo"), oldRepoId);
    EXPECT_EQ(resourceValues("gitcairn_default_reviewers_condition.repo")["reviewers"], json::array({3, 4}));
    expectCleanPlan();

    // Changed on the server: the plan replaces the condition with the configured one.
    std::string projectCondition =
        kProjectBase + "/condition/" + conditionId("gitcairn_default_reviewers_condition.project");
    // Changed past Terraform, from reviewers 1 and 2 with two approvals to reviewer 1 with one, so
    // only the refresh during the next plan can notice it.
    ASSERT_EQ(server().call("PUT", projectCondition, R"({"reviewers":[{"id":1}],"requiredApprovals":1})").status, 200);
    // With -detailed-exitcode, 0 means no changes, 1 an error and 2 a plan with changes.
    plan = terraform({"plan", "-detailed-exitcode", "-no-color"});
    EXPECT_EQ(plan.exitCode, 2) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("gitcairn_default_reviewers_condition.project must be replaced"), std::string::npos)
        << plan.out;
    apply();
    // The path was built before the apply, so it still names the replaced condition.
    EXPECT_EQ(requestsTo("DELETE", projectCondition).size(), 1u);
    expectCleanPlan();

    // Import of both forms.
    std::string projectId = resourceValues("gitcairn_default_reviewers_condition.project")["id"];
    std::string repoId = resourceValues("gitcairn_default_reviewers_condition.repo")["id"];
    // This makes Terraform forget the conditions without deleting them on the server. Import needs
    // exactly that: an object that exists and an address not yet in the state.
    ASSERT_EQ(terraform({"state", "rm", "gitcairn_default_reviewers_condition.project",
                         "gitcairn_default_reviewers_condition.repo"})
                  .exitCode,
              0);
    for (const auto& [address, id] : {std::pair{"gitcairn_default_reviewers_condition.project", projectId},
                                      std::pair{"gitcairn_default_reviewers_condition.repo", repoId}}) {
        auto imported = terraform({"import", "-no-color", address, id});
        ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    }
    repo = resourceValues("gitcairn_default_reviewers_condition.repo");
    EXPECT_EQ(repo["repository_slug"], "repo");
    EXPECT_EQ(repo["source_matcher"], (json{{"id", "feature/*"}, {"type_id", "PATTERN"}}));
    // Null and the empty string both count as no repository.
    EXPECT_TRUE(resourceValues("gitcairn_default_reviewers_condition.project")["repository_slug"].is_null() ||
                resourceValues("gitcairn_default_reviewers_condition.project")["repository_slug"] == "");
    expectCleanPlan();

    // Gone behind Terraform's back: the project condition deleted, the
    // repository's list answering 404. Both leave the state without an error.
    ASSERT_EQ(server().call("DELETE", kProjectBase + "/condition/" + conditionId(
                                                                        "gitcairn_default_reviewers_condition.project"))
                  .status,
              204);
    const std::string gone = R"({"errors":[{"context":null,"message":"Repository PRJ/repo does not exist.",)"
                             R"("exceptionName":"com.atlassian.bitbucket.repository.NoSuchRepositoryException"}]})";
    // Only the GET of the list is overridden. The condition itself stays on the server, which the
    // destroy step relies on.
    server().addOverride({{"method", "GET"}, {"path", kRepoBase + "/conditions"}, {"status", 404}, {"body", gone}});
    // A plan refreshes in memory and doesn't save the result, so the state still holds both
    // conditions afterwards. Without -detailed-exitcode, a plan with changes also exits with 0.
    plan = terraform({"plan", "-no-color"});
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_NE(plan.out.find("Plan: 2 to add, 0 to change, 0 to destroy."), std::string::npos) << plan.out;
    // Destroy refreshes first. With the 404 still in place it would take the repository condition
    // for gone and send no DELETE.
    server().clearOverrides();

    // Destroy: the repository condition is still on the server and is deleted.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    // The import kept the ID, so the one saved earlier still applies. Just its number goes into
    // the path.
    EXPECT_EQ(requestsTo("DELETE", kRepoBase + "/condition/" + repoId.substr(0, repoId.find(':'))).size(), 1u);
    EXPECT_EQ(json::parse(server().call("GET", kRepoBase + "/conditions").body), json::array());
}

TEST_F(DefaultReviewersTest, ChecksBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        std::string body;
        std::string message;  // expected in Terraform's errors
        std::string absent;   // must not be reported
        // Either way the apply must fail; this only decides whether the plan before it fails too.
        bool atPlan;          // found by validation rather than at apply
    };
    // Apart from the fault named in its label, each body is valid, so the expected message can't
    // be hidden by another check. In the approvals case, 3 is set against a list of 2.
    const std::vector<Case> cases = {
        {"both type ids wrong: only the source is reported", R"(
  source_matcher     = { id = "main", type_id = "branch" }
  target_matcher     = { id = "main", type_id = "pattern" }
  reviewers          = [1, 2]
  required_approvals = 1
)",
         "source_matcher.type_id branch must be one of [ANY_REF BRANCH PATTERN MODEL_BRANCH]", "target_matcher.type_id",
         false},
        {"target type id wrong", R"(
  source_matcher     = { id = "any", type_id = "ANY_REF" }
  target_matcher     = { id = "x", type_id = "TAG" }
  reviewers          = [1]
  required_approvals = 1
)",
         "target_matcher.type_id TAG must be one of [ANY_REF BRANCH PATTERN MODEL_BRANCH]", "", false},
        {"more approvals than reviewers", R"(
  source_matcher     = { id = "any", type_id = "ANY_REF" }
  target_matcher     = { id = "any", type_id = "ANY_REF" }
  reviewers          = [1, 2]
  required_approvals = 3
)",
         "required_approvals 3 cannot be more than length of reviewers 2", "", false},
        {"matcher without type_id", R"(
  source_matcher     = { id = "any" }
  target_matcher     = { id = "any", type_id = "ANY_REF" }
  reviewers          = [1]
  required_approvals = 1
)",
         R"(source_matcher is missing the key "type_id")", "", true},
        {"matcher with another key", R"(
  source_matcher     = { id = "any", type_id = "ANY_REF" }
  target_matcher     = { id = "any", type_id = "ANY_REF", display = "x" }
  reviewers          = [1]
  required_approvals = 1
)",
         R"(target_matcher has the key "display"; only "id" and "type_id" are used)", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        workspace().write("main.tf", providerBlock() + conditionConfig("c", c.body));
        auto plan = terraform({"plan", "-no-color"});
        // Both sides are booleans: a case found at plan needs a non-zero exit, the others need a
        // plan that succeeds.
        EXPECT_EQ(plan.exitCode == 0, !c.atPlan) << plan.out << plan.err;
        auto r = terraform({"apply", "-auto-approve", "-no-color"});
        EXPECT_NE(r.exitCode, 0);
        // Terraform wraps long error text over several lines, so the message is searched for in
        // the flattened output.
        std::string err = flat(r.err);
        EXPECT_NE(err.find(c.message), std::string::npos) << r.err;
        // Searching for an empty string finds it at position 0, so without this guard the cases
        // with nothing to exclude would fail.
        if (!c.absent.empty()) {
            EXPECT_EQ(err.find(c.absent), std::string::npos) << r.err;
        }
    }
    // The log isn't reset between cases, so this one pass covers every plan and apply above. The
    // requests made in SetUp don't have this text in their paths.
    for (const auto& req : server().requests())
        EXPECT_EQ(std::string(req["path"]).find("/condition"), std::string::npos) << req.dump();
    EXPECT_EQ(terraform({"state", "list"}).out, "");
}

// User 2 exists and 99 doesn't. One approval for two reviewers passes the provider's own check, so
// the request does reach the server.
TEST_F(DefaultReviewersTest, UnknownReviewerIsRefusedByTheServer) {
    workspace().write("main.tf", providerBlock() + repoCondition("[2, 99]"));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("API Error: 404 " + kRepoBase + "/condition No user with ID 99 exists."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(terraform({"state", "list"}).out, "");
    // The refusal is for the whole condition: none is left behind with just the valid reviewer.
    EXPECT_EQ(json::parse(server().call("GET", kRepoBase + "/conditions").body), json::array());
}

TEST_F(DefaultReviewersTest, ImportIdsOfTheWrongShapeAreQuotedWhole) {
    // Import needs a resource block for the address it is given.
    workspace().write("main.tf", providerBlock() + kProjectCondition);
    // In turn: one part only, an empty repository slug, an empty condition id, and four parts.
    for (const char* id : {"12", "12:PRJ:", ":PRJ", "12:PRJ:repo:extra"}) {
        SCOPED_TRACE(id);
        auto r = terraform({"import", "-no-color", "gitcairn_default_reviewers_condition.project", id});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(flat(r.err).find("invalid format of ID (" + std::string(id) +
                                   "), expected condition_id:project_key or condition_id:project_key:repository_slug"),
                  std::string::npos)
            << r.err;
    }
    // A well-formed ID of no condition: nothing to import.
    auto r = terraform({"import", "-no-color", "gitcairn_default_reviewers_condition.project", "12:PRJ"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Cannot import non-existent remote object"), std::string::npos) << r.err;
}

}  // namespace default_reviewers_test
