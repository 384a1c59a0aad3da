// gitcairn_mail_server with the real Terraform CLI against the stand-in:
// defaults, the password (sent, never read back, never logged), a new host
// name updating in place under a new ID, switching STARTTLS off, removing the
// credentials, changes behind Terraform's back, import, errors, destroy.
#include <gtest/gtest.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace mail_server_test {

using nlohmann::json;
using testsupport::E2E;

const std::string kMailPath = "/rest/api/1.0/admin/mail-server";
const std::string kMailPassword = "smtp-relay-pass-7Qx2";

std::string mailConfig(const std::string& body) {
    return E2E::providerBlock() + "resource \"gitcairn_mail_server\" \"m\" {\n" + body + "}\n";
}

class MailServerTest : public E2E {
protected:
    void SetUp() override {
        E2E::SetUp();
        registerSecret(kMailPassword, /*sentToServer=*/true);
    }
    json serverMail() { return json::parse(server().call("GET", kMailPath).body, nullptr, false); }
};

TEST_F(MailServerTest, LifecycleFromCreateToDestroy) {
    // Host name and sender only: port 25 and STARTTLS on are sent, the rest left out.
    workspace().write("main.tf", mailConfig(R"(
  hostname       = "smtp.example.com"
  sender_address = "bitbucket@example.com"
)"));
    apply();
    auto puts = requestsTo("PUT", kMailPath);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], R"({"hostname":"smtp.example.com","port":25,"use-start-tls":true,)"
                               R"("require-start-tls":false,"sender-address":"bitbucket@example.com"})");
    auto values = resourceValues("gitcairn_mail_server.m");
    EXPECT_EQ(values["id"], "smtp.example.com");
    EXPECT_EQ(values["port"], 25);
    EXPECT_EQ(values["protocol"], "SMTP");  // the server's choice
    EXPECT_EQ(values["use_start_tls"], true);
    expectCleanPlan();

    // Credentials: the password is sent, kept from the configuration and never a change.
    server().resetRequests();
    const std::string withCredentials = R"(
  hostname       = "smtp.example.com"
  port           = 587
  username       = "relay"
  password       = ")" + kMailPassword + R"("
  sender_address = "bitbucket@example.com"
)";
    workspace().write("main.tf", mailConfig(withCredentials));
    apply();
    puts = requestsTo("PUT", kMailPath);
    ASSERT_EQ(puts.size(), 1u);
    // The protocol, computed, now holds the server's value and is sent back.
    EXPECT_EQ(puts[0]["body"], R"({"hostname":"smtp.example.com","port":587,"protocol":"SMTP","use-start-tls":true,)"
                               R"("require-start-tls":false,"username":"relay","password":")" +
                                   kMailPassword + R"(","sender-address":"bitbucket@example.com"})");
    EXPECT_FALSE(serverMail().contains("password"));
    values = resourceValues("gitcairn_mail_server.m");
    EXPECT_EQ(values["password"], kMailPassword);
    EXPECT_EQ(values["username"], "relay");
    expectCleanPlan();

    // A new host name updates in place and becomes the ID.
    server().resetRequests();
    workspace().write("main.tf", mailConfig(R"(
  hostname       = "relay.example.com"
  port           = 587
  username       = "relay"
  password       = ")" + kMailPassword + R"("
  sender_address = "bitbucket@example.com"
)"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    apply();
    EXPECT_EQ(requestsTo("PUT", kMailPath).size(), 1u);
    EXPECT_TRUE(requestsTo("DELETE", kMailPath).empty());
    values = resourceValues("gitcairn_mail_server.m");
    EXPECT_EQ(values["id"], "relay.example.com");
    EXPECT_EQ(values["hostname"], "relay.example.com");
    expectCleanPlan();

    // STARTTLS off and the credentials removed: the server's update is
    // partial, so false and "" must be sent for them to take effect.
    server().resetRequests();
    workspace().write("main.tf", mailConfig(R"(
  hostname       = "relay.example.com"
  port           = 587
  use_start_tls  = false
  sender_address = "bitbucket@example.com"
)"));
    apply();
    puts = requestsTo("PUT", kMailPath);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], std::string(R"({"hostname":"relay.example.com","port":587,"protocol":"SMTP",)"
                                           R"("use-start-tls":false,"require-start-tls":false,"username":"",)"
                                           R"("password":"","sender-address":"bitbucket@example.com"})"));
    auto onServer = serverMail();
    EXPECT_EQ(onServer["use-start-tls"], false);
    EXPECT_FALSE(onServer.contains("username")) << onServer.dump();
    expectCleanPlan();

    // Back to credentials; then changed behind Terraform's back: the plan
    // restores the port, and the password, never read back, is no change.
    workspace().write("main.tf", mailConfig(withCredentials));
    apply();
    ASSERT_EQ(server().call("PUT", kMailPath, R"({"port":2525,"password":"changed-by-hand"})").status, 200);
    plan = terraform({"plan", "-detailed-exitcode", "-no-color"});
    EXPECT_EQ(plan.exitCode, 2) << plan.out << plan.err;
    EXPECT_NE(flat(plan.out).find("~ port = 2525 -> 587"), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("password"), std::string::npos) << plan.out;
    apply();
    EXPECT_EQ(serverMail()["port"], 587);

    // Import by host name: the password is not on the server, so the
    // configured one shows as a (sensitive) change and is sent.
    ASSERT_EQ(terraform({"state", "rm", "gitcairn_mail_server.m"}).exitCode, 0);
    auto imported = terraform({"import", "-no-color", "gitcairn_mail_server.m", "smtp.example.com"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    values = resourceValues("gitcairn_mail_server.m");
    EXPECT_EQ(values["id"], "smtp.example.com");
    EXPECT_EQ(values["hostname"], "smtp.example.com");
    EXPECT_EQ(values["port"], 587);
    EXPECT_EQ(values["username"], "relay");
    EXPECT_EQ(values["sender_address"], "bitbucket@example.com");
    EXPECT_TRUE(values["password"].is_null());
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(flat(plan.out).find("+ password = (sensitive value)"), std::string::npos) << plan.out;
    server().resetRequests();
    apply();
    puts = requestsTo("PUT", kMailPath);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_NE(puts[0]["body"].get<std::string>().find(R"("password":")" + kMailPassword + "\""), std::string::npos);
    expectCleanPlan();

    // Removed on the server: the read answers 204, writes nothing and the
    // resource stays in the state (there is no existence check).
    ASSERT_EQ(server().call("DELETE", kMailPath).status, 204);
    expectCleanPlan();

    // Destroy sends DELETE.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", kMailPath).size(), 1u);
}

