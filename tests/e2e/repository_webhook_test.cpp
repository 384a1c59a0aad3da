// gitcairn_repository_webhook with the real Terraform CLI against the stand-in:
// create, clean second plan, in-place updates, replacement on a new name,
// import by name, webhooks changed or deleted behind Terraform's back, bad
// input, and destroy. The webhook secrets are registered, so any trace of them
// in Terraform's output or trace log fails the test.
#include <gtest/gtest.h>

#include <set>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace repository_webhook_test {

using testsupport::E2E;
using nlohmann::json;

const std::string kWebhooks = "/rest/api/1.0/projects/PRJ/repos/repo/webhooks";
const std::string kZeroDates = R"("createdDate":-62135596800,"updatedDate":-62135596800,)";

std::string webhook(const std::string& name, const std::string& body) {
    return "resource \"gitcairn_repository_webhook\" \"" + name +
           "\" {\n  project    = \"PRJ\"\n  repository = \"repo\"\n" + body + "}\n";
}

class RepositoryWebhookTest : public E2E {
protected:
    void SetUp() override {
        E2E::SetUp();
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects", R"({"key":"PRJ","name":"Project"})").status, 201);
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects/PRJ/repos", R"({"name":"repo"})").status, 201);
    }

    // A webhook made behind Terraform's back; its server-assigned id.
    long long seed(const json& body) {
        auto r = server().call("POST", kWebhooks, body.dump());
        EXPECT_EQ(r.status, 201) << r.body;
        return json::parse(r.body).value("id", 0LL);
    }

    void write(const std::string& resources) { workspace().write("main.tf", providerBlock() + resources); }
};

TEST_F(RepositoryWebhookTest, LifecycleFromCreateToDestroy) {
    const std::string secret = "whsec-first-9f3a1c";
    const std::string secondSecret = "whsec-second-77b2e0";
    registerSecret(secret, true);
    registerSecret(secondSecret, true);
    // Ids are the server's: another repository's webhook takes the first one.
    ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects/PRJ/repos", R"({"name":"other"})").status, 201);
    ASSERT_EQ(server()
                  .call("POST", "/rest/api/1.0/projects/PRJ/repos/other/webhooks",
                        R"({"name":"x","url":"http://x.example","events":["repo:modified"]})")
                  .status,
              201);

    write(webhook("ci", R"(  name        = "ci"
  webhook_url = "https://ci.example.com/hook"
  events      = ["repo:refs_changed", "pr:opened"]
  secret      = ")" + secret + R"("
  active      = false
)") + webhook("plain", R"(  name        = "plain"
  webhook_url = "https://plain.example.com/"
  events      = ["pr:merged"]
)"));
    auto created = apply();
    EXPECT_EQ(created.out.find(secret), std::string::npos);
    auto posts = requestsTo("POST", kWebhooks);
    ASSERT_EQ(posts.size(), 2u);
    std::set<std::string> bodies{posts[0]["body"], posts[1]["body"]};
    EXPECT_TRUE(bodies.count(R"({"name":"ci",)" + kZeroDates +
                             R"("url":"https://ci.example.com/hook","active":false,)"
                             R"("events":["repo:refs_changed","pr:opened"],"configuration":{"secret":")" +
                             secret + R"("}})"))
        << posts[0]["body"] << "\n" << posts[1]["body"];
    EXPECT_TRUE(bodies.count(R"({"name":"plain",)" + kZeroDates +
                             R"("url":"https://plain.example.com/","active":true,"events":["pr:merged"],)"
                             R"("configuration":{}})"))
        << posts[0]["body"] << "\n" << posts[1]["body"];

    auto ci = resourceValues("gitcairn_repository_webhook.ci");
    EXPECT_EQ(ci["id"], "PRJ/repo/ci");
    EXPECT_EQ(ci["active"], false);
    EXPECT_EQ(ci["secret"], secret);
    EXPECT_EQ(ci["events"], json({"repo:refs_changed", "pr:opened"}));
    const long long ciId = ci["webhook_id"];
    const long long plainId = resourceValues("gitcairn_repository_webhook.plain")["webhook_id"];
    EXPECT_GT(ciId, 1);
    EXPECT_GT(plainId, 1);
    EXPECT_NE(ciId, plainId);
    EXPECT_EQ(resourceValues("gitcairn_repository_webhook.plain")["secret"], "");
    // After create every call addresses the webhook by its id; the list is never asked.
    EXPECT_TRUE(requestsTo("GET", kWebhooks).empty());
    EXPECT_EQ(requestsTo("GET", kWebhooks + "/" + std::to_string(ciId)).size(), 1u);
    expectCleanPlan();

    // In place: url, events, active and removing the secret of one; a secret for the other.
    server().resetRequests();
    write(webhook("ci", R"(  name        = "ci"
  webhook_url = "https://ci.example.com/v2"
  events      = ["pr:opened", "pr:merged", "repo:refs_changed"]
)") + webhook("plain", R"(  name        = "plain"
  webhook_url = "https://plain.example.com/"
  events      = ["pr:merged"]
  secret      = ")" + secondSecret + R"("
)"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("2 to change, 0 to destroy"), std::string::npos) << plan.out;
    apply();
    auto puts = requestsTo("PUT", kWebhooks + "/" + std::to_string(ciId));
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], R"({"name":"ci",)" + kZeroDates +
                                   R"("url":"https://ci.example.com/v2","active":true,)"
                                   R"("events":["pr:opened","pr:merged","repo:refs_changed"],"configuration":{}})");
    puts = requestsTo("PUT", kWebhooks + "/" + std::to_string(plainId));
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_NE(std::string(puts[0]["body"]).find(R"("configuration":{"secret":")" + secondSecret + "\"}"),
              std::string::npos);
    ci = resourceValues("gitcairn_repository_webhook.ci");
    EXPECT_EQ(ci["webhook_id"], ciId);
    EXPECT_EQ(ci["secret"], "");
    EXPECT_EQ(ci["active"], true);
    EXPECT_EQ(ci["events"], json({"pr:opened", "pr:merged", "repo:refs_changed"}));
    EXPECT_EQ(resourceValues("gitcairn_repository_webhook.plain")["secret"], secondSecret);
    expectCleanPlan();

    // A new name replaces the webhook: the old one is deleted by id, a new one made.
    server().resetRequests();
    write(webhook("ci", R"(  name        = "ci-renamed"
  webhook_url = "https://ci.example.com/v2"
  events      = ["pr:opened", "pr:merged", "repo:refs_changed"]
)") + webhook("plain", R"(  name        = "plain"
  webhook_url = "https://plain.example.com/"
  events      = ["pr:merged"]
  secret      = ")" + secondSecret + R"("
)"));
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("# forces replacement"), std::string::npos) << plan.out;
    apply();
    EXPECT_EQ(requestsTo("DELETE", kWebhooks + "/" + std::to_string(ciId)).size(), 1u);
    EXPECT_EQ(requestsTo("POST", kWebhooks).size(), 1u);
    ci = resourceValues("gitcairn_repository_webhook.ci");
    EXPECT_EQ(ci["id"], "PRJ/repo/ci-renamed");
    EXPECT_NE(ci["webhook_id"], ciId);
    expectCleanPlan();

    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", kWebhooks + "/" + std::to_string(plainId)).size(), 1u);
    auto left = json::parse(server().call("GET", kWebhooks).body);
    EXPECT_EQ(left["values"], json::array());
}

