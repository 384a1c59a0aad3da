// gitcairn_group: one local group; can adopt a group of the same name that
// already exists.
#include <algorithm>

#include "bitbucket/api/users.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/users/listings.h"
#include "terraform/log.h"

namespace bitbucket::resources::users {

using namespace terraform::sdk;

namespace {

const Attributes<api::Group>& groupAttributes() {
    static const auto attributes =
        Attributes<api::Group>()
            .add("id", idAttribute("The ID: the group name."))
            .add("name", string().required().forceNew().description("The group name."), &api::Group::name)
            .add("import_if_exists",
                 boolean().optional().defaultValue(Value::Bool(false)).description(
                     "When the server answers the creation with 409 (the name is taken), adopt that group instead "
                     "of failing. Changes in place."));
    return attributes;
}

std::string groupAdminPath(const std::string& name) {
    return "/rest/api/1.0/admin/groups?name=" + client::escapeQueryValue(name);
}

// Looks the group up in the listing filtered by its name; only a name equal
// byte for byte counts (the filter also returns longer names and other cases).
std::expected<bool, Error> resourceGroupFind(ResourceData& d, const GitcairnProvider& provider) {
    if (!d.id().empty()) d.set("name", d.id());
    const std::string name = d.getString("name");
    auto groups = readGroups(*provider.bitbucketClient, name);
    if (!groups) return fail(groups.error());
    auto found = std::find_if(groups->begin(), groups->end(), [&](const api::Group& g) { return g.name == name; });
    if (found == groups->end()) return false;
    groupAttributes().store(*found, d);
    return true;
}

Status resourceGroupRead(ResourceData& d, const GitcairnProvider& provider) {
    auto found = resourceGroupFind(d, provider);
    if (!found) return std::unexpected(found.error());
    if (!*found) {
        d.setId("");
        terraform::log::warn("Group " + d.getString("name") + " not found, removing from state");
    }
    return ok();
}

Status resourceGroupCreate(ResourceData& d, const GitcairnProvider& provider) {
    const std::string name = d.getString("name");
    auto r = provider.bitbucketClient->send("POST", groupAdminPath(name), std::nullopt, "application/json");
    if (!r.ok()) {
        bool adopt = d.getBool("import_if_exists") && r.apiError && r.apiError->statusCode == 409;
        if (!adopt) return status(r);
    }
    d.setId(name);
    auto found = resourceGroupFind(d, provider);
    if (!found) return std::unexpected(found.error());
    // The group exists on the server now: keep it in the state (Terraform
    // marks it tainted) rather than leave it there unmanaged.
    if (!*found)
        return fail("the group listing does not show the group " + name +
                    " after its creation (a name that differs in letter case does not match); the group is kept in "
                    "the state as tainted");
    return ok();
}

// Only import_if_exists changes in place, and only in the state.
Status resourceGroupUpdate(ResourceData& d, const GitcairnProvider& provider) { return resourceGroupRead(d, provider); }

Status resourceGroupDelete(ResourceData& d, const GitcairnProvider& provider) {
    return status(provider.bitbucketClient->remove(groupAdminPath(d.getString("name"))));
}

Resource resourceGroup() {
    Definition r;
    r.description = "Manages one local group; can adopt a group of the same name that already exists.";
    r.schema = groupAttributes().schema();
    r.create = resourceGroupCreate;
    r.read = resourceGroupRead;
    r.update = resourceGroupUpdate;
    r.del = resourceGroupDelete;
    r.importable = true;
    return r;
}

}  // namespace

const catalogue::Registration groupType = catalogue::resource("gitcairn_group", resourceGroup);

}  // namespace bitbucket::resources::users
