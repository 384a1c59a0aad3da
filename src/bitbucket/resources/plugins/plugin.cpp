// gitcairn_plugin: an app installed from the plugin marketplace into the
// server's plugin manager, kept enabled or disabled, with the licence the
// user supplies. The install returns before the server has finished it, so
// create waits for the plugin to appear and then for the enable and licence
// steps to go through.
#include "bitbucket/catalogue.h"
#include "bitbucket/resource_plugin.h"

#include "bitbucket/marketplace/client.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/api/json_record.h"
#include "bitbucket/resources/plugins/waits.h"
#include "bitbucket/client/urls.h"
#include "terraform/log.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::Omit;
using api::field;
using client::BitbucketClient;
using client::escapePathSegment;
using client::escapeQueryValue;

namespace {

// ---- the marketplace's version record (decoded only) ----

struct PluginMarketplaceHref {
    std::string href;
    static constexpr auto jsonFields() { return std::tuple{field("href", &PluginMarketplaceHref::href)}; }
};

struct PluginMarketplaceVersionLinks {
    PluginMarketplaceHref self;
    static constexpr auto jsonFields() { return std::tuple{field("self", &PluginMarketplaceVersionLinks::self)}; }
};

struct PluginMarketplaceArtifactLinks {
    PluginMarketplaceHref self;
    PluginMarketplaceHref binary;
    static constexpr auto jsonFields() {
        return std::tuple{field("self", &PluginMarketplaceArtifactLinks::self),
                          field("binary", &PluginMarketplaceArtifactLinks::binary)};
    }
};

struct PluginMarketplaceArtifact {
    PluginMarketplaceArtifactLinks links;
    static constexpr auto jsonFields() { return std::tuple{field("_links", &PluginMarketplaceArtifact::links)}; }
};

struct PluginMarketplaceEmbedded {
    PluginMarketplaceArtifact artifact;
    static constexpr auto jsonFields() { return std::tuple{field("artifact", &PluginMarketplaceEmbedded::artifact)}; }
};

struct PluginMarketplaceVersion {
    std::string name;
    PluginMarketplaceVersionLinks links;
    PluginMarketplaceEmbedded embedded;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &PluginMarketplaceVersion::name),
                          field("_links", &PluginMarketplaceVersion::links),
                          field("_embedded", &PluginMarketplaceVersion::embedded)};
    }
};

// ---- the plugin manager's records ----

struct PluginVendor {
    std::string name;
    std::string marketplaceLink;
    std::string link;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &PluginVendor::name, Omit::Empty),
                          field("marketplaceLink", &PluginVendor::marketplaceLink, Omit::Empty),
                          field("link", &PluginVendor::link, Omit::Empty)};
    }
};

// Decoded by read and by the enable step, which sends it back with the new
// "enabled". Empty values are left out of that body, except "enabled": the
// plugin manager's update is partial, so a body without it would leave a
// plugin enabled that the configuration disables. "vendor" is always an object.
struct Plugin {
    std::string key;
    bool enabled = false;
    bool enabledByDefault = false;
    std::string version;
    std::string description;
    std::string name;
    bool userInstalled = false;
    bool isOptional = false;
    PluginVendor vendor;
    static constexpr auto jsonFields() {
        return std::tuple{field("key", &Plugin::key, Omit::Empty),
                          field("enabled", &Plugin::enabled),
                          field("enabledByDefault", &Plugin::enabledByDefault, Omit::Empty),
                          field("version", &Plugin::version, Omit::Empty),
                          field("description", &Plugin::description, Omit::Empty),
                          field("name", &Plugin::name, Omit::Empty),
                          field("userInstalled", &Plugin::userInstalled, Omit::Empty),
                          field("optional", &Plugin::isOptional, Omit::Empty),
                          field("vendor", &Plugin::vendor)};
    }
};