TEST_F(RepositoryWebhookTest, ImportByNameThenChangesBehindTerraformsBack) {
    const std::string secret = "whsec-imported-41d8e2";
    registerSecret(secret, true);
    const long long first =
        seed({{"name", "dup"}, {"url", "https://a.example/"}, {"events", {"repo:refs_changed", "pr:opened"}},
              {"configuration", {{"secret", secret}}}});
    seed({{"name", "dup"}, {"url", "https://b.example/"}, {"events", {"pr:merged"}}});
    // Past the first page of the listing (the stand-in pages 25 at a time).
    for (int i = 0; i < 24; ++i) seed({{"name", "filler" + std::to_string(i)}, {"url", "https://f.example/"}, {"events", {"pr:merged"}}});
    seed({{"name", "late"}, {"url", "https://late.example/"}, {"events", {"pr:merged"}}});

    write(webhook("w", R"(  name        = "dup"
  webhook_url = "https://a.example/"
  events      = ["repo:refs_changed", "pr:opened"]
  secret      = ")" + secret + R"("
)") + webhook("late", R"(  name        = "late"
  webhook_url = "https://late.example/"
  events      = ["pr:merged"]
)"));

    // Malformed IDs, a name on the second page and a name nobody uses share one message.
    for (const char* bad : {"PRJ/repo", "PRJ/repo/late/x", "PRJ/repo/late", "PRJ/repo/none"}) {
        auto r = terraform({"import", "-no-color", "gitcairn_repository_webhook.late", bad});
        EXPECT_NE(r.exitCode, 0) << bad;
        EXPECT_NE(flat(r.err).find("incorrect ID format, should match `project/repository/name`"), std::string::npos)
            << bad << "\n" << r.err;
    }
    server().resetRequests();
    auto imported = terraform({"import", "-no-color", "gitcairn_repository_webhook.w", "PRJ/repo/dup"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    EXPECT_EQ(requestsTo("GET", kWebhooks).size(), 1u);  // the first page only, no paging parameters
    auto values = resourceValues("gitcairn_repository_webhook.w");
    EXPECT_EQ(values["webhook_id"], first);  // the first of the two named "dup"
    EXPECT_EQ(values["project"], "PRJ");
    EXPECT_EQ(values["repository"], "repo");
    EXPECT_EQ(values["name"], "dup");
    EXPECT_EQ(values["webhook_url"], "https://a.example/");
    EXPECT_EQ(values["secret"], secret);
    EXPECT_EQ(values["active"], true);
    write(webhook("w", R"(  name        = "dup"
  webhook_url = "https://a.example/"
  events      = ["repo:refs_changed", "pr:opened"]
  secret      = ")" + secret + R"("
)"));
    expectCleanPlan();

    // Events reordered on the server are stored in the server's order.
    const std::string item = kWebhooks + "/" + std::to_string(first);
    ASSERT_EQ(server().call("PUT", item, R"({"events":["pr:opened","repo:refs_changed"]})").status, 200);
    auto refresh = terraform({"apply", "-refresh-only", "-auto-approve", "-no-color"});
    ASSERT_EQ(refresh.exitCode, 0) << refresh.out << refresh.err;
    EXPECT_EQ(resourceValues("gitcairn_repository_webhook.w")["events"], json({"pr:opened", "repo:refs_changed"}));
    // The configured order is put back in place.
    server().resetRequests();
    apply();
    auto puts = requestsTo("PUT", item);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_NE(std::string(puts[0]["body"]).find(R"("events":["repo:refs_changed","pr:opened"])"), std::string::npos);
    expectCleanPlan();

    // Deleted on the server: the refresh fails with the 404, the state keeps it.
    ASSERT_EQ(server().call("DELETE", item).status, 204);
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("API Error: 404 " + item + " No webhook with id " + std::to_string(first)),
              std::string::npos)
        << plan.err;
    EXPECT_EQ(resourceValues("gitcairn_repository_webhook.w")["webhook_id"], first);
}

TEST_F(RepositoryWebhookTest, BadInputAndABrokenCreateAnswer) {
    // A "/" in the name is refused before anything is sent.
    write(webhook("w", R"(  name        = "ci/main"
  webhook_url = "https://ci.example.com/"
  events      = ["pr:opened"]
)"));
    auto r = terraform({"plan", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find(R"(expected name not to contain "/", got ci/main)"), std::string::npos) << r.err;
    EXPECT_TRUE(requestsTo("POST", kWebhooks).empty());

    // The server's refusal reaches the user, and nothing enters the state.
    write(webhook("w", R"(  name        = "ci"
  webhook_url = "https://ci.example.com/"
  events      = ["pr:opened", "no:such_event"]
)"));
    r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("API Error: 400 " + kWebhooks + " The event no:such_event is not a valid webhook event."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(workspace().showJson()["values"].dump().find("gitcairn_repository_webhook"), std::string::npos);

    // The server made the webhook but its answer cannot be read: the ID stays,
    // the refresh finds the webhook by name and the tainted one is replaced.
    const long long made =
        seed({{"name", "ci"}, {"url", "https://ci.example.com/"}, {"events", {"pr:opened"}}});
    server().addOverride({{"method", "POST"}, {"path", kWebhooks}, {"status", 201}, {"body", "<html>"}, {"times", 1}});
    write(webhook("w", R"(  name        = "ci"
  webhook_url = "https://ci.example.com/"
  events      = ["pr:opened"]
)"));
    r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("the answer is not valid JSON"), std::string::npos) << r.err;
    auto state = workspace().showJson();
    ASSERT_EQ(state["values"]["root_module"]["resources"].size(), 1u) << state.dump();
    EXPECT_EQ(state["values"]["root_module"]["resources"][0]["values"]["id"], "PRJ/repo/ci");
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("is tainted, so must be replaced"), std::string::npos) << plan.out << plan.err;
    server().resetRequests();
    apply();
    EXPECT_EQ(requestsTo("DELETE", kWebhooks + "/" + std::to_string(made)).size(), 1u);
    EXPECT_EQ(requestsTo("POST", kWebhooks).size(), 1u);
    EXPECT_NE(resourceValues("gitcairn_repository_webhook.w")["webhook_id"], made);
    expectCleanPlan();
}

}  // namespace repository_webhook_test
