// The plugin manager: the installed list with its request token, install by
// URI (visible only after the configured install delay), the plugin record,
// enabling and disabling, uninstall, and the plugin licence; and a control
// path that installs a plugin at once, for tests that need one in place.
#include <chrono>

#include "core.h"
#include "families.h"

namespace devserver {

namespace {

constexpr const char* kInstallType = "application/vnd.atl.plugins.install.uri+json";
constexpr const char* kPluginType = "application/vnd.atl.plugins.plugin+json";
constexpr const char* kLicenseType = "application/vnd.atl.plugins+json";
// How many of the latest request tokens are remembered; older ones stop working.
constexpr std::size_t kMaxOpenTokens = 1000;
// 2030-01-01T00:00:00Z: the expiry of every licence the stand-in accepts.
constexpr long long kLicenseExpiryMillis = 1893456000000LL;

// Only the key, enabled state, version, description and name come from the plugin; the rest is the
// same for all of them, apart from the base URL in the marketplace link.
nlohmann::json pluginJson(const Core& core, const Plugin& plugin) {
    return {{"key", plugin.key},
            {"enabled", plugin.enabled},
            {"enabledByDefault", true},
            {"version", plugin.version},
            {"description", plugin.description},
            {"name", plugin.name},
            {"userInstalled", true},
            {"optional", true},
            {"vendor",
             {{"name", "Example Vendor"},
              {"marketplaceLink", core.baseUrl() + "/vendors/example-vendor"},
              {"link", "https://vendor.example.com"}}}};
}

// The raw text is echoed and never parsed, so any licence reads as valid, whatever it says.
nlohmann::json licenseJson(const PluginLicense& license) {
    return {{"valid", true},
            {"evaluation", false},
            {"nearlyExpired", false},
            {"maintenanceExpiryDate", kLicenseExpiryMillis},
            {"maintenanceExpired", false},
            {"licenseType", "COMMERCIAL"},
            {"expiryDate", kLicenseExpiryMillis},
            {"rawLicense", license.rawLicense},
            {"renewable", true},
            {"organizationName", "Example Organisation"},
            {"contactEmail", "admin@example.com"},
            {"enterprise", false},
            {"dataCenter", true},
            {"subscription", false},
            {"active", true},
            {"autoRenewal", false},
            {"upgradable", false},
            {"crossgradeable", false},
            {"purchasePastServerCutoffDate", false},
            {"supportEntitlementNumber", "SEN-0000000"}};
}

Reply pluginNotFound(std::string_view key) {
    return notFound("Plugin " + std::string(key) + " is not installed.",
                    "com.atlassian.upm.rest.PluginNotFoundException");
}

// Each listing issues a new token, which an install must then present. The list and the token are
// made under one lock.
Reply listPlugins(Core& core, const Request&) {
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    // Runs before the plugins are read, so that installs whose delay is over are in the list.
    store.settleInstalls();
    nlohmann::json plugins = nlohmann::json::array();
    for (const auto& [key, plugin] : store.plugins) plugins.push_back(pluginJson(core, plugin));
    // The plugin manager's request token goes back to the server in the
    // install request's query.
    std::string token = core.issueRandomSecret(16, /*sentBack=*/true);
    store.upmTokens.insert(token);
    store.upmTokenOrder.push_back(token);
    // The set answers whether a token is still good; the queue remembers the order of issue. An
    // install removes its token from the set only, so the limit counts used tokens too: the 1001st
    // token issued pushes out the first, and erasing one already used does nothing.
    while (store.upmTokenOrder.size() > kMaxOpenTokens) {
        store.upmTokens.erase(store.upmTokenOrder.front());
        store.upmTokenOrder.pop_front();
    }
    Reply reply = jsonReply(200, {{"plugins", std::move(plugins)}});
    reply.headers.emplace_back("upm-token", token);
    return reply;
}

// Accepts the install and returns at once; the plugin appears after the
// install delay. A token is good for one request.
Reply installPlugin(Core& core, const Request& request) {
    std::string token = request.queryValue("token").value_or("");
    {
        std::lock_guard lock(core.mutex());
        auto& store = core.store();
        // Erasing is both the check and the use: of two requests with the same token, only one
        // finds it. This comes before the media type and body are checked, so a request refused
        // below has still spent its token and the client must list again for a new one.
        if (token.empty() || store.upmTokens.erase(token) == 0) {
            return failure(403, "The request token is missing, unknown or already used.",
                           "com.atlassian.upm.rest.InvalidTokenException");
        }
    }
    if (request.mediaType() != kInstallType) return unsupportedMediaType(request.mediaType());
    auto body = objectBody(request);
    if (body.error) return *body.error;
    auto uri = stringMember(body.value, "pluginUri").value_or("");
    auto key = stringMember(body.value, "pluginName").value_or("");
    if (uri.empty() || key.empty()) return badRequest("pluginUri and pluginName are required.");

    Plugin plugin;
    plugin.key = key;
    plugin.name = key;
    plugin.description = "Stand-in plugin " + key;
    plugin.version = "1.0.0";
    // A marketplace download address sets the version, so one for 1.1.0 installs 1.1.0; any other
    // address keeps 1.0.0. The key stays the request's pluginName in both cases.
    if (auto addon = parseMarketplaceDownload(uri)) plugin.version = addon->version;

    std::string taskId = randomHex(8);
    {
        std::lock_guard lock(core.mutex());
        // The steady clock keeps the delay right when the system time is changed. With a delay of
        // 1000 the install is due one second from here.
        auto readyAt = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(core.config().pluginInstallDelayMs);
        // Indexed by the separate key, because the right-hand side is evaluated first and moves
        // the plugin's own strings away. A second install of the same key replaces the pending one
        // and starts its delay again.
        core.store().pendingInstalls[key] = PendingInstall{std::move(plugin), readyAt};
    }
    return jsonReply(202, {{"type", "INSTALL"},
                           {"pingAfter", 100},
                           {"status", {{"done", false}, {"source", uri}, {"name", key}}},
                           {"links", {{"self", "/rest/plugins/1.0/pending/" + taskId}}}});
}

// An install still waiting for its delay is answered as not installed, so a client can poll here
// until the plugin appears.
Reply readPlugin(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    store.settleInstalls();
    auto it = store.plugins.find(request.param("key"));
    if (it == store.plugins.end()) return pluginNotFound(request.param("key"));
    return jsonReply(200, pluginJson(core, it->second));
}

// The body is the plugin record. The update is partial, as on the server:
// only "enabled" can change, and a body without it changes nothing.
Reply updatePlugin(Core& core, const Request& request) {
    if (request.mediaType() != kPluginType) return unsupportedMediaType(request.mediaType());
    auto body = objectBody(request);
    if (body.error) return *body.error;
    // Held until the reply is built, so the plugin cannot be removed between the look-up and its
    // use.
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    store.settleInstalls();
    auto it = store.plugins.find(request.param("key"));
    if (it == store.plugins.end()) return pluginNotFound(request.param("key"));
    // Tests whether the member is there, not its value, so {"enabled": false} does disable the
    // plugin.
    if (auto enabled = boolMember(body.value, "enabled")) it->second.enabled = *enabled;
    return jsonReply(200, pluginJson(core, it->second));
}

Reply uninstallPlugin(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    store.settleInstalls();
    // A key can be in both maps when an installed plugin is being installed again. Both erases run
    // before the test, since a pending install left behind would bring the plugin back once its
    // delay ended.
    bool pending = store.pendingInstalls.erase(request.param("key")) > 0;
    bool installed = store.plugins.erase(request.param("key")) > 0;
    if (!pending && !installed) return pluginNotFound(request.param("key"));
    return emptyReply(204);
}

// Serves GET, PUT and DELETE of a plugin's licence. All three need the plugin to be installed; a
// PUT has its media type and body checked first, so a bad body is reported even when the plugin is
// missing.
Reply license(Core& core, const Request& request) {
    bool isPut = request.method == "PUT";
    std::string raw;
    if (isPut) {
        if (request.mediaType() != kLicenseType) return unsupportedMediaType(request.mediaType());
        auto body = objectBody(request);
        if (body.error) return *body.error;
        raw = stringMember(body.value, "rawLicense").value_or("");
        if (raw.empty()) return badRequest("rawLicense is required.");
    }
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    store.settleInstalls();
    auto it = store.plugins.find(request.param("key"));
    if (it == store.plugins.end()) return pluginNotFound(request.param("key"));
    Plugin& plugin = it->second;
    if (isPut) {
        // Replaces any earlier licence and records when this one was set.
        plugin.license = PluginLicense{raw, nowMillis()};
        return jsonReply(200, licenseJson(*plugin.license));
    }
    if (request.method == "DELETE") {
        // Also answers 204 when there was no licence to remove.
        plugin.license.reset();
        return emptyReply(204);
    }
    // An installed plugin without a licence gives 200 with an empty object, which keeps it apart
    // from a plugin that is not installed.
    return jsonReply(200, plugin.license ? licenseJson(*plugin.license) : nlohmann::json::object());
}

// Test control: a plugin installed at once, as if an administrator had
// installed it by hand: {"key", "version", "name", "description", "enabled",
// "license"}; only the key is required.
Reply seedPlugin(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    Plugin plugin;
    plugin.key = stringMember(body.value, "key").value_or("");
    if (plugin.key.empty()) return badRequest("A plugin needs a key.");
    plugin.version = stringMember(body.value, "version").value_or("1.0.0");
    // The name falls back to the key, so {"key": "a.b"} gives an enabled plugin a.b, version
    // 1.0.0, without a licence.
    plugin.name = stringMember(body.value, "name").value_or(plugin.key);
    plugin.description = stringMember(body.value, "description").value_or("Stand-in plugin " + plugin.key);
    plugin.enabled = boolMember(body.value, "enabled").value_or(true);
    // An empty licence string counts as none.
    if (auto raw = stringMember(body.value, "license"); raw && !raw->empty()) plugin.license = PluginLicense{*raw, nowMillis()};
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    // Drops a waiting install of the same key, which could otherwise replace the seeded plugin
    // later.
    store.pendingInstalls.erase(plugin.key);
    // Replaces an installed plugin as a whole: a licence or disabled state it had is lost unless
    // the body gives it again.
    store.plugins[plugin.key] = std::move(plugin);
    return emptyReply(204);
}

}  // namespace

// The handlers keep a pointer to the core, so it must outlive the routes.
void registerPlugins(Core& core) {
    Core* c = &core;
    core.route("GET", "/rest/plugins/1.0/", [c](const Request& r) { return listPlugins(*c, r); });
    core.route("POST", "/rest/plugins/1.0/", [c](const Request& r) { return installPlugin(*c, r); });
    // The key is what stands before the literal suffix: com.example.hello-key names the plugin
    // com.example.hello.
    core.route("GET", "/rest/plugins/1.0/{key}-key", [c](const Request& r) { return readPlugin(*c, r); });
    core.route("PUT", "/rest/plugins/1.0/{key}-key", [c](const Request& r) { return updatePlugin(*c, r); });
    core.route("DELETE", "/rest/plugins/1.0/{key}-key", [c](const Request& r) { return uninstallPlugin(*c, r); });
    core.route("POST", "/__devserver/plugins", [c](const Request& r) { return seedPlugin(*c, r); }, Access::Control);
    // One handler serves the three methods and tells them apart by the request's method; it treats
    // anything but PUT and DELETE as a read.
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        core.route(method, "/rest/plugins/1.0/{key}-key/license", [c](const Request& r) { return license(*c, r); });
    }
}

}  // namespace devserver
