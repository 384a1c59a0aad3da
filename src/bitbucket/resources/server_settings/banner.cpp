// gitcairn_banner: the server's announcement banner — its message, who sees
// it and whether it is shown. One per server; the ID is always "banner".
#include "bitbucket/catalogue.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/api/json_record.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/validation.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::Omit;
using api::field;

namespace {

struct Banner {
    std::string message;
    std::string audience;
    bool enabled = false;
    static constexpr auto jsonFields() {
        return std::tuple{field("message", &Banner::message, Omit::Empty),
                          field("audience", &Banner::audience, Omit::Empty),
                          // Always written: the server's update is partial, so a body
                          // without "enabled" would leave a shown banner shown.
                          field("enabled", &Banner::enabled)};
    }
};

constexpr const char* kBannerPath = "/rest/api/1.0/admin/banner";
constexpr const char* kBannerId = "banner";

Banner newBannerFromResource(const ResourceData& d) {
    return Banner{d.getString("message"), d.getString("audience"), d.getBool("enabled")};
}

Status resourceBannerRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->get(kBannerPath);
    if (!r.ok()) return fail(r.errorText());
    if (r.response->statusCode != 200) return ok();
    auto banner = api::decode<Banner>(*r.response);
    if (!banner) return fail(banner.error());
    for (auto s : {d.set("message", banner->message), d.set("audience", banner->audience),
                   d.set("enabled", banner->enabled)})
        if (!s) return s;
    return ok();
}

Status resourceBannerUpdate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->put(kBannerPath, api::encode(newBannerFromResource(d)));
    if (!r.ok()) return fail(r.errorText());
    d.setId(kBannerId);
    return resourceBannerRead(d, meta);
}

Status resourceBannerCreate(ResourceData& d, const Meta& meta) { return resourceBannerUpdate(d, meta); }

Status resourceBannerDelete(ResourceData&, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->remove(kBannerPath);
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

// The server answers 204 when no banner is set: the banner is then gone.
std::expected<bool, Error> resourceBannerExists(ResourceData&, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->get(kBannerPath);
    if (!r.ok()) return fail("failed to get banner from bitbucket: " + r.errorText());
    return r.response->statusCode == 200;
}

}  // namespace

Resource resourceBanner() {
    Resource r;
    r.schema = {
        {"message", string().required()},
        {"audience",
         string().optional().defaultValue(Value::String("ALL")).validate(StringInSlice({"ALL", "AUTHENTICATED"}))},
        {"enabled", boolean().optional().defaultValue(Value::Bool(true))},
    };
    r.create = resourceBannerCreate;
    r.read = resourceBannerRead;
    r.update = resourceBannerUpdate;
    r.del = resourceBannerDelete;
    r.exists = resourceBannerExists;
    r.importable = true;
    return r;
}

const catalogue::Registration bannerType = catalogue::resource("gitcairn_banner", resourceBanner);

}  // namespace bitbucket
