// A scratch Terraform working directory wired to the provider binary built in
// this tree through a CLI configuration of its own (dev_overrides), so no
// `terraform init` is needed and nothing is fetched.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace testsupport {

// The directory holding terraform-provider-gitcairn.
std::string providerBinDir();
// <providerBinDir()>/terraform-provider-gitcairn
std::string providerBinary();

class TerraformWorkspace {
public:
    // Creates a fresh temporary directory and its CLI configuration file.
    TerraformWorkspace();
    // Removes the directory, unless the current test failed: then it is kept
    // for inspection and its path is printed.
    ~TerraformWorkspace();
    TerraformWorkspace(const TerraformWorkspace&) = delete;
    TerraformWorkspace& operator=(const TerraformWorkspace&) = delete;

    // Writes `content` to `file` (relative to the directory; parents created).
    void write(const std::string& file, const std::string& content);

    // Runs `terraform <args>` in the directory with TF_CLI_CONFIG_FILE pointing
    // at the workspace's configuration, CHECKPOINT_DISABLE=1,
    // TF_IN_AUTOMATION=1, and `env` on top. Callers pass -no-color etc.
    ProcessResult terraform(std::vector<std::string> args, std::map<std::string, std::string> env = {});

    // `terraform show -json`, parsed; a failure is reported as a test failure
    // and gives a null value.
    nlohmann::json showJson();

    const std::string& path() const { return dir_; }
    const std::string& cliConfigPath() const { return cliConfig_; }

private:
    std::string dir_;
    std::string cliConfig_;
};

}  // namespace testsupport
