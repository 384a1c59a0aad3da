#include "support/e2e.h"

namespace testsupport {

void E2E::SetUp() {
    server_ = std::make_unique<DevServer>(serverOptions());
    workspace_ = std::make_unique<TerraformWorkspace>();
    const auto& options = server_->options();
    registerSecret(options.adminPassword);
    // Basic authentication sends user and password in this base64 form, where a search for the
    // plain password would miss them.
    registerSecret(base64(options.adminUser + ":" + options.adminPassword));
    for (const auto& token : options.tokens) {
        registerSecret(token);
        registerSecret(base64(options.adminUser + ":" + token));
    }
    workspace_->setRunHook([this] { afterRun(); });
}

void E2E::registerSecret(const std::string& secret, bool sentToServer) {
    workspace_->addSecret(secret);
    // The workspace gets every secret, the log scan only those that must not appear there. Strings
    // under six characters are left out, as they could match unrelated log text by chance.
    if (!sentToServer && secret.size() >= 6) credentials_.push_back(secret);
}

void E2E::afterRun() {
    auto issued = server_->issuedSecrets();
    // issuedSeen_ carries over between runs, so each issued secret is registered once.
    for (; issuedSeen_ < issued.size(); ++issuedSeen_)
        registerSecret(issued[issuedSeen_].first, issued[issuedSeen_].second);
    scanRequestLog();
}

void E2E::scanRequestLog() {
    if (credentials_.empty()) return;
    // Searching the dumped text covers paths, headers and bodies in one go.
    std::string log = server_->requests().dump();
    for (const auto& secret : credentials_)
        for (const auto& form : secretForms(secret))
            if (log.find(form) != std::string::npos)
                ADD_FAILURE() << "a credential reached the stand-in's request log in the form of " << form.size()
                              << " characters";
}

void E2E::TearDown() {
    // What the test sent itself, after its last Terraform run.
    if (server_ && workspace_) scanRequestLog();
    // The workspace holds the hook that uses server_, so it goes first.
    workspace_.reset();
    server_.reset();
}

std::map<std::string, std::string> E2E::providerEnv() const {
    return {{"BITBUCKET_SERVER", server_->url()},
            {"BITBUCKET_USERNAME", server_->options().adminUser},
            {"BITBUCKET_PASSWORD", server_->options().adminPassword},
            {"BITBUCKET_TOKEN", ""}};
}

ProcessResult E2E::terraform(std::vector<std::string> args, std::map<std::string, std::string> env) {
    auto all = providerEnv();
    // Entries of env replace the defaults of the same name.
    for (auto& [k, v] : env) all[k] = v;
    return workspace_->terraform(std::move(args), all);
}

TerraformWorkspace::Background E2E::start(std::vector<std::string> args, std::map<std::string, std::string> env) {
    auto all = providerEnv();
    for (auto& [k, v] : env) all[k] = v;
    return workspace_->start(std::move(args), all);
}

ProcessResult E2E::apply(std::vector<std::string> extra) {
    std::vector<std::string> args{"apply", "-auto-approve", "-no-color"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = terraform(args);
    EXPECT_EQ(r.exitCode, 0) << "terraform apply failed\n" << r.out << r.err;
    return r;
}

void E2E::expectCleanPlan() {
    // With this flag Terraform exits with 0 for no changes, 1 for an error and 2 for pending
    // changes.
    auto r = terraform({"plan", "-detailed-exitcode", "-no-color"});
    EXPECT_EQ(r.exitCode, 0) << "the plan after apply is not empty\n" << r.out << r.err;
}

nlohmann::json E2E::resourceValues(const std::string& address) {
    nlohmann::json state = workspace_->showJson();
    // Looks at the root module only; resources in child modules are not found.
    for (const auto& r : state["values"]["root_module"]["resources"])
        if (r["address"] == address) return r["values"];
    ADD_FAILURE() << "no " << address << " in the state: " << state.dump();
    return nlohmann::json::object();
}

std::vector<nlohmann::json> E2E::requestsTo(const std::string& method, const std::string& path) {
    std::vector<nlohmann::json> out;
    for (const auto& r : server_->requests())
        if (r["method"] == method && r["path"] == path) out.push_back(r);
    return out;
}

std::string E2E::flat(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            blank = true;
            continue;
        }
        // The blank is written only before the next visible character, so white space at both ends
        // vanishes: " a \n b " becomes "a b".
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string E2E::providerBlock() {
    return R"(terraform {
  required_providers {
    gitcairn = {
      source = "gitcairn/gitcairn"
    }
  }
}

provider "gitcairn" {}

)";
}

}  // namespace testsupport
