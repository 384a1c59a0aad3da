/*
 * Assembles the provider served through terraform::sdk: the schema of its block, the types found
 * in the catalogue, and the callbacks that configure and stop it. Configuring reads the settings,
 * gathers diagnostics, and builds the two API clients only when there are none; the clients then
 * travel to the types as the meta value. Both callbacks hold the same StopContext, which ties a
 * stop request to the client options made during configuration.
 */
#include "bitbucket/provider.h"

#include "bitbucket/catalogue.h"
#include "bitbucket/connection_settings.h"
#include "bitbucket/marketplace/client.h"
#include "bitbucket/client/client.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/validation.h"

namespace bitbucket {

using terraform::protocol::AttributePath;
using terraform::protocol::Diagnostic;
using namespace terraform::sdk;

namespace {

// Reads the raw value so that a number nobody set stays distinct from an explicit 0, which the
// schema allows: the first gives nullopt, the second 0.
std::optional<int64_t> configuredInt(const ResourceData& d, const std::string& key) {
    Value v = d.getRaw(key);
    if (!v.isKnown() || v.type().kind() != terraform::values::Type::Kind::Number) return std::nullopt;
    return v.asNumber().toInt64();
}

ConfigureResult providerConfigure(ResourceData& d, const std::shared_ptr<terraform::StopContext>& stop) {
    ConfigureResult result;
    std::string server = d.getString("server");
    if (!server.empty() && server.back() == '/') server.pop_back();
    std::string username = d.getString("username");
    std::string password = d.getString("password");
    std::string token = d.getString("token");

    auto require = [&](const char* attribute, const char* variable) {
        result.diagnostics.push_back(Diagnostic::error(
            "",
            std::string(attribute) + " is required and must be provided in the provider config or the " + variable +
                " environment variable",
            AttributePath::root(attribute)));
    };
    // A setting not known yet (an ephemeral token Terraform opens only at
    // apply, say) will be given: it is not missing.
    auto given = [&](const std::string& value, const char* key) { return !value.empty() || d.getRaw(key).isUnknown(); };
    if (!given(server, "server")) require("server", "BITBUCKET_SERVER");
    // A token stands in for both username and password. With only a token set neither check
    // reports; with only a username set, the password check alone does.
    if (!given(username, "username") && !given(token, "token")) require("username", "BITBUCKET_USERNAME");
    if (!given(password, "password") && !given(token, "token")) require("password", "BITBUCKET_PASSWORD");
    ConnectionSettings settings{configuredInt(d, "request_timeout"), configuredInt(d, "max_retries"), std::nullopt};
    if (std::string ca = d.getString("ca_cert_file"); !ca.empty()) settings.caCertFile = ca;
    auto options = clientOptions(settings, stop);
    append(result.diagnostics, options.diagnostics);
    // A diagnostic of any severity ends here, so meta stays unset and no client exists.
    if (!result.diagnostics.empty()) return result;

    GitcairnProvider data;
    data.bitbucketClient =
        std::make_shared<const client::BitbucketClient>(server, username, password, token, options.server);
    data.marketplaceClient = std::make_shared<const marketplace::Client>(options.marketplace);
    result.meta = Meta(std::move(data));
    return result;
}

}  // namespace

terraform::sdk::Provider Provider() {
    terraform::sdk::Provider p;
    // Captured by value in both lambdas below, so the context outlives this function.
    auto stop = std::make_shared<terraform::StopContext>();
    p.schema = {
        {"server", string().optional().environmentDefault("BITBUCKET_SERVER").description(description::kServer)},
        {"username", string().optional().environmentDefault("BITBUCKET_USERNAME").description(description::kUsername)},
        {"password",
         string().optional().sensitive().environmentDefault("BITBUCKET_PASSWORD").description(description::kPassword)},
        {"token", string().optional().sensitive().environmentDefault("BITBUCKET_TOKEN").description(description::kToken)},
        // Their environment variables are read by the configure callback,
        // which also checks them.
        {"request_timeout", integer().optional().validate(IntAtLeast(0)).description(description::kRequestTimeout)},
        {"max_retries", integer().optional().validate(IntAtLeast(0)).description(description::kMaxRetries)},
        {"ca_cert_file", string().optional().description(description::kCaCertFile)},
    };
    // The factories run here, once per call to Provider(). Types register through namespace-scope
    // constants, so call this after static initialisation.
    for (const auto& [name, make] : catalogue::types().resources) p.resources.emplace(name, make());
    for (const auto& [name, make] : catalogue::types().dataSources) p.dataSources.emplace(name, make());
    p.configure = [stop](ResourceData& d) { return providerConfigure(d, stop); };
    p.stop = [stop] { stop->stop(); };
    return p;
}

}  // namespace bitbucket
