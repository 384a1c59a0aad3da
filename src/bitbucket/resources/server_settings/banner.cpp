// gitcairn_banner: the server's announcement banner — its message, who sees
// it and whether it is shown. One per server; the ID is always "banner".
#include "bitbucket/api/server_settings.h"
#include "bitbucket/resources/common.h"
#include "terraform/sdk/validation.h"

namespace bitbucket::resources::server_settings {

using namespace terraform::sdk;

namespace {

// Read, write, delete and existence check all use this one path; no ID enters it because the
// server has a single banner.
constexpr const char* kBannerPath = "/rest/api/1.0/admin/banner";
constexpr const char* kBannerId = "banner";

const Attributes<api::Banner>& bannerAttributes() {
    // Each attribute except `id` maps to a field of the record, so encoding and storing need no
    // code of their own below.
    static const auto attributes =
        Attributes<api::Banner>()
            .add("id", idAttribute("The ID: always `banner`."))
            .add("message", string().required().description("The banner text; the server refuses a blank one."),
                 &api::Banner::message)
            .add("audience",
                 string()
                     .optional()
                     .defaultValue(Value::String("ALL"))
                     .validate(StringInSlice({"ALL", "AUTHENTICATED"}))
                     .description("Who sees the banner: `ALL` or `AUTHENTICATED`, exactly so (upper case); anything "
                                  "else fails at plan time."),
                 &api::Banner::audience)
            .add("enabled",
                 boolean().optional().defaultValue(Value::Bool(true)).description(
                     "Whether the banner is shown. Always sent: `false` hides the banner and keeps its message."),
                 &api::Banner::enabled);
    return attributes;
}

Status resourceBannerRead(ResourceData& d, const GitcairnProvider& provider) {
    // The ID is not consulted. A failed call is an error, while an answer without a banner gives
    // an empty inner value.
    auto banner = getRecord<api::Banner>(*provider.bitbucketClient, kBannerPath);
    if (!banner) return fail(banner.error());
    // With no banner set, the stored attributes stay as they were and the read still succeeds;
    // reporting that the banner is gone is left to the existence check.
    if (*banner) bannerAttributes().store(**banner, d);
    return ok();
}

Status resourceBannerUpdate(ResourceData& d, const GitcairnProvider& provider) {
    // The whole record goes out each time, so hiding a banner with `enabled = false` sends its
    // message and audience along.
    auto r = provider.bitbucketClient->put(kBannerPath, api::encode(bannerAttributes().record(d)));
    if (!r.ok()) return status(r);
    // Set only after the put has succeeded, so a refused create leaves no ID behind. The read then
    // replaces the configured values with what the server holds.
    d.setId(kBannerId);
    return resourceBannerRead(d, provider);
}

// The put sets the one banner whether or not there was one before, so creating and updating are
// the same request. A create thus overwrites a banner already on the server.
Status resourceBannerCreate(ResourceData& d, const GitcairnProvider& provider) {
    return resourceBannerUpdate(d, provider);
}

Status resourceBannerDelete(ResourceData&, const GitcairnProvider& provider) {
    return status(provider.bitbucketClient->remove(kBannerPath));
}

// The server answers 204 when no banner is set: the banner is then gone.
std::expected<bool, Error> resourceBannerExists(ResourceData&, const GitcairnProvider& provider) {
    auto r = provider.bitbucketClient->get(kBannerPath);
    // A failed call must not pass for a missing banner, so it is returned as an error instead of
    // `false`.
    if (!r.ok()) return fail("failed to get banner from bitbucket: " + r.errorText());
    return r.response->statusCode == 200;
}

Resource resourceBanner() {
    Definition r;
    r.description =
        "Manages the server's announcement banner: its message, who sees it and whether it is shown. A server has "
        "one banner, so configure at most one `gitcairn_banner` per server.";
    r.schema = bannerAttributes().schema();
    r.create = resourceBannerCreate;
    r.read = resourceBannerRead;
    r.update = resourceBannerUpdate;
    r.del = resourceBannerDelete;
    r.exists = resourceBannerExists;
    r.importable = true;
    return r;
}

}  // namespace

const catalogue::Registration bannerType = catalogue::resource("gitcairn_banner", resourceBanner);

}  // namespace bitbucket::resources::server_settings
