// The announcement banner: answers 204 while unset. The update is partial,
// as on the server: a key the body leaves out keeps its value.
#include "core.h"
#include "families.h"

namespace devserver {

namespace {

// Serves reading, updating and deleting the one banner held in the store's server settings. An
// update checks the types in the body, then takes the core's mutex, merges the body into a copy of
// the stored banner or of the defaults, checks the result and stores it, so a refused update
// changes nothing. Reads and updates answer through the same JSON shape. The handlers keep a raw
// pointer to the core, which must outlive its routes.
nlohmann::json bannerJson(const BannerSetting& banner) {
    return {{"message", banner.message}, {"audience", banner.audience}, {"enabled", banner.enabled}};
}

Reply putBanner(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    for (const char* key : {"message", "audience"})
        if (auto e = wrongTypeMember(body.value, key, &nlohmann::json::is_string, "a string")) return *e;
    if (auto e = wrongTypeMember(body.value, "enabled", &nlohmann::json::is_boolean, "a boolean")) return *e;
    std::lock_guard lock(core.mutex());
    auto& settings = core.store().serverSettings;
    // A first {"message": "Hi"} ends up with audience ALL and enabled false.
    BannerSetting banner = settings.banner.value_or(BannerSetting{});
    banner.message = stringMember(body.value, "message").value_or(banner.message);
    banner.audience = stringMember(body.value, "audience").value_or(banner.audience);
    banner.enabled = boolMember(body.value, "enabled").value_or(banner.enabled);
    // Tested after the merge: {"enabled": true} alone passes once a banner is stored, but not as a
    // first update.
    if (banner.message.find_first_not_of(" \t\r\n") == std::string::npos)
        return badRequest("The banner message must not be blank.");
    if (banner.audience != "ALL" && banner.audience != "AUTHENTICATED")
        return badRequest("The banner audience must be one of ALL, AUTHENTICATED.");
    settings.banner = banner;
    return jsonReply(200, bannerJson(banner));
}

}  // namespace

void registerBanner(Core& core) {
    Core* c = &core;
    const std::string banner = "/rest/api/1.0/admin/banner";
    core.route("GET", banner, [c](const Request&) {
        std::lock_guard lock(c->mutex());
        const auto& s = c->store().serverSettings;
        return s.banner ? jsonReply(200, bannerJson(*s.banner)) : emptyReply(204);
    });
    core.route("PUT", banner, [c](const Request& r) { return putBanner(*c, r); });
    core.route("DELETE", banner, [c](const Request&) {
        std::lock_guard lock(c->mutex());
        c->store().serverSettings.banner.reset();
        return emptyReply(204);
    });
}

}  // namespace devserver
