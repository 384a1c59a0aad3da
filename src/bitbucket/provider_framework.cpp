/*
 * Implements the attribute-based provider: it declares the provider block, turns its values into
 * the two API clients, and lists the types it serves from the catalogue. Configuring binds the
 * block to a typed model, fills gaps in the server and credentials from the environment, reports
 * what is still missing, and builds the clients in either case. The clients are shared by the data
 * handed to resources, data sources and ephemeral resources. The stop context lives as long as the
 * provider and is passed into the client options, so stopping acts on what configuring built.
 */
#include "bitbucket/provider_framework.h"

#include <cstdlib>

#include "bitbucket/catalogue.h"
#include "bitbucket/connection_settings.h"
#include "bitbucket/marketplace/client.h"
#include "bitbucket/provider.h"
#include "bitbucket/client/client.h"
#include "bitbucket/provider_data.h"

namespace bitbucket {

namespace fw = terraform::framework;

namespace {

// The provider block's descriptions are shared with the schema-based
// provider: the two provider schemas must be identical.
using description::kPassword;
using description::kServer;
using description::kToken;
using description::kUsername;

// Ties attribute names to model fields, built once on first use. The names repeat the keys set in
// schema(), so a new attribute needs an entry in both places as well as a model field.
const fw::ModelBinding<GitcairnProviderModel>& modelBinding() {
    static const auto binding = fw::ModelBinding<GitcairnProviderModel>()
                                    .field("server", &GitcairnProviderModel::server)
                                    .field("username", &GitcairnProviderModel::username)
                                    .field("password", &GitcairnProviderModel::password)
                                    .field("token", &GitcairnProviderModel::token)
                                    .field("request_timeout", &GitcairnProviderModel::requestTimeout)
                                    .field("max_retries", &GitcairnProviderModel::maxRetries)
                                    .field("ca_cert_file", &GitcairnProviderModel::caCertFile);
    return binding;
}

// The configured value when it is a non-empty string, else the environment
// variable's value ("" when unset). Null, unknown and empty values all fall
// back to the environment.
std::string configuredOrEnvironment(const fw::StringValue& configured, const char* variable) {
    if (configured.isKnown() && !configured.value().empty()) return configured.value();
    const char* fromEnvironment = std::getenv(variable);
    // getenv gives a null pointer for an unset variable, and building a std::string from null is
    // undefined, hence the fallback to "".
    return fromEnvironment ? fromEnvironment : "";
}

}  // namespace

std::string GitcairnProviderFramework::typeName() const { return "gitcairn"; }

// Every attribute is optional here, even server, because a value may come from the environment
// instead; configure() does the check for missing ones.
fw::Schema GitcairnProviderFramework::schema() const {
    fw::Schema s;
    s.attributes["server"] =
        fw::attribute(fw::Kind::String)
            .optional()
            .description(kServer)
            .validator(fw::stringMatchesRegex("^https?://.*$", "must contain the http schema (http:// or https://)"));
    s.attributes["username"] = fw::attribute(fw::Kind::String).optional().description(kUsername);
    s.attributes["password"] = fw::attribute(fw::Kind::String).optional().sensitive().description(kPassword);
    s.attributes["token"] = fw::attribute(fw::Kind::String).optional().sensitive().description(kToken);
    s.attributes["request_timeout"] = fw::attribute(fw::Kind::Int64)
                                          .optional()
                                          .description(description::kRequestTimeout)
                                          .validator(fw::int64AtLeast(0));
    s.attributes["max_retries"] =
        fw::attribute(fw::Kind::Int64).optional().description(description::kMaxRetries).validator(fw::int64AtLeast(0));
    s.attributes["ca_cert_file"] = fw::attribute(fw::Kind::String).optional().description(description::kCaCertFile);
    return s;
}

void GitcairnProviderFramework::configure(const fw::ProviderConfigureRequest& req, fw::ProviderConfigureResponse& resp) {
    GitcairnProviderModel model;
    // Reading errors do not end the function; the checks below add theirs to the same list, so one
    // run can report several problems.
    append(resp.diagnostics, modelBinding().read(req.config, model));

    std::string server = configuredOrEnvironment(model.server, "BITBUCKET_SERVER");
    if (!server.empty() && server.back() == '/') server.pop_back();
    // A setting not known yet (an ephemeral token Terraform opens only at
    // apply, say) will be given: it is not missing.
    auto given = [](const std::string& value, const fw::StringValue& configured) {
        // The second test matters when the fallback found nothing: an unknown token with
        // BITBUCKET_TOKEN unset leaves the string empty, yet counts as given.
        return !value.empty() || configured.isUnknown();
    };
    if (!given(server, model.server))
        resp.diagnostics.push_back(fw::Diagnostic::error(
            "server is required",
            "server is required and must be provided in the provider config or the BITBUCKET_SERVER environment "
            "variable"));

    // Read ahead of the username and password because both of their checks accept a token in their
    // place.
    std::string token = configuredOrEnvironment(model.token, "BITBUCKET_TOKEN");

    std::string username = configuredOrEnvironment(model.username, "BITBUCKET_USERNAME");
    if (!given(username, model.username) && !given(token, model.token))
        resp.diagnostics.push_back(fw::Diagnostic::error(
            "username is required",
            "username is required and must be provided in the provider config or the BITBUCKET_USERNAME "
            "environment variable"));

    std::string password = configuredOrEnvironment(model.password, "BITBUCKET_PASSWORD");
    if (!given(password, model.password) && !given(token, model.token))
        resp.diagnostics.push_back(fw::Diagnostic::error(
            "password is required",
            "password is required and must be provided in the provider config or the BITBUCKET_PASSWORD "
            "environment variable"));

    // Null and unknown both become nullopt, while an explicit 0 stays 0, so clientOptions can tell
    // "not set" from "zero".
    auto known = [](const fw::Int64Value& v) { return v.isKnown() ? std::optional(v.value()) : std::nullopt; };
    ConnectionSettings settings{known(model.requestTimeout), known(model.maxRetries), std::nullopt};
    // An empty path counts as not set, and unlike the credentials this setting has no environment
    // lookup here.
    if (model.caCertFile.isKnown() && !model.caCertFile.value().empty()) settings.caCertFile = model.caCertFile.value();
    // Passing stop_ links the options to the context that stop() signals.
    auto options = clientOptions(settings, stop_);
    append(resp.diagnostics, options.diagnostics);

    // Built whatever the diagnostics say; Terraform stops the run on an error.
    auto client = std::make_shared<const client::BitbucketClient>(
        std::move(server), std::move(username), std::move(password), std::move(token), options.server);
    // The server and credential strings were moved into the client just above, so any further use
    // of them belongs before that.
    auto marketplaceClient = std::make_shared<const marketplace::Client>(options.marketplace);
    // The three assignments copy the pointers, not the clients, so each client lives until its
    // last holder lets go.
    resp.resourceData = GitcairnProvider{client, marketplaceClient};
    resp.dataSourceData = GitcairnProvider{client, marketplaceClient};
    resp.ephemeralResourceData = GitcairnProvider{client, marketplaceClient};
}

// A separate catalogue list from the one Provider() serves: types made for the schema-based
// provider do not appear here.
std::vector<fw::ResourceFactory> GitcairnProviderFramework::resources() const {
    return catalogue::types().frameworkResources;
}

// The catalogue's data sources are served by Provider(), so this provider offers none, although
// configure() fills their data too.
std::vector<fw::DataSourceFactory> GitcairnProviderFramework::dataSources() const { return {}; }

std::vector<fw::EphemeralResourceFactory> GitcairnProviderFramework::ephemeralResources() const {
    return catalogue::types().ephemeralResources;
}

// The context is never replaced, so configuring this same object again after a stop would reuse
// the stopped one.
void GitcairnProviderFramework::stop() { stop_->stop(); }

// Each call gives an independent provider with its own stop context.
std::shared_ptr<fw::Provider> newGitcairnProviderFramework() { return std::make_shared<GitcairnProviderFramework>(); }

}  // namespace bitbucket
