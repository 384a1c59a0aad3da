// gitcairn_plugin_config: a JSON document written to a configuration endpoint
// of an installed plugin and read back from the "values" member of the
// endpoint's answer. The resource knows nothing of the document; destroying it
// leaves the server's configuration as last written.
#include <nlohmann/json.hpp>

#include "bitbucket/api/json_span.h"
#include "bitbucket/client/urls.h"
#include "bitbucket/resources/common.h"

namespace bitbucket::resources::plugins {

using namespace terraform::sdk;

namespace {

// The endpoint is appended to the server's base URL: a text that does not
// begin with "/" ("@other.example/x") would send the request, credentials
// and all, to another host.
std::string pluginConfigEndpointError(const std::string& attribute, const std::string& value) {
    return "expected " + attribute + " to be a server path beginning with \"/\" without blanks or control " +
           "characters, got " + nlohmann::json(value).dump();
}

Validation validatePluginConfigEndpoint(const Value& value, const std::string& key) {
    Validation v;
    if (value.isKnown() && value.type().kind() == terraform::values::Type::Kind::String &&
        !client::isServerPath(value.asString()))
        v.errors.push_back(pluginConfigEndpointError(key, value.asString()));
    return v;
}

// The raw text of the "values" member of the endpoint's answer ("" when the
// answer has none).
std::expected<std::string, std::string> readPluginConfig(const GitcairnProvider& provider,
                                                         const std::string& endpoint) {
    auto r = provider.bitbucketClient->get(endpoint);
    if (!r.ok()) return std::unexpected(r.errorText());
    auto values = api::rawJsonMember(r.response->body, "values");
    if (!values) return std::unexpected(values.error());
    return std::string(values->value_or(""));
}

Status resourcePluginConfigRead(ResourceData& d, const GitcairnProvider& provider) {
    const std::string endpoint = d.id();
    if (!client::isServerPath(endpoint)) return fail(pluginConfigEndpointError("the ID", endpoint));
    d.set("config_endpoint", endpoint);
    auto values = readPluginConfig(provider, endpoint);
    if (!values) return fail(values.error());
    d.set("values", *values);
    return ok();
}

// The document is the whole body, sent as it stands.
Status resourcePluginConfigCreateOrUpdate(ResourceData& d, const GitcairnProvider& provider) {
    const std::string endpoint = d.getString("config_endpoint");
    if (!client::isServerPath(endpoint)) return fail(pluginConfigEndpointError("config_endpoint", endpoint));
    auto r = provider.bitbucketClient->put(endpoint, d.getString("values"));
    if (!r.ok()) return status(r);
    d.setId(endpoint);
    return resourcePluginConfigRead(d, provider);
}

Status resourcePluginConfigDelete(ResourceData&, const GitcairnProvider&) { return ok(); }

Resource resourcePluginConfig() {
    Definition r;
    r.description =
        "Writes a JSON configuration document to a REST endpoint of an installed plugin and reads it back. The "
        "resource knows nothing about the plugin or the document: you give the endpoint's path and the text.";
    r.schema = {
        {"id", idAttribute("The ID: the endpoint path.")},
        {"config_endpoint",
         string().required().forceNew().validate(validatePluginConfigEndpoint).description(
             "The endpoint: a server path beginning with `/`, without blanks or control characters, appended to "
             "the provider's `server` URL.")},
        {"values",
         string().required().description(
             "The document, sent unchanged as the whole body of a `PUT` (`application/json`).")},
    };
    r.create = resourcePluginConfigCreateOrUpdate;
    r.read = resourcePluginConfigRead;
    r.update = resourcePluginConfigCreateOrUpdate;
    r.del = resourcePluginConfigDelete;
    r.importable = true;
    return r;
}

}  // namespace

const catalogue::Registration pluginConfigType = catalogue::resource("gitcairn_plugin_config", resourcePluginConfig);

}  // namespace bitbucket::resources::plugins
