// The release packages: scripts/release.sh lays out the zip, the manifest,
// the checksums, a filesystem mirror and a Debian package, and Terraform
// installs the provider from that mirror with `terraform init` and a version
// constraint, in a directory that never saw it before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace release_test {

using testsupport::E2E;
using testsupport::ProcessResult;
using testsupport::runProcess;
namespace fs = std::filesystem;

class ReleaseTest : public E2E {};

// Packages binaries that are already built, checks each artefact, and then uses the mirror as a
// user would. The steps build on each other: init needs the mirror written by the script, and plan
// needs the provider installed by init.
TEST_F(ReleaseTest, MirrorInstallsWithAVersionConstraint) {
    const std::string out = workspace().path() + "/dist";
    const std::string bin = GITCAIRN_BIN_DIR;
    // The script gets the version as its argument and the binaries and output directory through
    // the environment, so the packages land inside this test's workspace.
    ProcessResult release = runProcess({std::string(GITCAIRN_SOURCE_DIR) + "/scripts/release.sh", "0.1.0"},
                                       {{"GITCAIRN_RELEASE_BINARY", bin + "/terraform-provider-gitcairn"},
                                        {"GITCAIRN_RELEASE_DEVSERVER", bin + "/gitcairn-devserver"},
                                        {"GITCAIRN_RELEASE_OUT", out}});
    ASSERT_EQ(release.exitCode, 0) << release.out << release.err;

    const std::string zip = "terraform-provider-gitcairn_0.1.0_linux_amd64.zip";
    const std::string manifest = "terraform-provider-gitcairn_0.1.0_manifest.json";
    std::ifstream sums(out + "/terraform-provider-gitcairn_0.1.0_SHA256SUMS");
    std::stringstream sumsText;
    sumsText << sums.rdbuf();
    // A checksum line is the hash, two spaces and the file name. Including the spaces and the
    // newline matches the complete bare name, so an entry with a directory in front would not
    // pass.
    EXPECT_NE(sumsText.str().find("  " + zip + "\n"), std::string::npos) << sumsText.str();
    EXPECT_NE(sumsText.str().find("  " + manifest + "\n"), std::string::npos) << sumsText.str();
    auto manifestJson = nlohmann::json::parse(std::ifstream(out + "/" + manifest), nullptr, false);
    EXPECT_EQ(manifestJson["metadata"]["protocol_versions"], nlohmann::json::array({"6.0"}));
    // Runs inside the output directory because the list holds bare file names. With -c, sha256sum
    // hashes each listed file again and fails if one differs or cannot be read.
    ProcessResult checked = runProcess({"sha256sum", "-c", "terraform-provider-gitcairn_0.1.0_SHA256SUMS"}, {}, out);
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;

    // Lists the package's contents without installing it, so the test needs no root rights.
    ProcessResult contents = runProcess({"dpkg-deb", "-c", out + "/gitcairn_0.1.0_amd64.deb"}, {});
    ASSERT_EQ(contents.exitCode, 0) << contents.err;
    // Terraform on Linux searches /usr/share/terraform/plugins by default, and expects host,
    // namespace, type, version and platform as the directories below it.
    EXPECT_NE(contents.out.find("./usr/share/terraform/plugins/registry.terraform.io/gitcairn/gitcairn/0.1.0/"
                                "linux_amd64/terraform-provider-gitcairn_v0.1.0"),
              std::string::npos)
        << contents.out;
    EXPECT_NE(contents.out.find("./usr/bin/gitcairn-devserver"), std::string::npos) << contents.out;

    // A fresh directory that installs from the mirror only.
    workspace().write("cli.tfrc", "provider_installation {\n"
                                  "  filesystem_mirror {\n"
                                  "    path    = \"" + out + "/mirror\"\n"
                                  "    include = [\"registry.terraform.io/gitcairn/gitcairn\"]\n"
                                  "  }\n"
                                  "  direct {\n"
                                  "    exclude = [\"registry.terraform.io/gitcairn/gitcairn\"]\n"
                                  "  }\n"
                                  "}\n");
    // "~> 0.1.0" accepts 0.1.0 and later 0.1 releases but not 0.2.0, so the version passed to the
    // script has to stay in that range.
    workspace().write("main.tf", R"(terraform {
  required_providers {
    gitcairn = {
      source  = "gitcairn/gitcairn"
      version = "~> 0.1.0"
    }
  }
}

provider "gitcairn" {}

data "gitcairn_application_properties" "server" {}
)");
    // The CLI configuration above excludes this provider from direct downloads, so a mirror with a
    // wrong layout makes init fail here instead of falling back to the registry.
    ProcessResult init = terraform({"init", "-no-color", "-input=false"});
    ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
    EXPECT_NE(init.out.find("Installed gitcairn/gitcairn v0.1.0"), std::string::npos) << init.out;
    // Init writes the lock file once it has selected a provider version.
    EXPECT_TRUE(fs::exists(workspace().path() + "/.terraform.lock.hcl"));
    // Reading the data source makes the plan start the installed binary and query the server,
    // which init alone does not do. The provider block is empty, so its settings have to come from
    // the environment.
    ProcessResult plan = terraform({"plan", "-no-color", "-input=false"});
    EXPECT_EQ(plan.exitCode, 0) << plan.out << plan.err;
}

}  // namespace release_test