struct PluginLicense {
    bool valid = false;
    bool evaluation = false;
    bool nearlyExpired = false;
    api::jsonTime maintenanceExpiryDate;
    bool maintenanceExpired = false;
    std::string licenseType;
    api::jsonTime expiryDate;
    std::string rawLicense;
    bool renewable = false;
    std::string organizationName;
    std::string contactEmail;
    bool enterprise = false;
    bool dataCenter = false;
    bool subscription = false;
    bool active = false;
    bool autoRenewal = false;
    bool upgradable = false;
    bool crossgradeable = false;
    bool purchasePastServerCutoffDate = false;
    std::string supportEntitlementNumber;
    static constexpr auto jsonFields() {
        return std::tuple{field("valid", &PluginLicense::valid),
                          field("evaluation", &PluginLicense::evaluation),
                          field("nearlyExpired", &PluginLicense::nearlyExpired),
                          field("maintenanceExpiryDate", &PluginLicense::maintenanceExpiryDate),
                          field("maintenanceExpired", &PluginLicense::maintenanceExpired),
                          field("licenseType", &PluginLicense::licenseType),
                          field("expiryDate", &PluginLicense::expiryDate),
                          field("rawLicense", &PluginLicense::rawLicense),
                          field("renewable", &PluginLicense::renewable),
                          field("organizationName", &PluginLicense::organizationName),
                          field("contactEmail", &PluginLicense::contactEmail),
                          field("enterprise", &PluginLicense::enterprise),
                          field("dataCenter", &PluginLicense::dataCenter),
                          field("subscription", &PluginLicense::subscription),
                          field("active", &PluginLicense::active),
                          field("autoRenewal", &PluginLicense::autoRenewal),
                          field("upgradable", &PluginLicense::upgradable),
                          field("crossgradeable", &PluginLicense::crossgradeable),
                          field("purchasePastServerCutoffDate", &PluginLicense::purchasePastServerCutoffDate),
                          field("supportEntitlementNumber", &PluginLicense::supportEntitlementNumber)};
    }
};

struct PluginLicenseBody {
    std::string rawLicense;
    static constexpr auto jsonFields() { return std::tuple{field("rawLicense", &PluginLicenseBody::rawLicense)}; }
};

constexpr const char* kPluginMediaType = "application/vnd.atl.plugins.plugin+json";
constexpr const char* kPluginLicenseMediaType = "application/vnd.atl.plugins+json";
constexpr const char* kPluginInstallWaiting = "Waiting for plugin installation to finish...";
constexpr const char* kPluginUpdateWaiting = "Waiting for plugin updates to finish...";

std::string pluginPath(const std::string& key) { return "/rest/plugins/1.0/" + escapePathSegment(key) + "-key"; }
std::string pluginLicensePath(const std::string& key) { return pluginPath(key) + "/license"; }

// The configured licence, masked in every log line of the calls that may carry it.
std::vector<std::string> pluginSecrets(const ResourceData& d) {
    std::string license = d.getString("license");
    if (license.empty()) return {};
    return {license};
}

std::expected<PluginMarketplaceVersion, std::string> readMarketplacePluginVersion(const marketplace::Client& client,
                                                                                  const std::string& key,
                                                                                  const std::string& version) {
    auto r = client.get("/rest/2/addons/" + escapePathSegment(key) + "/versions/name/" + escapePathSegment(version));
    if (!r.ok()) return std::unexpected(r.errorText());
    return api::decode<PluginMarketplaceVersion>(*r.response);
}

std::expected<bool, Error> resourcePluginExists(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    std::string key = d.id().empty() ? d.getString("key") : d.id();
    auto r = provider->bitbucketClient->get(pluginPath(key));
    if (!r.ok()) return fail("failed to get plugin " + key + " from bitbucket: " + r.errorText());
    return r.response->statusCode == 200;
}

// Gives the plugin the configured `enabled`: the server's record sent back
// with that value.
Status pluginEnableStep(const ResourceData& d, const BitbucketClient& client, const std::string& key) {
    const std::string path = pluginPath(key) + "?os_authType=basic";
    auto r = client.get(path);
    if (!r.ok()) return fail(r.errorText());
    auto plugin = api::decode<Plugin>(*r.response);
    if (!plugin) return fail(plugin.error());
    plugin->enabled = d.getBool("enabled");
    auto put = client.send("PUT", path, api::encode(*plugin), kPluginMediaType);
    if (!put.ok()) return fail(put.errorText());
    return ok();
}

