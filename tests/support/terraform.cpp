#include "support/terraform.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

namespace testsupport {

namespace fs = std::filesystem;

std::string providerBinDir() { return GITCAIRN_BIN_DIR; }

std::string providerBinary() { return providerBinDir() + "/terraform-provider-gitcairn"; }

TerraformWorkspace::TerraformWorkspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/gitcairn-tf-XXXXXX";
    if (!mkdtemp(templ.data())) {
        ADD_FAILURE() << "cannot create a Terraform workspace in " << templ;
        return;
    }
    dir_ = templ;
    // Kept apart from the *.tf files; Terraform reads only what
    // TF_CLI_CONFIG_FILE names.
    cliConfig_ = dir_ + "/cli.tfrc";
    write("cli.tfrc",
          "provider_installation {\n"
          "  dev_overrides {\n"
          "    \"gitcairn/gitcairn\" = \"" + providerBinDir() + "\"\n"
          "  }\n"
          "  direct {}\n"
          "}\n");
}

TerraformWorkspace::~TerraformWorkspace() {
    if (dir_.empty()) return;
    if (::testing::Test::HasFailure()) {
        std::cerr << "[ workspace ] kept for inspection: " << dir_ << "\n";
        return;
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void TerraformWorkspace::write(const std::string& file, const std::string& content) {
    fs::path p = fs::path(dir_) / file;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) ADD_FAILURE() << "cannot write " << p;
}

ProcessResult TerraformWorkspace::terraform(std::vector<std::string> args, std::map<std::string, std::string> env) {
    std::map<std::string, std::string> fullEnv = {
        {"TF_CLI_CONFIG_FILE", cliConfig_},
        {"CHECKPOINT_DISABLE", "1"},
        {"TF_IN_AUTOMATION", "1"},
    };
    for (auto& [k, v] : env) fullEnv[k] = v;
    args.insert(args.begin(), "terraform");
    return runProcess(args, fullEnv, dir_);
}

nlohmann::json TerraformWorkspace::showJson() {
    ProcessResult r = terraform({"show", "-json", "-no-color"});
    if (r.exitCode != 0) {
        ADD_FAILURE() << "terraform show -json failed (" << r.exitCode << "):\n" << r.err;
        return nullptr;
    }
    auto parsed = nlohmann::json::parse(r.out, nullptr, false);
    if (parsed.is_discarded()) {
        ADD_FAILURE() << "terraform show -json printed no JSON:\n" << r.out;
        return nullptr;
    }
    return parsed;
}

}  // namespace testsupport
