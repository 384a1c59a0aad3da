// The write-only arguments (`<name>_wo` with `<name>_wo_version`) of every
// type that has one, with the real Terraform CLI against the stand-in: the
// value comes from an ephemeral variable, reaches the server in exactly one
// request per version and nowhere else (state, `show -json`, saved plans,
// Terraform's output and trace), a raised version sends it again, the stored
// form together with the write-only one is refused, and an import leaves the
// write-only argument null and ends with no copy of the secret in the state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace write_only_test {

using nlohmann::json;
using testsupport::E2E;

struct Row {
    std::string name;       // the test's name
    std::string type;       // the resource type
    std::string attribute;  // `<attribute>_wo`, `<attribute>_wo_version`
    std::string arguments;  // the other arguments of the resource
    std::vector<std::pair<std::string, std::string>> seeds;  // POST path, body: what the resource needs first
    // The request that carries the value: its method and the start of its
    // path, at create and at an update.
    std::string createCarrier, updateCarrier;
    // Where the state would hold a copy of the secret: the stored attribute,
    // or what the server shows of it.
    json::json_pointer copy;
    bool storedForm;  // `<attribute>` exists and conflicts with `<attribute>_wo`
    // The server shows the secret, so an import reads it into the state.
    bool serverShowsSecret;
    std::string first, second;  // the values at version 1 and 2
    std::string importId;       // of the resource holding `second`
    // The texts of a further refusal of the stored form beside the write-only one.
    std::vector<std::string> alsoRefused = {};
};

// For the test list: the row's name rather than its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const std::string kWebhooks = "/rest/api/1.0/projects/PRJ/repos/repo/webhooks";

const std::vector<Row> kRows = {
    {"repository_webhook", "gitcairn_repository_webhook", "secret",
     "  project     = \"PRJ\"\n  repository  = \"repo\"\n  name        = \"ci\"\n"
     "  webhook_url = \"https://ci.example.com/hook\"\n  events      = [\"repo:refs_changed\"]\n",
     {{"/rest/api/1.0/projects", R"({"key":"PRJ","name":"Project"})"},
      {"/rest/api/1.0/projects/PRJ/repos", R"({"name":"repo"})"}},
     "POST " + kWebhooks, "PUT " + kWebhooks + "/", json::json_pointer("/secret"), true, true,
     "woWebhookOne7Qx2k9", "woWebhookTwo3Mz8p4", "PRJ/repo/ci"},
    {"mail_server", "gitcairn_mail_server", "password",
     "  hostname       = \"smtp.example.com\"\n  username       = \"relay\"\n"
     "  sender_address = \"bitbucket@example.com\"\n",
     {}, "PUT /rest/api/1.0/admin/mail-server", "PUT /rest/api/1.0/admin/mail-server",
     json::json_pointer("/password"), true, false, "woMailOne7Qx2k9", "woMailTwo3Mz8p4", "smtp.example.com"},
    // The ID is the SHA-256 digest of the text.
    {"license", "gitcairn_license", "license", "", {}, "POST /rest/api/1.0/admin/license",
     "POST /rest/api/1.0/admin/license", json::json_pointer("/license"), true, true, "AAABwoLicenceOne7Qx2k9",
     "AAABwoLicenceTwo3Mz8p4", "5294ed8d570ac35884c31bb5d11af7aa91cadf8ae0ffe42796328fb9408ff9bb",
     {"Error: Invalid combination of arguments",
      "\"license\": only one of `license,license_wo` can be specified, but `license,license_wo` were specified."}},
    {"plugin", "gitcairn_plugin", "license", "  key     = \"com.example.hello\"\n  version = \"1.0.0\"\n", {},
     "PUT /rest/plugins/1.0/com.example.hello-key/license?os_authType=basic",
     "PUT /rest/plugins/1.0/com.example.hello-key/license?os_authType=basic",
     json::json_pointer("/applied_license/0/raw_license"), true, true, "woPluginOne7Qx2k9", "woPluginTwo3Mz8p4",
     "com.example.hello"},
    // No stored form: an initial password instead of the generated one.
    {"user", "gitcairn_user", "password",
     "  name          = \"wo-user\"\n  email_address = \"wo@example.com\"\n  display_name  = \"Wo User\"\n", {},
     "POST /rest/api/1.0/admin/users?name=wo-user&password=", "PUT /rest/api/1.0/admin/users/credentials",
     json::json_pointer("/initial_password"), false, false, "woUserOne7Qx2k9", "woUserTwo3Mz8p4", "wo-user"},
};