// Applies the configured licence, or removes the plugin's licence when none
// is configured. The server refuses a licence it cannot use with 400; that
// is not an error: the read that follows shows what the server applied.
Status pluginLicenseStep(const ResourceData& d, const BitbucketClient& client, const std::string& key) {
    const std::string path = pluginLicensePath(key) + "?os_authType=basic";
    const std::string license = d.getString("license");
    if (license.empty()) {
        auto r = client.remove(path);
        if (!r.ok()) return fail(r.errorText());
        return ok();
    }
    auto r = client.send("PUT", path, api::encode(PluginLicenseBody{license}), kPluginLicenseMediaType, {license});
    if (r.apiError && r.apiError->statusCode == 400) {
        terraform::log::warn("The plugin manager refused the licence of plugin " + key +
                             " (status 400); the licence it reports is kept");
        return ok();
    }
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

Status resourcePluginUpdate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    const BitbucketClient& client = *provider->bitbucketClient;
    const std::string key = d.getString("key");
    if (d.isNewResource() || d.hasChange("enabled")) {
        if (auto s = pluginEnableStep(d, client, key); !s) return s;
    }
    if (d.isNewResource() || d.hasChange("license")) {
        if (auto s = pluginLicenseStep(d, client, key); !s) return s;
    }
    return resourcePluginRead(d, meta);
}

Status resourcePluginCreate(ResourceData& d, const Meta& meta, const util::RetryClock& clock) {
    const auto* provider = providerData(meta);
    if (!provider || !provider->marketplaceClient) return fail(kNotConfigured);
    const BitbucketClient& client = *provider->bitbucketClient;
    const std::string key = d.getString("key");
    const std::string version = d.getString("version");

    auto found = readMarketplacePluginVersion(*provider->marketplaceClient, key, version);
    if (!found) return fail(found.error());
    // The server downloads the file and runs it: only from https, or from the
    // mirror the operator put in place of the marketplace.
    const std::string& download = found->embedded.artifact.links.binary.href;
    const std::string marketplaceBase = provider->marketplaceClient->baseUrl();
    if (!client::isTrustedPluginDownload(download, marketplaceBase)) {
        return fail("refusing to install plugin " + key + " " + version + ": the marketplace gives the download link " +
                    nlohmann::json(download).dump() + ", which is neither an absolute https URL nor on the " +
                    "marketplace's own host (" + marketplaceBase + ")");
    }

    auto tokenAnswer = client.get("/rest/plugins/1.0/?os_authType=basic");
    if (!tokenAnswer.ok()) return fail(tokenAnswer.errorText());
    const std::string token = tokenAnswer.response->header("upm-token");
    auto installed = client.installPluginWithUri("/rest/plugins/1.0/?token=" + escapeQueryValue(token), download, key);
    if (!installed.ok()) return fail(installed.errorText());
    d.setId(key);

    const util::RetrySchedule schedule;
    const terraform::StopContext* stop = client.options.stop.get();
    auto visible = util::retryWithin(schedule, clock, stop, kPluginInstallWaiting, [&]() -> std::expected<void, std::string> {
        auto exists = resourcePluginExists(d, meta);
        if (!exists) return std::unexpected(exists.error().message);
        if (!*exists) return std::unexpected("the plugin manager does not show plugin " + key + " yet");
        return {};
    });
    if (!visible) return fail(visible.error());
    auto updated = util::retryWithin(schedule, clock, stop, kPluginUpdateWaiting, [&]() -> std::expected<void, std::string> {
        auto s = resourcePluginUpdate(d, meta);
        if (!s) return std::unexpected(s.error().message);
        return {};
    });
    if (!updated) return fail(updated.error());
    return ok();
}

Status resourcePluginDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->remove(pluginPath(d.getString("key")));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

Value pluginTimeText(const api::jsonTime& t) { return Value::String(t.toString()); }

std::map<std::string, Value> pluginAppliedLicenseBlock(const PluginLicense& l) {
    return {{"valid", Value::Bool(l.valid)},
            {"evaluation", Value::Bool(l.evaluation)},
            {"nearly_expired", Value::Bool(l.nearlyExpired)},
            {"maintenance_expiry_date", pluginTimeText(l.maintenanceExpiryDate)},
            {"maintenance_expired", Value::Bool(l.maintenanceExpired)},
            {"license_type", Value::String(l.licenseType)},
            {"expiry_date", pluginTimeText(l.expiryDate)},
            {"raw_license", Value::String(l.rawLicense)},
            {"renewable", Value::Bool(l.renewable)},
            {"organization_name", Value::String(l.organizationName)},
            {"contact_email", Value::String(l.contactEmail)},
            {"enterprise", Value::Bool(l.enterprise)},
            {"data_center", Value::Bool(l.dataCenter)},
            {"subscription", Value::Bool(l.subscription)},
            {"active", Value::Bool(l.active)},
            {"auto_renewal", Value::Bool(l.autoRenewal)},
            {"upgradable", Value::Bool(l.upgradable)},
            {"crossgradeable", Value::Bool(l.crossgradeable)},
            {"purchase_past_server_cutoff_date", Value::Bool(l.purchasePastServerCutoffDate)},
            {"support_entitlement_number", Value::String(l.supportEntitlementNumber)}};
}

}  // namespace

