// The provider block through the real CLI: the schema Terraform sees, the
// configuration errors of both providers, the server format check, and the
// authentication the settings select.
#include <functional>
#include <gtest/gtest.h>

#include "bitbucket/connection_settings.h"

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace provider_config_test {

using testsupport::E2E;
using nlohmann::json;

std::string withProvider(const std::string& providerBody, const std::string& rest = "") {
    return R"(terraform {
  required_providers {
    gitcairn = {
      source = "gitcairn/gitcairn"
    }
  }
}

provider "gitcairn" {
)" + providerBody + "}\n" + rest;
}

// Terraform reads a data source whose arguments are all known during the plan. With this block a
// plain `plan` is enough to make the provider use its settings and send a request, with no apply
// and nothing to destroy.
const char* kReadServer = "data \"gitcairn_application_properties\" \"s\" {}\n";

// Counts overlapping matches too, since each search resumes one character after the last hit: "aa"
// occurs twice in "aaa". The needle must not be empty, as that would match at every position.
size_t count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

class ProviderConfigTest : public E2E {
protected:
    testsupport::DevServerOptions serverOptions() const override {
        testsupport::DevServerOptions o;
        o.tokens = {"token-for-tests"};
        return o;
    }
    // Runs a plan with only `env` as the provider's environment.
    testsupport::ProcessResult planWith(std::map<std::string, std::string> env) {
        // Starts with an entry for each of the four variables, so a run that names only some of
        // them still passes the others explicitly.
        std::map<std::string, std::string> cleared{
            {"BITBUCKET_SERVER", ""}, {"BITBUCKET_USERNAME", ""}, {"BITBUCKET_PASSWORD", ""}, {"BITBUCKET_TOKEN", ""}};
        // Assignment through `[]` replaces the entry already present; `insert` would keep the old
        // one and lose the caller's value.
        for (auto& [k, v] : env) cleared[k] = v;
        return workspace().terraform({"plan", "-no-color"}, cleared);
    }
};

