// The plugin binary as Terraform starts, drives and stops it, and as a user
// runs it by hand (help, bad flags, no magic cookie, debug mode).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/terraform.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace plugin_test {

using testsupport::BackgroundProcess;
using testsupport::ProcessResult;
using testsupport::providerBinary;
using testsupport::runProcess;
using testsupport::TerraformWorkspace;

const char* kAddress = "registry.terraform.io/gitcairn/gitcairn";

const char* kEmptyConfiguration = R"(
terraform {
  required_providers {
    gitcairn = { source = "gitcairn/gitcairn" }
  }
}

provider "gitcairn" {}
)";

const char* kNotAPlugin =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

std::string describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

bool isEmptyDir(const std::string& dir) {
    std::error_code ec;
    return std::filesystem::is_empty(dir, ec) && !ec;
}

TEST(Plugin, ProvidersSchemaShowsTheProviderBlock) {
    TerraformWorkspace ws;
    ws.write("main.tf", kEmptyConfiguration);
    ProcessResult r = ws.terraform({"providers", "schema", "-json"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    auto json = nlohmann::json::parse(r.out);
    const auto& attrs = json["provider_schemas"][kAddress]["provider"]["block"]["attributes"];
    for (const char* name : {"server", "username", "password", "token"}) {
        ASSERT_TRUE(attrs.contains(name)) << name << " in " << attrs.dump();
        EXPECT_EQ(attrs[name]["type"], "string") << name;
        EXPECT_EQ(attrs[name].value("optional", false), true) << name;
    }
    EXPECT_EQ(attrs["password"].value("sensitive", false), true);
    EXPECT_EQ(attrs["token"].value("sensitive", false), true);
    EXPECT_EQ(attrs["server"].value("sensitive", false), false);
}

// Every phase of a plan starts the plugin, talks mutual TLS (Terraform's
// default) or plain text, and stops it through the controller; the plugin
// must exit by itself and leave no socket behind.
TEST(Plugin, PlanStartsAndStopsThePluginCleanly) {
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "mutual TLS" : "plain text");
        TerraformWorkspace ws;
        ws.write("main.tf", kEmptyConfiguration);
        const std::string sockets = ws.path() + "/sockets";
        std::filesystem::create_directory(sockets);
        // The trace to standard error, where this test reads it.
        std::map<std::string, std::string> env = {{"TF_LOG", "TRACE"}, {"TF_LOG_PATH", ""}, {"TMPDIR", sockets}};
        if (!tls) env["TF_DISABLE_PLUGIN_TLS"] = "1";

        ProcessResult r = ws.terraform({"plan", "-no-color", "-input=false"}, env);
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_NE(r.out.find("No changes."), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("using plugin: version=6"), std::string::npos);
        // The provider names its version when it starts.
        EXPECT_NE(r.err.find(std::string("[INFO] terraform-provider-gitcairn ") + GITCAIRN_VERSION), std::string::npos);
        EXPECT_EQ(r.err.find("configuring client automatic mTLS") != std::string::npos, tls);
        EXPECT_NE(r.err.find("plugin exited"), std::string::npos);
        EXPECT_EQ(r.err.find("plugin failed to exit gracefully"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Plugin did not respond"), std::string::npos);
        EXPECT_TRUE(isEmptyDir(sockets)) << "socket directories left in " << sockets;
    }
}

TEST(Plugin, StartedByHandWithoutTheCookie) {
    // -debug=false is the same as no flag: the normal plugin start.
    for (std::vector<std::string> flags : {std::vector<std::string>{}, {"-debug=false"}}) {
        std::vector<std::string> argv = {"env", "-u", "TF_PLUGIN_MAGIC_COOKIE", providerBinary()};
        argv.insert(argv.end(), flags.begin(), flags.end());
        ProcessResult r = runProcess(argv, {});
        EXPECT_EQ(r.exitCode, 1) << describe(r);
        EXPECT_EQ(r.err, kNotAPlugin);
        EXPECT_EQ(r.out, "");
    }
    ProcessResult wrong = runProcess({providerBinary()}, {{"TF_PLUGIN_MAGIC_COOKIE", "nope"}});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.err, kNotAPlugin);
}

TEST(Plugin, CommandLineFlags) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string firstLine;  // of stderr
    };
    const std::string usage = "Usage of " + providerBinary() + ":";
    const std::vector<Case> cases = {
        {{"-h"}, 0, usage},
        {{"-help"}, 0, usage},
        {{"--help"}, 0, usage},
        {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
        {{"-debug=maybe"}, 2, "invalid boolean value \"maybe\" for -debug: parse error"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {providerBinary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = runProcess(argv, {});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << "\n" << describe(r);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine) << c.args[0];
        EXPECT_NE(r.err.find(usage + "\n  -debug\n    \tset to true to run the provider with support for debuggers"),
                  std::string::npos)
            << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

// Debug mode: the user starts the provider, Terraform attaches to it through
// TF_REATTACH_PROVIDERS for as many commands as it likes, SIGINT ends it.
TEST(Plugin, DebugModeAttachesAndStopsOnInterrupt) {
    TerraformWorkspace ws;
    ws.write("main.tf", kEmptyConfiguration);
    BackgroundProcess plugin({providerBinary(), "-debug"});
    ASSERT_TRUE(plugin.started()) << plugin.err();

    std::optional<std::string> line = plugin.readLine();
    ASSERT_TRUE(line) << plugin.err();
    EXPECT_EQ(*line,
              "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable with "
              "the following:");
    EXPECT_EQ(plugin.readLine(), "");
    line = plugin.readLine();
    ASSERT_TRUE(line);
    const std::string prefix = "\tTF_REATTACH_PROVIDERS='";
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    ASSERT_EQ(line->back(), '\'');
    const std::string value = line->substr(prefix.size(), line->size() - prefix.size() - 1);
    auto reattach = nlohmann::json::parse(value);
    ASSERT_TRUE(reattach.contains(kAddress)) << value;
    const auto& entry = reattach[kAddress];
    EXPECT_EQ(entry["Protocol"], "grpc");
    EXPECT_EQ(entry["ProtocolVersion"], 6);
    EXPECT_EQ(entry["Pid"], plugin.pid());
    EXPECT_EQ(entry["Test"], true);
    EXPECT_EQ(entry["Addr"]["Network"], "unix");
    const std::string socket = entry["Addr"]["String"];
    EXPECT_EQ(plugin.readLine(), "");

    // Each command connects anew and asks for the schema and configuration again.
    for (int run = 0; run < 2; ++run) {
        ProcessResult r = ws.terraform({"plan", "-no-color", "-input=false"}, {{"TF_REATTACH_PROVIDERS", value}});
        ASSERT_EQ(r.exitCode, 0) << "run " << run << "\n" << describe(r) << "\n--- plugin stderr\n" << plugin.err();
        EXPECT_NE(r.out.find("No changes."), std::string::npos);
    }

    plugin.signal(SIGINT);
    EXPECT_EQ(plugin.wait(), 0) << plugin.err();
    struct stat st;
    EXPECT_NE(stat(socket.c_str(), &st), 0) << "socket left behind: " << socket;
}

}  // namespace plugin_test
