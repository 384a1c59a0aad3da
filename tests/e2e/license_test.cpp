// gitcairn_license with the real Terraform CLI against the stand-in: the ID
// as the SHA-256 digest of the text, the details as date texts, a new text
// updating in place under a new ID, an absent date, changes behind
// Terraform's back, import, a refused licence and destroy. The licence texts
// are secrets: the scan after every run finds them in no output or trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace license_test {

using nlohmann::json;
using testsupport::E2E;

const std::string kLicensePath = "/rest/api/1.0/admin/license";
const std::string kFirst =
    "AAAB8w0ODAoPeNp9kl9vmzAUxd/9KZD2GFHZpEmaSKAFaNe4Q8hpqpcXIIQfC3HwX9Ebx9BzpaX3zk6j9c1mKHYxPhDTBuG3bw4=";
// The same text with its last character changed, and the digests of both.
const std::string kSecond =
    "AAAB8w0ODAoPeNp9kl9vmzAUxd/9KZD2GFHZpEmaSKAFaNe4Q8hpqpcXIIQfC3HwX9Ebx9BzpaX3zk6j9c1mKHYxPhDTBuG3bw4+";
const std::string kFirstId = "fee8def455e6c05d66bde21a784082cd1ab2e5796e03c44b557a0b9a74e0a58d";
const std::string kSecondId = "4bdf929b5148a276d462f240beca9df22ce7b8b37bbbf93f1d3c42f70903e4dc";

std::string licenseBody(const std::string& text) { return json{{"license", text}}.dump(); }

std::string licenseResource(const std::string& name, const std::string& text) {
    return "resource \"gitcairn_license\" \"" + name + "\" {\n  license = \"" + text + "\"\n}\n";
}

class LicenseTest : public E2E {
protected:
    void SetUp() override {
        E2E::SetUp();
        registerSecret(kFirst, /*sentToServer=*/true);
        registerSecret(kSecond, /*sentToServer=*/true);
    }
    // The lines holding `text` in the trace of the latest Terraform run.
    std::vector<std::string> latestTraceLines(const std::string& text) {
        int latest = 0;
        for (const auto& entry : std::filesystem::directory_iterator(workspace().path())) {
            std::string file = entry.path().filename().string();
            if (file.rfind("trace-", 0) == 0) latest = std::max(latest, std::stoi(file.substr(6)));
        }
        std::ifstream in(workspace().path() + "/trace-" + std::to_string(latest) + ".log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) lines.push_back(line);
        return lines;
    }
    // Dates are shown in the provider's local time zone: pin it.
    testsupport::ProcessResult applyUtc() {
        auto r = terraform({"apply", "-auto-approve", "-no-color"}, {{"TZ", "UTC"}});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r;
    }
};

TEST_F(LicenseTest, LifecycleFromCreateToDestroy) {
    // Two resources with the same text share the ID, the digest of the text.
    workspace().write("main.tf", E2E::providerBlock() + licenseResource("a", kFirst) + licenseResource("b", kFirst));
    applyUtc();
    auto posts = requestsTo("POST", kLicensePath);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["body"], licenseBody(kFirst));
    auto a = resourceValues("gitcairn_license.a");
    EXPECT_EQ(a["id"], kFirstId);
    EXPECT_EQ(resourceValues("gitcairn_license.b")["id"], kFirstId);
    EXPECT_EQ(a["license"], kFirst);
    EXPECT_EQ(a["creation_date"], "2023-11-14 22:13:20 +0000 UTC");
    EXPECT_EQ(a["purchase_date"], "2023-11-14 22:13:20 +0000 UTC");
    EXPECT_EQ(a["expiry_date"], "2024-11-13 22:13:20 +0000 UTC");
    EXPECT_EQ(a["maintenance_expiry_date"], "2024-11-13 22:13:20 +0000 UTC");
    EXPECT_EQ(a["grace_period_end_date"], "2024-12-13 22:13:20 +0000 UTC");
    EXPECT_EQ(a["maximum_users"], 25);
    EXPECT_EQ(a["unlimited_users"], false);
    EXPECT_EQ(a["server_id"], "BQ7K-2M4X-9TLD-R8WE");
    const std::string firstEntitlement = a["support_entitlement_number"];
    EXPECT_EQ(firstEntitlement.rfind("SEN-", 0), 0u) << firstEntitlement;
    expectCleanPlan();

    // Dropping b destroys it: DELETE, and the server has no licence left.
    // a has no existence check and its read writes nothing on the 204, so it
    // stays as it is.
    server().resetRequests();
    workspace().write("main.tf", E2E::providerBlock() + licenseResource("a", kFirst));
    applyUtc();
    EXPECT_EQ(requestsTo("DELETE", kLicensePath).size(), 1u);
    EXPECT_EQ(server().call("GET", kLicensePath).status, 204);
    expectCleanPlan();

