// The fixture of end-to-end tests: a fresh stand-in server and a fresh
// Terraform working directory per test, the provider configured for the
// stand-in through the environment, and helpers for the usual checks.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/devserver.h"
#include "support/process.h"
#include "support/terraform.h"

namespace testsupport {

class E2E : public ::testing::Test {
public:
    // required_providers and an empty provider block.
    static std::string providerBlock();
    // Terraform wraps diagnostic details to the terminal width: the text with
    // every run of white space made one blank, for searching.
    static std::string flat(const std::string& text);

protected:
    void SetUp() override;
    void TearDown() override;

    // Options of the stand-in server; tests override them before SetUp.
    virtual DevServerOptions serverOptions() const { return {}; }

    DevServer& server() { return *server_; }
    TerraformWorkspace& workspace() { return *workspace_; }

    // BITBUCKET_SERVER, BITBUCKET_USERNAME, BITBUCKET_PASSWORD for the stand-in.
    std::map<std::string, std::string> providerEnv() const;
    // terraform <args> in the workspace with the provider environment (and `env` on top).
    ProcessResult terraform(std::vector<std::string> args, std::map<std::string, std::string> env = {});
    // terraform <args> started in the background, with the provider environment.
    TerraformWorkspace::Background start(std::vector<std::string> args, std::map<std::string, std::string> env = {});
    // apply -auto-approve; a failure fails the test with Terraform's output.
    ProcessResult apply(std::vector<std::string> extra = {});
    // plan -detailed-exitcode must report no changes.
    void expectCleanPlan();
    // The attribute values of one resource or data source in `terraform show -json`.
    nlohmann::json resourceValues(const std::string& address);
    // The recorded requests with this method and exactly this path (query included).
    std::vector<nlohmann::json> requestsTo(const std::string& method, const std::string& path);

    // Registers a secret for the scan that follows every Terraform run (see
    // TerraformWorkspace::addSecret): the configured password and tokens are
    // registered by SetUp; tests add what they configure or receive (generated
    // passwords, issued tokens, webhook secrets, licence texts). A credential
    // must also never appear in the stand-in's request log, which shows the
    // authentication header masked; a secret the provider must send to the
    // server (sentToServer) may appear in the requests that carry it.
    //
    // Besides, after every run the secrets the stand-in handed out meanwhile
    // (see DevServer::issuedSecrets) are registered by themselves, and the
    // basic authentication header's base64 form of the configured user and
    // password counts as a credential too.
    void registerSecret(const std::string& secret, bool sentToServer = false);

private:
    // After each Terraform run: registers what the stand-in issued, then
    // searches its request log for credentials.
    void afterRun();
    void scanRequestLog();

    std::vector<std::string> credentials_;
    size_t issuedSeen_ = 0;
    std::unique_ptr<DevServer> server_;
    std::unique_ptr<TerraformWorkspace> workspace_;
};

}  // namespace testsupport
