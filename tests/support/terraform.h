// A scratch Terraform working directory wired to the provider binary built in
// this tree through a CLI configuration of its own (dev_overrides), so no
// `terraform init` is needed and nothing is fetched.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace testsupport {

// The directory holding terraform-provider-gitcairn and gitcairn-devserver:
// $GITCAIRN_BIN_DIR when set (the end-to-end tests of one build then drive
// the binaries of another, such as a sanitizer build), else this build's.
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
    // The content of `file` (relative to the directory); "" when it cannot be read.
    std::string read(const std::string& file) const;

    // Runs `terraform <args>` in the directory with TF_CLI_CONFIG_FILE pointing
    // at the workspace's configuration, CHECKPOINT_DISABLE=1,
    // TF_IN_AUTOMATION=1, and `env` on top. Callers pass -no-color etc.
    ProcessResult terraform(std::vector<std::string> args, std::map<std::string, std::string> env = {});

    // The same run started in the background (for tests that interrupt it);
    // `finish` waits for its end and then searches it as `terraform` does.
    struct Background {
        std::unique_ptr<BackgroundProcess> process;
        std::string command;
        std::string trace;
    };
    Background start(std::vector<std::string> args, std::map<std::string, std::string> env = {});
    ProcessResult finish(Background& run, std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // The trace log of the last run.
    std::string lastTrace() const;

    // `terraform show -json`, parsed; a failure is reported as a test failure
    // and gives a null value.
    nlohmann::json showJson();

    // A secret that must never reach Terraform's output or its trace log:
    // every run has TF_LOG=trace (into a file of the workspace), and after
    // each run its output and its trace are searched for the secret as
    // written and in its JSON-, query- and path-escaped forms. A find fails
    // the test. A secret added after some runs (one the server issued) is
    // also searched for in the traces of those runs. Secrets shorter than 6
    // characters are not searched for (they would be found by chance).
    // `show`, `output` and `state` print the state, sensitive values
    // included, by design: their standard output is not searched, their
    // trace is.
    void addSecret(const std::string& secret);
    // Called after every run, before its output and trace are searched: the
    // end-to-end fixture registers the secrets the stand-in handed out during
    // the run and searches the stand-in's request log there.
    void setRunHook(std::function<void()> hook) { runHook_ = std::move(hook); }
    // Where the secret scan finds a registered secret in `text`: a description
    // of the first find (the secret itself masked), or "" when there is none.
    std::string findSecret(const std::string& text) const;

    const std::string& path() const { return dir_; }
    const std::string& cliConfigPath() const { return cliConfig_; }

private:
    std::map<std::string, std::string> environment(const std::string& trace, std::map<std::string, std::string> env) const;
    void scan(const std::string& command, const ProcessResult& r, const std::string& trace);

    std::string dir_;
    std::string cliConfig_;
    std::vector<std::string> secretForms_;
    std::optional<nlohmann::json> shown_;  // the last `show -json`, of the state in shownState_
    std::string shownState_;
    std::function<void()> runHook_;
    int runs_ = 0;
};

// A value escaped as the provider escapes it in a query ("+" for a blank) and
// in a path segment: every byte but letters, digits and "-_.~" as %XX.
std::string queryEscaped(const std::string& value);
std::string pathEscaped(const std::string& value);

// A secret as written and in the escaped forms it takes inside JSON (UTF-8
// kept, and every non-ASCII character as \u escapes), query values and path
// segments (each form once).
std::vector<std::string> secretForms(const std::string& secret);

// Standard base64 with padding (the form of "user:password" in a basic
// authentication header).
std::string base64(const std::string& bytes);

}  // namespace testsupport
