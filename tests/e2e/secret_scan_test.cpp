// The secret scan that follows every Terraform run of the end-to-end tests:
// it must find a registered secret, as written and escaped, in Terraform's
// output and in the stand-in's request log, and take in the secrets the
// stand-in hands out — else a leak would pass every other test unseen.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace secret_scan_test {

using testsupport::E2E;

class SecretScanTest : public E2E {
protected:
    // The test failures `run` reports, captured instead of failing the test.
    std::vector<std::string> failuresOf(const std::function<void()>& run) {
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            run();
        }
        std::vector<std::string> out;
        for (int i = 0; i < results.size(); ++i) out.push_back(results.GetTestPartResult(i).message());
        return out;
    }
    static bool anyContains(const std::vector<std::string>& failures, const std::string& part) {
        for (const auto& f : failures)
            if (f.find(part) != std::string::npos) return true;
        return false;
    }
    static std::string project(const std::string& descriptionHcl) {
        return providerBlock() + "resource \"gitcairn_project\" \"p\" {\n  key = \"SCAN\"\n  name = \"Scan\"\n" +
               "  description = \"" + descriptionHcl + "\"\n}\n";
    }
};

TEST_F(SecretScanTest, FindsASecretInTerraformsOutputAsWrittenAndEscaped) {
    const std::string password = server().options().adminPassword;
    // A quote and a non-ASCII letter: Terraform prints them escaped.
    const std::string webhookSecret = "hook\"secret-\xc3\xa9-42";
    registerSecret(webhookSecret, /*sentToServer=*/true);
    struct Case {
        std::string hcl;
        std::string secret;
    };
    for (const Case& c : {Case{password, password}, Case{"hook\\\"secret-\xc3\xa9-42", webhookSecret}}) {
        workspace().write("main.tf", project(c.hcl));
        auto failures = failuresOf([&] { terraform({"plan", "-no-color"}); });
        EXPECT_TRUE(anyContains(failures, "a secret reached the standard output of `terraform plan`")) << c.hcl;
        for (const auto& f : failures) {
            EXPECT_EQ(f.find(c.secret), std::string::npos) << "the report shows the secret: " << f;
            EXPECT_NE(f.find("<SECRET>"), std::string::npos) << f;
        }
    }
}

TEST_F(SecretScanTest, FindsACredentialInTheStandInsRequestLog) {
    const std::string password = server().options().adminPassword;
    ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects",
                            R"({"key":"LEAK","name":"Leak","description":"pw=)" + password + "\"}")
                  .status,
              201);
    workspace().write("main.tf", providerBlock());
    auto failures = failuresOf([&] { terraform({"validate", "-no-color"}); });
    EXPECT_TRUE(anyContains(failures, "a credential reached the stand-in's request log")) << testing::PrintToString(failures);
    server().resetRequests();

    // The authentication header the stand-in logs is masked: a clean run.
    workspace().write("main.tf", project("no secret here"));
    EXPECT_TRUE(failuresOf([&] { apply(); }).empty());
}

TEST_F(SecretScanTest, TakesInTheSecretsTheStandInHandsOut) {
    ASSERT_EQ(server().call("GET", "/rest/plugins/1.0/").status, 200);
    auto issued = server().issuedSecrets();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_TRUE(issued[0].second);  // the request token goes back to the server
    EXPECT_EQ(workspace().findSecret("token " + issued[0].first), "");
    workspace().write("main.tf", providerBlock());
    terraform({"validate", "-no-color"});
    EXPECT_NE(workspace().findSecret("token " + issued[0].first), "");
}

}  // namespace secret_scan_test