    // One character changed is a new licence: updated in place, new ID.
    server().resetRequests();
    workspace().write("main.tf", E2E::providerBlock() + licenseResource("a", kSecond));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("gitcairn_license.a will be updated in-place"), std::string::npos) << plan.out;
    EXPECT_NE(flat(plan.out).find("~ license = (sensitive value)"), std::string::npos) << plan.out;
    applyUtc();
    posts = requestsTo("POST", kLicensePath);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], licenseBody(kSecond));
    a = resourceValues("gitcairn_license.a");
    EXPECT_EQ(a["id"], kSecondId);
    EXPECT_EQ(a["license"], kSecond);
    EXPECT_NE(a["support_entitlement_number"], firstEntitlement);
    expectCleanPlan();
    ASSERT_EQ(server().call("POST", kLicensePath, licenseBody(kFirst)).status, 200);

    // Another licence installed by hand: the plan sends the configured one again.
    plan = terraform({"plan", "-detailed-exitcode", "-no-color"}, {{"TZ", "UTC"}});
    EXPECT_EQ(plan.exitCode, 2) << plan.out << plan.err;
    EXPECT_NE(flat(plan.out).find("~ license = (sensitive value)"), std::string::npos) << plan.out;
    applyUtc();
    EXPECT_EQ(json::parse(server().call("GET", kLicensePath).body)["license"], kSecond);
    EXPECT_EQ(resourceValues("gitcairn_license.a")["id"], kSecondId);

    // An answer without a grace period end date stores the zero time's text.
    json answer = json::parse(server().call("GET", kLicensePath).body);
    answer.erase("gracePeriodEndDate");
    server().addOverride({{"method", "GET"}, {"path", kLicensePath}, {"status", 200}, {"body", answer.dump()}});
    auto refreshed = terraform({"apply", "-refresh-only", "-auto-approve", "-no-color"}, {{"TZ", "UTC"}});
    ASSERT_EQ(refreshed.exitCode, 0) << refreshed.out << refreshed.err;
    EXPECT_EQ(resourceValues("gitcairn_license.a")["grace_period_end_date"], "0001-01-01 00:00:00 +0000 UTC");
    server().clearOverrides();

    // Import by the digest: the read fills the text and the details.
    ASSERT_EQ(terraform({"state", "rm", "gitcairn_license.a"}).exitCode, 0);
    auto imported = terraform({"import", "-no-color", "gitcairn_license.a", kSecondId}, {{"TZ", "UTC"}});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    a = resourceValues("gitcairn_license.a");
    EXPECT_EQ(a["id"], kSecondId);
    EXPECT_EQ(a["license"], kSecond);
    EXPECT_EQ(a["expiry_date"], "2024-11-13 22:13:20 +0000 UTC");
    expectCleanPlan();

    // Destroy sends DELETE.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", kLicensePath).size(), 1u);
    EXPECT_EQ(server().call("GET", kLicensePath).status, 204);
}

// The server's API has no removal of its licence: a destroy answered 405 or
// 404 only takes the resource out of the state, saying so once; any other
// refusal fails the destroy and keeps the resource.
TEST_F(LicenseTest, DestroyOnAServerThatCannotRemoveItsLicence) {
    struct Case {
        const char* what;
        int status;
        bool removed;
    };
    for (const auto& c : {Case{"405", 405, true}, Case{"404", 404, true}, Case{"500", 500, false}}) {
        SCOPED_TRACE(c.what);
        workspace().write("main.tf", E2E::providerBlock() + licenseResource("a", kFirst));
        applyUtc();
        if (c.status == 405) {
            // The stand-in's switch: DELETE answers 405, as the server's API defines no DELETE there.
            ASSERT_EQ(server().call("POST", "/__devserver/license-delete", R"({"allowed":false})").status, 204);
        } else {
            const char* refusal = R"({"errors":[{"context":null,"message":"Refused.","exceptionName":null}]})";
            server().addOverride(
                {{"method", "DELETE"}, {"path", kLicensePath}, {"status", c.status}, {"body", refusal}});
        }
        server().resetRequests();
        auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
        EXPECT_EQ(requestsTo("DELETE", kLicensePath).size(), 1u);
        EXPECT_EQ(json::parse(server().call("GET", kLicensePath).body)["license"], kFirst);  // still installed
        std::size_t warnings = 0;
        for (const auto& line : latestTraceLines("keeps its licence")) {
            EXPECT_NE(line.find("[WARN] The server keeps its licence (it answered " + std::to_string(c.status) +
                                " to DELETE /rest/api/1.0/admin/license), removing it from state"),
                      std::string::npos)
                << line;
            ++warnings;
        }
        if (c.removed) {
            EXPECT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
            EXPECT_EQ(warnings, 1u);
            EXPECT_EQ(terraform({"state", "list"}).out, "");
        } else {
            EXPECT_NE(destroy.exitCode, 0);
            EXPECT_NE(flat(destroy.err).find("API Error: 500 /rest/api/1.0/admin/license Refused."), std::string::npos)
                << destroy.err;
            EXPECT_EQ(warnings, 0u);
            EXPECT_EQ(terraform({"state", "list"}).out, "gitcairn_license.a\n");
        }
        server().clearOverrides();
        ASSERT_EQ(server().call("POST", "/__devserver/license-delete", R"({"allowed":true})").status, 204);
    }
}

TEST_F(LicenseTest, RefusedLicenceKeepsTheState) {
    const std::string bad = "not a licence: " + kFirst;
    registerSecret(bad, /*sentToServer=*/true);

    // Refused at create: the server's error text, nothing in the state.
    workspace().write("main.tf", E2E::providerBlock() + licenseResource("a", bad));
    auto failed = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_NE(flat(failed.err).find("API Error: 400 /rest/api/1.0/admin/license The license could not be decoded."),
              std::string::npos)
        << failed.err;
    EXPECT_TRUE(workspace().showJson()["values"].is_null());

    // Refused at update: the ID and the text of the last good licence stay.
    workspace().write("main.tf", E2E::providerBlock() + licenseResource("a", kFirst));
    applyUtc();
    workspace().write("main.tf", E2E::providerBlock() + licenseResource("a", bad));
    failed = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_NE(flat(failed.err).find("API Error: 400 /rest/api/1.0/admin/license"), std::string::npos) << failed.err;
    auto a = resourceValues("gitcairn_license.a");
    EXPECT_EQ(a["id"], kFirstId);
    EXPECT_EQ(a["license"], kFirst);
    EXPECT_EQ(json::parse(server().call("GET", kLicensePath).body)["license"], kFirst);
}

}  // namespace license_test
