// gitcairn_banner with the real Terraform CLI against the stand-in: defaults,
// in-place updates, switching the banner off, a banner changed or removed
// behind Terraform's back, import, validation and server errors, destroy.
#include <gtest/gtest.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace banner_test {

using nlohmann::json;
using testsupport::E2E;

const std::string kBannerPath = "/rest/api/1.0/admin/banner";

std::string bannerConfig(const std::string& body) {
    return E2E::providerBlock() + "resource \"gitcairn_banner\" \"b\" {\n" + body + "}\n";
}

class BannerTest : public E2E {
protected:
    json serverBanner() { return json::parse(server().call("GET", kBannerPath).body, nullptr, false); }
};

TEST_F(BannerTest, LifecycleFromCreateToDestroy) {
    // Only a message: the audience and the switch take their defaults and are sent.
    workspace().write("main.tf", bannerConfig("  message = \"Maintenance on Friday\"\n"));
    apply();
    auto puts = requestsTo("PUT", kBannerPath);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], R"({"message":"Maintenance on Friday","audience":"ALL","enabled":true})");
    auto values = resourceValues("gitcairn_banner.b");
    EXPECT_EQ(values["id"], "banner");
    EXPECT_EQ(values["audience"], "ALL");
    EXPECT_EQ(values["enabled"], true);
    expectCleanPlan();

    // In-place update of message and audience.
    server().resetRequests();
    workspace().write("main.tf", bannerConfig(R"(
  message  = "Maintenance on Saturday"
  audience = "AUTHENTICATED"
)"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    apply();
    puts = requestsTo("PUT", kBannerPath);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], R"({"message":"Maintenance on Saturday","audience":"AUTHENTICATED","enabled":true})");
    EXPECT_EQ(resourceValues("gitcairn_banner.b")["audience"], "AUTHENTICATED");
    expectCleanPlan();

    // Switched off: the server's update is partial, so "enabled": false must be sent.
    server().resetRequests();
    workspace().write("main.tf", bannerConfig(R"(
  message  = "Maintenance on Saturday"
  audience = "AUTHENTICATED"
  enabled  = false
)"));
    apply();
    puts = requestsTo("PUT", kBannerPath);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], R"({"message":"Maintenance on Saturday","audience":"AUTHENTICATED","enabled":false})");
    EXPECT_EQ(serverBanner()["enabled"], false);
    EXPECT_EQ(resourceValues("gitcairn_banner.b")["enabled"], false);
    expectCleanPlan();

    // Changed behind Terraform's back: the plan puts it back.
    ASSERT_EQ(server().call("PUT", kBannerPath, R"({"message":"Edited by hand","enabled":true})").status, 200);
    plan = terraform({"plan", "-detailed-exitcode", "-no-color"});
    EXPECT_EQ(plan.exitCode, 2) << plan.out << plan.err;
    EXPECT_NE(flat(plan.out).find(R"(~ message = "Edited by hand" -> "Maintenance on Saturday")"), std::string::npos)
        << plan.out;
    EXPECT_NE(flat(plan.out).find("~ enabled = true -> false"), std::string::npos) << plan.out;
    apply();
    EXPECT_EQ(serverBanner(), json::parse(R"({"message":"Maintenance on Saturday","audience":"AUTHENTICATED",
                                              "enabled":false})"));

    // Import by the fixed ID fills every attribute.
    ASSERT_EQ(terraform({"state", "rm", "gitcairn_banner.b"}).exitCode, 0);
    auto imported = terraform({"import", "-no-color", "gitcairn_banner.b", "banner"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    values = resourceValues("gitcairn_banner.b");
    EXPECT_EQ(values["id"], "banner");
    EXPECT_EQ(values["message"], "Maintenance on Saturday");
    EXPECT_EQ(values["audience"], "AUTHENTICATED");
    EXPECT_EQ(values["enabled"], false);
    expectCleanPlan();

    // Removed on the server: the banner GET answers 204, the resource leaves
    // the state and the plan creates it again.
    ASSERT_EQ(server().call("DELETE", kBannerPath).status, 204);
    ASSERT_EQ(server().call("GET", kBannerPath).status, 204);
    plan = terraform({"plan", "-no-color"});
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_NE(plan.out.find("gitcairn_banner.b will be created"), std::string::npos) << plan.out;
    apply();
    EXPECT_EQ(serverBanner()["message"], "Maintenance on Saturday");

    // Destroy sends DELETE.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", kBannerPath).size(), 1u);
    EXPECT_EQ(server().call("GET", kBannerPath).status, 204);
}

TEST_F(BannerTest, BadInputAndServerErrors) {
    // The audience is checked at validation, case-sensitively, before any request.
    workspace().write("main.tf", bannerConfig(R"(
  message  = "Hello"
  audience = "authenticated"
)"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find(R"(expected audience to be one of ["ALL" "AUTHENTICATED"], got authenticated)"),
              std::string::npos)
        << plan.err;
    EXPECT_NE(plan.err.find("gitcairn_banner.b"), std::string::npos) << plan.err;
    EXPECT_TRUE(requestsTo("PUT", kBannerPath).empty());

    // A message the server refuses: its error text, and nothing in the state.
    workspace().write("main.tf", bannerConfig("  message = \"   \"\n"));
    auto failed = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_NE(flat(failed.err).find("API Error: 400 /rest/api/1.0/admin/banner The banner message must not be blank."),
              std::string::npos)
        << failed.err;
    EXPECT_TRUE(workspace().showJson()["values"].is_null());

    // A failing existence check fails the refresh with the wrapped error.
    workspace().write("main.tf", bannerConfig("  message = \"Hello\"\n"));
    apply();
    server().addOverride({{"method", "GET"}, {"path", kBannerPath}, {"status", 500}, {"body", "<html>down</html>"}});
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("failed to get banner from bitbucket: API Error: 500 /rest/api/1.0/admin/banner"),
              std::string::npos)
        << plan.err;
    server().clearOverrides();
    expectCleanPlan();
}

}  // namespace banner_test