TEST_F(ProviderConfigTest, SchemaAsTerraformSeesIt) {
    workspace().write("main.tf", withProvider(""));
    auto r = workspace().terraform({"providers", "schema", "-json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json schemas = json::parse(r.out)["provider_schemas"]["registry.terraform.io/gitcairn/gitcairn"];
    // The comparison below is exact, so `sensitive` is added only when true: an explicit
    // `"sensitive": false` would not equal a schema that leaves the key out.
    auto attr = [](const char* description, bool sensitive, const char* type = "string") {
        json a = {{"type", type}, {"description", description}, {"description_kind", "plain"}, {"optional", true}};
        if (sensitive) a["sensitive"] = true;
        return a;
    };
    // The whole provider schema is compared, not selected attributes. An attribute added, dropped
    // or reworded in the provider therefore fails here until this value is changed with it.
    json want = {
        {"version", 0},
        {"block",
         {{"attributes",
           {{"server", attr("The url of your bitbucket instance. For a locally run development instance this is for "
                            "example http://localhost:7990",
                            false)},
            {"username", attr("The username for authentication. If you're using a personal access token use your "
                              "normal username.",
                              false)},
            {"password", attr("the password for authentication. Personal access tokens are allowed, but http access "
                              "token aren't yet",
                              true)},
            {"token", attr("Token as alternative to the Password. Only use for repository access tokens. Personal "
                           "access tokens can use the normal basic authentication",
                           true)},
            {"request_timeout", attr(bitbucket::description::kRequestTimeout, false, "number")},
            {"max_retries", attr(bitbucket::description::kMaxRetries, false, "number")},
            {"ca_cert_file", attr(bitbucket::description::kCaCertFile, false)}}},
          {"description_kind", "plain"}}}};
    EXPECT_EQ(schemas["provider"], want) << schemas["provider"].dump(2);

    // Exactly the catalogue: 24 resource types (one of them served by the
    // attribute-based provider) and 14 data-source types, under one
    // provider-level schema.
    std::vector<std::string> resources, dataSources;
    // A `json` object iterates in sorted key order, so the expected lists must be alphabetical as
    // well. A new type goes in at its sorted place, not at the end.
    for (auto& [k, v] : schemas["resource_schemas"].items()) resources.push_back(k);
    for (auto& [k, v] : schemas["data_source_schemas"].items()) dataSources.push_back(k);
    EXPECT_EQ(resources, (std::vector<std::string>{
                             "gitcairn_banner", "gitcairn_default_reviewers_condition",
                             "gitcairn_global_permissions_group", "gitcairn_global_permissions_user", "gitcairn_group",
                             "gitcairn_license", "gitcairn_mail_server", "gitcairn_plugin", "gitcairn_plugin_config",
                             "gitcairn_project", "gitcairn_project_branch_permissions", "gitcairn_project_hook",
                             "gitcairn_project_permissions_group", "gitcairn_project_permissions_user",
                             "gitcairn_repository", "gitcairn_repository_access_token", "gitcairn_repository_deploy_key",
                             "gitcairn_repository_hook", "gitcairn_repository_permissions_group",
                             "gitcairn_repository_permissions_user", "gitcairn_repository_webhook", "gitcairn_user",
                             "gitcairn_user_access_token", "gitcairn_user_group"}));
    EXPECT_EQ(dataSources, (std::vector<std::string>{
                               "gitcairn_application_properties", "gitcairn_cluster",
                               "gitcairn_global_permissions_groups", "gitcairn_global_permissions_users",
                               "gitcairn_group_users", "gitcairn_groups", "gitcairn_plugin", "gitcairn_project_hooks",
                               "gitcairn_project_permissions_groups", "gitcairn_project_permissions_users",
                               "gitcairn_repository_hooks", "gitcairn_repository_permissions_groups",
                               "gitcairn_repository_permissions_users", "gitcairn_user"}));
    const json& project = schemas["resource_schemas"]["gitcairn_project"]["block"]["attributes"];
    // `optional` together with `computed` means that a configuration may set the ID, and the
    // provider fills it in otherwise. The key below is plainly `required`.
    EXPECT_EQ(project["id"], (json{{"type", "string"},
                                   {"description", "The ID: the project key."},
                                   {"description_kind", "plain"},
                                   {"optional", true},
                                   {"computed", true}}));
    EXPECT_EQ(project["key"],
              (json{{"type", "string"}, {"description", "The project key."}, {"description_kind", "plain"}, {"required", true}}));
    // Every type and every attribute carries its description (editors show them).
    std::function<void(const json&, const std::string&)> described = [&](const json& block, const std::string& path) {
        // `value` with an empty object as default lets a block without attributes or without
        // nested blocks pass through with no iterations.
        const json attributes = block.value("attributes", json::object()), nestedBlocks = block.value("block_types", json::object());
        for (const auto& [name, attr] : attributes.items())
            EXPECT_FALSE(attr.value("description", "").empty()) << path << "." << name;
        for (const auto& [name, nested] : nestedBlocks.items()) {
            EXPECT_FALSE(nested["block"].value("description", "").empty()) << path << "." << name;
            // The path grows with the depth, so a failure names the place as type.block.attribute.
            described(nested["block"], path + "." + name);
        }
    };
    // `schemas` is not const, so a kind that Terraform leaves out of its output becomes a null
    // value here, and its loop runs zero times.
    for (const char* kind : {"resource_schemas", "data_source_schemas", "ephemeral_resource_schemas"})
        for (const auto& [type, schema] : schemas[kind].items()) {
            EXPECT_FALSE(schema["block"].value("description", "").empty()) << type;
            described(schema["block"], type);
        }
}

TEST_F(ProviderConfigTest, MissingSettingsFailInBothProviders) {
    workspace().write("main.tf", withProvider("", kReadServer));
    auto r = planWith({});
    EXPECT_NE(r.exitCode, 0);
    for (const char* setting : {"server", "username", "password"}) {
        // The first letter is enough to pick the variable because the three names differ in it:
        // "server" gives BITBUCKET_SERVER, "username" gives BITBUCKET_USERNAME, and the remaining
        // one is the password.
        std::string variable = std::string("BITBUCKET_") + (setting[0] == 's' ? "SERVER" : setting[0] == 'u' ? "USERNAME" : "PASSWORD");
        std::string detail = std::string(setting) + " is required and must be provided in the provider config or the " +
                             variable + " environment variable";
        // One diagnostic from each provider: the attribute-based one with a summary.
        EXPECT_EQ(count(flat(r.err), detail), 2u) << r.err;
        // Searched in the raw output because the newline is part of the match. It tells the short
        // summary "server is required" from the other provider's error, which continues on the
        // same line with "and must be provided".
        EXPECT_EQ(count(r.err, std::string("Error: ") + setting + " is required\n"), 1u) << r.err;
    }

    // A token stands in for both username and password.
    r = planWith({{"BITBUCKET_SERVER", server().url()}, {"BITBUCKET_TOKEN", "token-for-tests"}});
    // The plan reads the data source, so exit code 0 also shows that the server took the token,
    // not just that the settings passed the check.
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(ProviderConfigTest, ServerWithoutSchemeFailsValidationOnlyWhenConfigured) {
    workspace().write("main.tf", withProvider("  server = \"example.com\"\n", kReadServer));
    // Username and password are supplied so that the server format is the only thing wrong with
    // the settings.
    auto r = planWith({{"BITBUCKET_USERNAME", "admin"}, {"BITBUCKET_PASSWORD", "x"}});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Error: Invalid Attribute Value Match"), std::string::npos) << r.err;
    EXPECT_NE(flat(r.err).find("Attribute server must contain the http schema (http:// or https://), got: example.com"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("on main.tf line 10, in provider \"gitcairn\""), std::string::npos) << r.err;

    // The same value from the environment is never validated.
    workspace().write("main.tf", withProvider("", kReadServer));
    // Names under .invalid are reserved and never resolve, so this run cannot reach a server. Only
    // the absence of the validation error is checked, not the exit code.
    r = planWith({{"BITBUCKET_SERVER", "example.invalid"}, {"BITBUCKET_USERNAME", "admin"}, {"BITBUCKET_PASSWORD", "x"}});
    EXPECT_EQ(r.err.find("Invalid Attribute Value Match"), std::string::npos) << r.err;
}

TEST_F(ProviderConfigTest, AuthenticationFollowsTheSettings) {
    struct Case {
        const char* name;
        std::string block;
        std::string wantAuthorizationPrefix;
    };
    const std::string url = server().url();
    const std::string password = server().options().adminPassword;
    std::vector<Case> cases = {
        {"token only", "  server = \"" + url + "/\"\n  token = \"token-for-tests\"\n", "Bearer "},
        {"username and password", "  server = \"" + url + "\"\n  username = \"admin\"\n  password = \"" + password + "\"\n",
         "Basic admin:"},
        {"password wins over token",
         "  server = \"" + url + "\"\n  username = \"admin\"\n  password = \"" + password + "\"\n  token = \"token-for-tests\"\n",
         "Basic admin:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, `reads[0]` would still be the first case's request, and the later
        // cases would compare its Bearer header with "Basic admin:".
        server().resetRequests();
        workspace().write("main.tf", withProvider(c.block, kReadServer));
        auto r = planWith({});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // One trailing "/" of the server is dropped: the path starts right after the host.
        auto reads = requestsTo("GET", "/rest/api/1.0/application-properties");
        // Had the slash been kept, the first case would have asked for "//rest/api/1.0/..."
        // instead of this path. The assertion also guards the `reads[0]` accesses below.
        ASSERT_FALSE(reads.empty());
        std::string authorization = reads[0]["headers"]["authorization"];
        // `rfind` with position 0 can match only at the start, so it returns 0 for a prefix and
        // `npos` for anything else.
        EXPECT_EQ(authorization.rfind(c.wantAuthorizationPrefix, 0), 0u) << authorization;
        EXPECT_EQ(reads[0]["headers"]["x-atlassian-token"], "no-check");
        // The stand-in accepted the credentials (else the read would have
        // failed) and shows them masked.
        std::string log = server().requests().dump();
        // The search covers the full dump of the recorded requests, so a credential showing up in
        // a path or body would be found as well as one in a header.
        EXPECT_EQ(log.find("token-for-tests"), std::string::npos);
        EXPECT_EQ(log.find(password), std::string::npos);
    }
}

}  // namespace provider_config_test
