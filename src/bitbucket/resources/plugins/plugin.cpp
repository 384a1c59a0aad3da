// gitcairn_plugin: an app installed from the plugin marketplace into the
// server's plugin manager, kept enabled or disabled, with the licence the
// user supplies. The install returns before the server has finished it, so
// create waits for the plugin to appear and then for the enable and licence
// steps to go through. The gitcairn_plugin data source reads one installed
// plugin by its key, with the same details.
#include "bitbucket/api/plugins.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/client/urls.h"
#include "bitbucket/marketplace/client.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/plugins/waits.h"
#include "terraform/log.h"

namespace bitbucket::resources::plugins {

using namespace terraform::sdk;
using client::BitbucketClient;
using client::escapePathSegment;
using client::escapeQueryValue;

namespace {

// The plugin record and its licence are sent with different media types: this one goes with the
// PUT in pluginEnableStep, the next with the PUT in pluginLicenseStep.
constexpr const char* kPluginMediaType = "application/vnd.atl.plugins.plugin+json";
constexpr const char* kPluginLicenseMediaType = "application/vnd.atl.plugins+json";
// These two texts are more than log lines: retryWithin returns them as the error when its deadline
// passes, so a user sees them as the reason a create failed.
constexpr const char* kPluginInstallWaiting = "Waiting for plugin installation to finish...";
constexpr const char* kPluginUpdateWaiting = "Waiting for plugin updates to finish...";

// A date of the licence, as its text ("0001-01-01 00:00:00 +0000 UTC" when
// the server reports none).
std::function<Value(const api::PluginLicense&)> licenseDate(api::jsonTime api::PluginLicense::*member) {
    // The member pointer is captured by value because the returned function is kept in the
    // attribute table and runs long after this call has returned.
    return [member](const api::PluginLicense& l) { return Value::String((l.*member).toString()); };
}

// The one block of `applied_license`.
const Attributes<api::PluginLicense>& appliedLicenseAttributes() {
    using L = api::PluginLicense;
    // Built once, on the first call, and kept for the life of the process, so the returned
    // reference stays valid. The same table gives the element type of `applied_license` in the
    // schema and, in resourcePluginRead, the values of that element; an attribute added here
    // appears in both.
    static const auto attributes =
        Attributes<L>()
            .add("valid", boolean().computed().description("Whether the licence is valid."), &L::valid)
            .add("evaluation", boolean().computed().description("Whether it is an evaluation licence."),
                 &L::evaluation)
            .add("nearly_expired", boolean().computed().description("Whether the licence expires soon."),
                 &L::nearlyExpired)
            .add("maintenance_expiry_date", string().computed().description("When the licence's maintenance ends."),
                 licenseDate(&L::maintenanceExpiryDate))
            .add("maintenance_expired",
                 boolean().computed().description("Whether the licence's maintenance has ended."),
                 &L::maintenanceExpired)
            .add("license_type", string().computed().description("The licence's type."), &L::licenseType)
            .add("expiry_date", string().computed().description("When the licence expires."),
                 licenseDate(&L::expiryDate))
            .add("raw_license",
                 string().computed().sensitive().description("The licence text the plugin manager holds."),
                 &L::rawLicense)
            .add("renewable", boolean().computed().description("Whether the licence can be renewed."),
                 &L::renewable)
            .add("organization_name",
                 string().computed().description("The organisation the licence is issued to."),
                 &L::organizationName)
            .add("contact_email", string().computed().description("The licence's contact e-mail address."),
                 &L::contactEmail)
            .add("enterprise", boolean().computed().description("Whether it is an enterprise licence."),
                 &L::enterprise)
            .add("data_center", boolean().computed().description("Whether it is a Data Center licence."),
                 &L::dataCenter)
            .add("subscription", boolean().computed().description("Whether it is a subscription."),
                 &L::subscription)
            .add("active", boolean().computed().description("Whether the licence is active."), &L::active)
            .add("auto_renewal", boolean().computed().description("Whether the licence renews itself."),
                 &L::autoRenewal)
            .add("upgradable", boolean().computed().description("Whether the licence can be upgraded."),
                 &L::upgradable)
            .add("crossgradeable", boolean().computed().description("Whether the licence can be crossgraded."),
                 &L::crossgradeable)
            .add("purchase_past_server_cutoff_date",
                 boolean().computed().description(
                     "Whether the licence was bought after the cut-off date of the server's version."),
                 &L::purchasePastServerCutoffDate)
            .add("support_entitlement_number",
                 string().computed().description("The licence's support entitlement number."),
                 &L::supportEntitlementNumber);
    return attributes;
}

// The vendor as the map `name`, `link`, `marketplace_link`.
Value vendorMap(const api::Plugin& p) {
    // All three keys are written even when the server gives no value for one of them; such a key
    // then holds the empty text of the decoded record.
    return Value::Map(terraform::values::Type::String(),
                      {{"name", Value::String(p.vendor.name)},
                       {"link", Value::String(p.vendor.link)},
                       {"marketplace_link", Value::String(p.vendor.marketplaceLink)}});
}

// The plugin record is never built from the configuration (the enable step
// sends the server's own record back), so the mapped attributes are read only.
const Attributes<api::Plugin>& pluginAttributes() {
    // `id`, `key` and `license` are added without a member of api::Plugin, so store() has nothing
    // to write to them. The ID and the key are set by the resource functions themselves, and the
    // configured licence stays in the state untouched by a read.
    static const auto attributes =
        Attributes<api::Plugin>()
            .add("id", idAttribute("The ID: the plugin key."))
            .add("key", string().required().forceNew().description("The plugin's key."))
            .add("version",
                 string().required().forceNew().description(
                     "A version name the marketplace knows; changing it uninstalls the plugin and installs the new "
                     "version."),
                 &api::Plugin::version, Mapping::Read)
            .add("enabled",
                 boolean().optional().defaultValue(Value::Bool(true)).description(
                     "Whether the plugin is enabled. Always sent: `false` disables the plugin, `true` (or leaving it "
                     "out) enables it again."),
                 &api::Plugin::enabled, Mapping::Read)
            .add("license",
                 string().optional().sensitive().description(
                     "The plugin's licence, handed to the plugin manager as it stands. Leaving it out removes the "
                     "plugin's licence. Never read back from the server."))
            .add("enabled_by_default",
                 boolean().computed().description(
                     "Whether the plugin is enabled by default, as the plugin manager reports it."),
                 &api::Plugin::enabledByDefault, Mapping::Read)
            .add("description",
                 string().computed().description("The plugin's description, as the plugin manager reports it."),
                 &api::Plugin::description, Mapping::Read)
            .add("name", string().computed().description("The plugin's name, as the plugin manager reports it."),
                 &api::Plugin::name, Mapping::Read)
            .add("user_installed",
                 boolean().computed().description(
                     "Whether a user installed the plugin, as the plugin manager reports it."),
                 &api::Plugin::userInstalled, Mapping::Read)
            .add("optional",
                 boolean().computed().description("Whether the plugin is optional, as the plugin manager reports it."),
                 &api::Plugin::isOptional, Mapping::Read)
            .add("vendor",
                 mapOf(string()).computed().description(
                     "The plugin's vendor, with exactly the keys `name`, `link` and `marketplace_link`."),
                 vendorMap)
            .add("applied_license",
                 listOfObjects(appliedLicenseAttributes().element())
                     .computed()
                     .description("The licence as the server evaluated it (one element). Dates read like "
                                  "`2030-01-01 00:00:00 +0000 UTC` in the provider's local time zone; a date the "
                                  "server does not report reads `0001-01-01 00:00:00 +0000 UTC`. Without a licence "
                                  "every text is empty and every flag `false`. `raw_license` is sensitive."));
    return attributes;
}

// The key is escaped before the fixed "-key" suffix is joined on, so a slash inside a key cannot
// add a path segment. For the key com.example.app the path is
// /rest/plugins/1.0/com.example.app-key, and its licence lies under that path at /license. Read,
// exists, enable and delete all build their address here.
std::string pluginPath(const std::string& key) { return "/rest/plugins/1.0/" + escapePathSegment(key) + "-key"; }
std::string pluginLicensePath(const std::string& key) { return pluginPath(key) + "/license"; }

// The configured licence, masked in every log line of the calls that may carry it.
std::vector<std::string> pluginSecrets(const ResourceData& d) {
    // An absent and an empty licence both give an empty list, so no empty text is handed on as
    // something to mask.
    std::string license = d.getString("license");
    if (license.empty()) return {};
    return {license};
}

// Looks up one version of an app at the marketplace, not at the Bitbucket server. A failed request
// and a body that does not decode both come back as the error text; create takes the download link
// from the record.
std::expected<api::PluginMarketplaceVersion, std::string> readMarketplacePluginVersion(
    const marketplace::Client& client, const std::string& key, const std::string& version) {
    // Key and version are each escaped as one path segment, since both come from the configuration
    // and may hold characters that mean something in a URL.
    auto r = client.get("/rest/2/addons/" + escapePathSegment(key) + "/versions/name/" + escapePathSegment(version));
    if (!r.ok()) return std::unexpected(r.errorText());
    return api::decode<api::PluginMarketplaceVersion>(*r.response);
}

// Reads the plugin named by the ID (or by `key` when the ID is empty) and
// its licence; a failure leaves what was written before it.
Status resourcePluginRead(ResourceData& d, const GitcairnProvider& provider) {
    const BitbucketClient& client = *provider.bitbucketClient;
    // The ID wins over `key`: after an import only the ID is known, and writing it to `key` fills
    // the attribute the rest of the read works from.
    if (!d.id().empty()) d.set("key", d.id());
    const std::string key = d.getString("key");
    auto plugin = answer<api::Plugin>(client.get(pluginPath(key)));
    if (!plugin) return fail(plugin.error());
    // This writes only what the table maps to the plugin record. `applied_license` comes from the
    // second request below, so it keeps its earlier value if that request fails.
    pluginAttributes().store(*plugin, d);

    // The licence endpoint's answer can contain the raw licence, so the configured text is passed
    // along to be masked in the log.
    auto license = answer<api::PluginLicense>(client.get(pluginLicensePath(key), pluginSecrets(d)));
    if (!license) return fail(license.error());
    // The attribute is a list in the schema, so the single licence object is wrapped in a list of
    // one element, replacing whatever the list held before.
    d.set("applied_license", std::vector<std::map<std::string, Value>>{appliedLicenseAttributes().object(*license)});
    return ok();
}

// Tells whether the plugin is installed. A request that fails is an error and not "absent"; among
// the answers that count as ok, only status 200 means the plugin is there. Create uses the same
// check to wait for a fresh install to show up.
std::expected<bool, Error> resourcePluginExists(ResourceData& d, const GitcairnProvider& provider) {
    std::string key = d.id().empty() ? d.getString("key") : d.id();
    auto r = provider.bitbucketClient->get(pluginPath(key));
    if (!r.ok()) return fail("failed to get plugin " + key + " from bitbucket: " + r.errorText());
    return r.response->statusCode == 200;
}

// Gives the plugin the configured `enabled`: the server's record sent back
// with that value.
Status pluginEnableStep(const ResourceData& d, const BitbucketClient& client, const std::string& key) {
    const std::string path = pluginPath(key) + "?os_authType=basic";
    // The record is fetched first because the PUT carries a whole plugin record: the other decoded
    // fields go back with the values the server just gave, and only `enabled` is replaced.
    auto plugin = answer<api::Plugin>(client.get(path));
    if (!plugin) return fail(plugin.error());
    plugin->enabled = d.getBool("enabled");
    return status(client.send("PUT", path, api::encode(*plugin), kPluginMediaType));
}

// Applies the configured licence, or removes the plugin's licence when none
// is configured. The server refuses a licence it cannot use with 400; that
// is not an error: the read that follows shows what the server applied.
Status pluginLicenseStep(const ResourceData& d, const BitbucketClient& client, const std::string& key) {
    const std::string path = pluginLicensePath(key) + "?os_authType=basic";
    api::PluginLicense body;
    // Only the raw text is filled in; the other members of the body keep their defaults. An empty
    // text takes the DELETE branch below, so leaving `license` out and setting it to "" have the
    // same effect.
    body.rawLicense = d.getString("license");
    if (body.rawLicense.empty()) return status(client.remove(path));
    auto r = client.send("PUT", path, api::encode(body), kPluginLicenseMediaType, {body.rawLicense});
    // Status 400 must be picked out before the general status(r). During create this step runs
    // inside a retry, and reporting the refusal as an error would repeat the same PUT until the
    // deadline and then fail the create.
    if (r.apiError && r.apiError->statusCode == 400) {
        terraform::log::warn("The plugin manager refused the licence of plugin " + key +
                             " (status 400); the licence it reports is kept");
        return ok();
    }
    return status(r);
}

// Serves both a plain update and the second wait of create. `version` and `key` force a new
// resource, so the enabled flag and the licence are all that can change in place.
Status resourcePluginUpdate(ResourceData& d, const GitcairnProvider& provider) {
    const BitbucketClient& client = *provider.bitbucketClient;
    const std::string key = d.getString("key");
    // A new resource runs both steps whatever hasChange says, so that the default `enabled` is
    // sent and a missing licence is removed too. Later updates send only the part that changed,
    // and a failing step returns before the next one starts.
    if (d.isNewResource() || d.hasChange("enabled")) {
        if (auto s = pluginEnableStep(d, client, key); !s) return s;
    }
    if (d.isNewResource() || d.hasChange("license")) {
        if (auto s = pluginLicenseStep(d, client, key); !s) return s;
    }
    // The read comes last so that the state holds what the server reports after both steps,
    // including a licence it did not accept.
    return resourcePluginRead(d, provider);
}

// Order matters here: the marketplace lookup and the check of the link come before the first
// request to the server, so an unknown version or a refused link fails with nothing installed.
// Then come the token, the install, the ID and the two waits.
Status resourcePluginCreate(ResourceData& d, const GitcairnProvider& provider, const RetryClock& clock) {
    const BitbucketClient& client = *provider.bitbucketClient;
    const std::string key = d.getString("key");
    const std::string version = d.getString("version");

    auto found = readMarketplacePluginVersion(*provider.marketplaceClient, key, version);
    if (!found) return fail(found.error());
    // The server downloads the file and runs it: only from https, or from the
    // mirror the operator put in place of the marketplace.
    const std::string& download = found->embedded.artifact.links.binary.href;
    const std::string marketplaceBase = provider.marketplaceClient->baseUrl();
    if (!client::isTrustedPluginDownload(download, marketplaceBase)) {
        // dump() puts the link in quotes and escapes control characters, so a link with odd
        // content still prints as one readable piece of the message.
        return fail("refusing to install plugin " + key + " " + version + ": the marketplace gives the download link " +
                    nlohmann::json(download).dump() + ", which is neither an absolute https URL nor on the " +
                    "marketplace's own host (" + marketplaceBase + ")");
    }

    // This GET is made for its response header: the upm-token it carries goes into the query of
    // the install request that follows, escaped because it becomes a query value.
    auto tokenAnswer = client.get("/rest/plugins/1.0/?os_authType=basic");
    if (!tokenAnswer.ok()) return status(tokenAnswer);
    const std::string token = tokenAnswer.response->header("upm-token");
    auto installed = client.installPluginWithUri("/rest/plugins/1.0/?token=" + escapeQueryValue(token), download, key);
    if (!installed.ok()) return status(installed);
    // The ID is set as soon as the install request is accepted and before the waits, so a wait
    // that fails still leaves the resource data naming the plugin that may by then be installed.
    d.setId(key);

    // Both waits share these settings but not the time: each retryWithin call reads its own start,
    // so with the default deadline of 2 minutes the two together can take about 4.
    const RetrySchedule schedule;
    // A borrowed pointer that may be null, in which case the waits cannot be cancelled; the client
    // keeps ownership.
    const terraform::StopContext* stop = client.options.stop.get();
    // A failed lookup is treated like "not there yet" and tried again, so a passing error while
    // the server installs the plugin does not end the create. The reason goes only to the debug
    // log.
    auto visible = retryWithin(schedule, clock, stop, kPluginInstallWaiting, [&]() -> std::expected<void, std::string> {
        auto exists = resourcePluginExists(d, provider);
        if (!exists) return std::unexpected(exists.error().message);
        if (!*exists) return std::unexpected("the plugin manager does not show plugin " + key + " yet");
        return {};
    });
    if (!visible) return fail(visible.error());
    // Each attempt runs the whole update, with its final read. If only the read fails, the next
    // attempt sends the enable and licence requests again for a new resource; they carry the same
    // configured values, so repeating them asks for the same end state.
    auto updated = retryWithin(schedule, clock, stop, kPluginUpdateWaiting, [&]() -> std::expected<void, std::string> {
        auto s = resourcePluginUpdate(d, provider);
        if (!s) return std::unexpected(s.error().message);
        return {};
    });
    if (!updated) return fail(updated.error());
    return ok();
}

Status resourcePluginDelete(ResourceData& d, const GitcairnProvider& provider) {
    // Uninstalls through the same path the reads use, taking the key from the state and not from
    // the ID.
    return status(provider.bitbucketClient->remove(pluginPath(d.getString("key"))));
}

Status dataSourcePluginRead(ResourceData& d, const GitcairnProvider& provider) {
    // With the ID set first, the shared read takes its ID branch and writes the same key back.
    // Unlike the resource, the data source makes no separate exists check here.
    d.setId(d.getString("key"));
    return resourcePluginRead(d, provider);
}

// The resource's attributes, every one read but `key`, which the
// configuration gives: no licence, the resource's ID, and words of its own
// for what the resource configures.
Resource dataSourcePlugin() {
    // Starts from the resource's table so that both stay in step. The at() calls expect their
    // names to exist, so renaming `id`, `enabled` or `version` in pluginAttributes has to be
    // followed here.
    Definition r;
    r.description = "Reads one installed plugin by its key, with the licence details the server reports.";
    r.schema = pluginAttributes().computedView({"key"});
    r.schema.erase("license");
    r.schema.at("id") = pluginAttributes().schema().at("id");
    r.schema.at("enabled").description = "Whether the plugin is enabled.";
    r.schema.at("version").description = "The installed version.";
    r.read = dataSourcePluginRead;
    return r;
}

}  // namespace

Resource resourcePlugin(const RetryClock& clock) {
    Definition r;
    r.description =
        "Installs one app (plugin) of a given version from the plugin marketplace into the server's plugin manager, "
        "keeps it enabled or disabled, applies the licence you supply, and uninstalls it on destroy.";
    r.schema = pluginAttributes().schema();
    // The clock is copied into the function, because create is called after resourcePlugin has
    // returned and the caller's clock may be gone; the registration below passes a temporary.
    r.create = [clock](ResourceData& d, const GitcairnProvider& provider) {
        return resourcePluginCreate(d, provider, clock);
    };
    r.read = resourcePluginRead;
    r.update = resourcePluginUpdate;
    r.del = resourcePluginDelete;
    r.exists = resourcePluginExists;
    r.importable = true;
    return r;
}

// These objects register the types as a side effect of their initialisation. The lambda is needed
// because resourcePlugin takes a clock; the resource and the data source share one name but are
// registered through different catalogue functions.
const catalogue::Registration pluginType =
    catalogue::resource("gitcairn_plugin", [] { return resourcePlugin(RetryClock::steady()); });
const catalogue::Registration pluginDataSource = catalogue::dataSource("gitcairn_plugin", dataSourcePlugin);

}  // namespace bitbucket::resources::plugins