// A copy of the secret the state may hold: absent, null or "" is none.
bool holdsCopy(const json& values, const json::json_pointer& copy) {
    return values.contains(copy) && !values[copy].is_null() && values[copy] != "";
}

class WriteOnlyTest : public E2E, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        E2E::SetUp();
        // The stand-in is the plugin marketplace too.
        ::setenv("GITCAIRN_MARKETPLACE_URL", server().url().c_str(), 1);
        for (const auto& [path, body] : row().seeds) {
            auto r = server().call("POST", path, body);
            ASSERT_EQ(r.status, 201) << path << ": " << r.body;
        }
        registerSecret(row().first, /*sentToServer=*/true);
        registerSecret(row().second, /*sentToServer=*/true);
    }
    void TearDown() override {
        ::unsetenv("GITCAIRN_MARKETPLACE_URL");
        ::unsetenv("TF_VAR_secret");
        E2E::TearDown();
    }

    const Row& row() const { return GetParam(); }
    std::string address() const { return row().type + ".r"; }
    std::string writeOnly() const { return row().attribute + "_wo"; }

    // The resource with `<attribute>_wo = var.secret`, the variable set to
    // `value` for every run that follows; `version` (if any) and `extra` lines.
    void configure(const std::string& value, const std::string& version, const std::string& extra = "") {
        ::setenv("TF_VAR_secret", value.c_str(), 1);
        std::string body = row().arguments + extra + "  " + writeOnly() + " = var.secret\n";
        if (!version.empty()) body += "  " + writeOnly() + "_version = " + version + "\n";
        workspace().write("main.tf", providerBlock() + R"(variable "secret" {
  type      = string
  sensitive = true
  ephemeral = true
}

resource ")" + row().type + "\" \"r\" {\n" + body + "}\n");
    }

    // Exactly one recorded request carries `value`, and it is `carrier`'s.
    void expectCarriedOnce(const std::string& value, const std::string& carrier) {
        std::vector<json> carrying;
        for (const auto& r : server().requests())
            if (r.dump().find(value) != std::string::npos) carrying.push_back(r);
        ASSERT_EQ(carrying.size(), 1u) << json(carrying).dump(1);
        const std::string seen =
            carrying[0]["method"].get<std::string>() + " " + carrying[0]["path"].get<std::string>();
        EXPECT_TRUE(seen.starts_with(carrier)) << seen;
        // In what the client sent, not in a header.
        EXPECT_NE((carrying[0]["path"].dump() + carrying[0]["body"].dump()).find(value), std::string::npos);
    }

    // The registered secrets are in neither the state file, nor `show -json`,
    // nor a saved plan (shown or raw), and the state holds no copy.
    void expectNowhereStored() {
        EXPECT_EQ(workspace().findSecret(workspace().read("terraform.tfstate")), "")
            << "terraform.tfstate";
        auto shown = terraform({"show", "-json"});
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_EQ(workspace().findSecret(shown.out), "") << "show -json";
        auto plan = terraform({"plan", "-no-color", "-out=p.tfplan"});
        ASSERT_EQ(plan.exitCode, 0) << plan.out << plan.err;
        auto shownPlan = terraform({"show", "-json", "p.tfplan"});
        ASSERT_EQ(shownPlan.exitCode, 0) << shownPlan.err;
        EXPECT_EQ(workspace().findSecret(shownPlan.out), "") << "show -json p.tfplan";
        json values = resourceValues(address());
        EXPECT_TRUE(values[writeOnly()].is_null()) << values.dump();
        EXPECT_FALSE(holdsCopy(values, row().copy)) << row().copy.to_string();
    }
};