Status resourcePluginRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    const BitbucketClient& client = *provider->bitbucketClient;
    if (!d.id().empty()) {
        if (auto s = d.set("key", d.id()); !s) return s;
    }
    const std::string key = d.getString("key");
    auto r = client.get(pluginPath(key));
    if (!r.ok()) return fail(r.errorText());
    auto plugin = api::decode<Plugin>(*r.response);
    if (!plugin) return fail(plugin.error());
    std::map<std::string, std::string> vendor{{"name", plugin->vendor.name},
                                              {"link", plugin->vendor.link},
                                              {"marketplace_link", plugin->vendor.marketplaceLink}};
    for (auto s : {d.set("enabled", plugin->enabled), d.set("enabled_by_default", plugin->enabledByDefault),
                   d.set("version", plugin->version), d.set("description", plugin->description),
                   d.set("name", plugin->name), d.set("user_installed", plugin->userInstalled),
                   d.set("optional", plugin->isOptional), d.set("vendor", vendor)})
        if (!s) return s;

    auto l = client.get(pluginLicensePath(key), pluginSecrets(d));
    if (!l.ok()) return fail(l.errorText());
    auto license = api::decode<PluginLicense>(*l.response);
    if (!license) return fail(license.error());
    return d.set("applied_license", std::vector<std::map<std::string, Value>>{pluginAppliedLicenseBlock(*license)});
}

std::shared_ptr<const Resource> pluginAppliedLicenseSchema() {
    auto block = std::make_shared<Resource>();
    block->schema = {
        {"valid", boolean().computed()},
        {"evaluation", boolean().computed()},
        {"nearly_expired", boolean().computed()},
        {"maintenance_expiry_date", string().computed()},
        {"maintenance_expired", boolean().computed()},
        {"license_type", string().computed()},
        {"expiry_date", string().computed()},
        {"raw_license", string().computed().sensitive()},
        {"renewable", boolean().computed()},
        {"organization_name", string().computed()},
        {"contact_email", string().computed()},
        {"enterprise", boolean().computed()},
        {"data_center", boolean().computed()},
        {"subscription", boolean().computed()},
        {"active", boolean().computed()},
        {"auto_renewal", boolean().computed()},
        {"upgradable", boolean().computed()},
        {"crossgradeable", boolean().computed()},
        {"purchase_past_server_cutoff_date", boolean().computed()},
        {"support_entitlement_number", string().computed()},
    };
    return block;
}

Resource resourcePlugin() { return resourcePlugin(util::RetryClock::steady()); }

Resource resourcePlugin(const util::RetryClock& clock) {
    Resource r;
    r.schema = {
        {"key", string().required().forceNew()},
        {"version", string().required().forceNew()},
        {"enabled", boolean().optional().defaultValue(Value::Bool(true))},
        {"license", string().optional().sensitive()},
        {"enabled_by_default", boolean().computed()},
        {"description", string().computed()},
        {"name", string().computed()},
        {"user_installed", boolean().computed()},
        {"optional", boolean().computed()},
        {"vendor", mapOf(string()).computed()},
        {"applied_license", listOfObjects(pluginAppliedLicenseSchema()).computed()},
    };
    r.create = [clock](ResourceData& d, const Meta& meta) { return resourcePluginCreate(d, meta, clock); };
    r.read = resourcePluginRead;
    r.update = resourcePluginUpdate;
    r.del = resourcePluginDelete;
    r.exists = resourcePluginExists;
    r.importable = true;
    return r;
}

const catalogue::Registration pluginType = catalogue::resource("gitcairn_plugin", [] { return resourcePlugin(); });

}  // namespace bitbucket