TEST_F(MailServerTest, BadInputAndServerErrors) {
    // A port outside 1..65535 is refused at validation.
    workspace().write("main.tf", mailConfig(R"(
  hostname       = "smtp.example.com"
  port           = 0
  sender_address = "bitbucket@example.com"
)"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("expected port to be in the range (1 - 65535), got 0"), std::string::npos)
        << plan.err;

    // A sender address the server refuses: its error text, nothing in the state.
    workspace().write("main.tf", mailConfig(R"(
  hostname       = "smtp.example.com"
  sender_address = "nobody"
)"));
    auto failed = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_NE(flat(failed.err).find("API Error: 400 /rest/api/1.0/admin/mail-server The sender address must be a "
                                    "valid e-mail address."),
              std::string::npos)
        << failed.err;
    EXPECT_TRUE(workspace().showJson()["values"].is_null());

    // A refused update keeps the ID and the state of the last good one.
    workspace().write("main.tf", mailConfig(R"(
  hostname       = "smtp.example.com"
  password       = ")" + kMailPassword + R"("
  sender_address = "bitbucket@example.com"
)"));
    apply();
    workspace().write("main.tf", mailConfig(R"(
  hostname       = "relay.example.com"
  password       = ")" + kMailPassword + R"("
  sender_address = "nobody"
)"));
    failed = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_NE(flat(failed.err).find("API Error: 400 /rest/api/1.0/admin/mail-server"), std::string::npos)
        << failed.err;
    auto values = resourceValues("gitcairn_mail_server.m");
    EXPECT_EQ(values["id"], "smtp.example.com");
    EXPECT_EQ(values["sender_address"], "bitbucket@example.com");
}

}  // namespace mail_server_test