TEST_P(WriteOnlyTest, SentOncePerVersionAndNeverStored) {
    // Version 1: sent in the create, nowhere stored, and the next plan is empty.
    configure(row().first, "1");
    apply();
    expectCarriedOnce(row().first, row().createCarrier);
    expectNowhereStored();
    expectCleanPlan();

    // Version 2 with a new value: sent once more, in an update.
    server().resetRequests();
    configure(row().second, "2");
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find(address() + " will be updated in-place"), std::string::npos) << plan.out;
    apply();
    expectCarriedOnce(row().second, row().updateCarrier);
    if (!row().storedForm) {
        // The user's new password, in the server's own form.
        auto puts = requestsTo("PUT", "/rest/api/1.0/admin/users/credentials");
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(json::parse(puts[0]["body"].get<std::string>()),
                  (json{{"name", "wo-user"}, {"password", row().second}, {"passwordConfirm", row().second}}));
    }
    expectNowhereStored();
    expectCleanPlan();

    // The stored form together with the write-only one is refused before
    // anything reaches the server.
    if (row().storedForm) {
        server().resetRequests();
        configure(row().second, "2", "  " + row().attribute + " = \"AAABStoredForm\"\n");
        auto refused = terraform({"plan", "-no-color"});
        EXPECT_NE(refused.exitCode, 0);
        const std::string err = flat(refused.err);
        EXPECT_NE(err.find("Error: Conflicting configuration arguments"), std::string::npos) << err;
        EXPECT_NE(err.find("\"" + writeOnly() + "\": conflicts with " + row().attribute), std::string::npos) << err;
        for (const auto& text : row().alsoRefused) EXPECT_NE(err.find(text), std::string::npos) << err;
        for (const auto& r : server().requests()) EXPECT_EQ(r["method"], "GET") << r.dump();
    }

    // Import: the write-only argument is null, as Terraform cannot read it.
    configure(row().second, "2");
    ASSERT_EQ(terraform({"state", "rm", address()}).exitCode, 0);
    auto imported = terraform({"import", "-no-color", address(), row().importId});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    json values = resourceValues(address());
    EXPECT_TRUE(values[writeOnly()].is_null()) << values.dump();
    EXPECT_TRUE(values[writeOnly() + "_version"].is_null()) << values.dump();
    EXPECT_EQ(holdsCopy(values, row().copy), row().serverShowsSecret) << row().copy.to_string();

    if (!row().serverShowsSecret) {
        // Nothing to drop, and no version the import could know of.
        configure(row().second, "");
        expectCleanPlan();
        return;
    }
    // The server's copy the import read is dropped in one in-place update.
    auto planned = terraform({"plan", "-no-color", "-out=i.tfplan"});
    ASSERT_EQ(planned.exitCode, 0) << planned.out << planned.err;
    auto shown = terraform({"show", "-json", "i.tfplan"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    json changes = json::parse(shown.out)["resource_changes"];
    ASSERT_EQ(changes.size(), 1u) << planned.out;
    EXPECT_EQ(changes[0]["change"]["actions"], json({"update"})) << planned.out;
    EXPECT_EQ(changes[0]["change"]["before"].value(row().copy, json()), row().second) << planned.out;
    // A copy in a computed attribute (the plugin's applied_license) keeps its
    // prior value in the plan, as every computed attribute of an update does:
    // the read after the update drops it.
    if (row().copy == json::json_pointer("/" + row().attribute)) {
        EXPECT_FALSE(holdsCopy(changes[0]["change"]["after"], row().copy)) << planned.out;
    }
    server().resetRequests();
    apply();
    expectCarriedOnce(row().second, row().updateCarrier);
    expectNowhereStored();
    expectCleanPlan();
}

INSTANTIATE_TEST_SUITE_P(Types, WriteOnlyTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace write_only_test
