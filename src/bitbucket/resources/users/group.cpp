// gitcairn_group: one local group; can adopt a group of the same name that
// already exists.
#include <algorithm>

#include "bitbucket/catalogue.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/resources/users/listings.h"
#include "terraform/log.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket {

using namespace terraform::sdk;
using client::escapeQueryValue;

namespace {

std::string groupAdminPath(const std::string& name) {
    return "/rest/api/1.0/admin/groups?name=" + escapeQueryValue(name);
}

// Looks the group up in the listing filtered by its name; only a name equal
// byte for byte counts (the filter also returns longer names and other cases).
std::expected<bool, Error> resourceGroupFind(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    if (!d.id().empty()) {
        if (auto s = d.set("name", d.id()); !s) return std::unexpected(s.error());
    }
    const std::string name = d.getString("name");
    auto groups = util::readGroups(*provider, name);
    if (!groups) return fail(groups.error());
    return std::find(groups->begin(), groups->end(), name) != groups->end();
}

Status resourceGroupRead(ResourceData& d, const Meta& meta) {
    auto found = resourceGroupFind(d, meta);
    if (!found) return std::unexpected(found.error());
    if (!*found) {
        d.setId("");
        terraform::log::warn("Group " + d.getString("name") + " not found, removing from state");
    }
    return ok();
}

Status resourceGroupCreate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    const std::string name = d.getString("name");
    auto r = provider->bitbucketClient->send("POST", groupAdminPath(name), std::nullopt, "application/json");
    if (!r.ok()) {
        bool adopt = d.getBool("import_if_exists") && r.apiError && r.apiError->statusCode == 409;
        if (!adopt) return fail(r.errorText());
    }
    d.setId(name);
    auto found = resourceGroupFind(d, meta);
    if (!found) return std::unexpected(found.error());
    // The group exists on the server now: keep it in the state (Terraform
    // marks it tainted) rather than leave it there unmanaged.
    if (!*found)
        return fail("the group listing does not show the group " + name +
                    " after its creation (a name that differs in letter case does not match); the group is kept in "
                    "the state as tainted");
    return ok();
}

Status resourceGroupUpdate(ResourceData& d, const Meta& meta) { return resourceGroupRead(d, meta); }

Status resourceGroupDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->remove(groupAdminPath(d.getString("name")));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

}  // namespace

Resource resourceGroup() {
    Resource r;
    r.schema = {
        {"name", string().required().forceNew()},
        {"import_if_exists", boolean().optional().defaultValue(Value::Bool(false))},
    };
    r.create = resourceGroupCreate;
    r.read = resourceGroupRead;
    r.update = resourceGroupUpdate;
    r.del = resourceGroupDelete;
    r.importable = true;
    return r;
}

const catalogue::Registration groupType = catalogue::resource("gitcairn_group", resourceGroup);

}  // namespace bitbucket
