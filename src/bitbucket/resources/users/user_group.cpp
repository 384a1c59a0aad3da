// gitcairn_user_group: the membership of one user in one group.
#include <algorithm>

#include "bitbucket/catalogue.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/resources/users/listings.h"
#include "bitbucket/resources/ids.h"
#include "bitbucket/api/json_record.h"
#include "terraform/log.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::Omit;
using api::field;

namespace {

struct UserGroup {
    std::string user;
    std::string group;
};

// Adds a user to groups.
struct UserGroupRequest {
    std::string user;
    std::vector<std::string> groups;
    static constexpr auto jsonFields() {
        return std::tuple{field("user", &UserGroupRequest::user, Omit::Empty),
                          field("groups", &UserGroupRequest::groups, Omit::Empty)};
    }
};

// Removes the user `context` from the group `itemName`.
struct RemoveRequest {
    std::string context;
    std::string itemName;
    static constexpr auto jsonFields() {
        return std::tuple{field("context", &RemoveRequest::context, Omit::Empty),
                          field("itemName", &RemoveRequest::itemName, Omit::Empty)};
    }
};

const std::string kUserGroupIdFormat = resources::idFormatError("user/group");

UserGroup newUserGroupFromResource(const ResourceData& d) {
    return UserGroup{d.getString("user"), d.getString("group")};
}

// The ID "user/group" splits at every "/", so neither name may hold one.
Validation validateUserGroupName(const Value& v, const std::string& key) {
    Validation r;
    if (v.isKnown() && v.type().kind() == terraform::values::Type::Kind::String &&
        v.asString().find('/') != std::string::npos)
        r.errors.push_back("expected " + key + " to contain no \"/\", got " + v.asString() +
                           " (the resource ID joins user and group with \"/\")");
    return r;
}

// Looks the user up among the group's members filtered by the user name; only
// a name equal byte for byte counts.
std::expected<bool, Error> resourceUserGroupFind(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    if (!d.id().empty()) {
        auto parts = resources::splitId(d.id(), '/', 2);
        if (!parts) return fail(kUserGroupIdFormat);
        for (auto s : {d.set("user", (*parts)[0]), d.set("group", (*parts)[1])})
            if (!s) return std::unexpected(s.error());
    }
    UserGroup membership = newUserGroupFromResource(d);
    auto members = util::readGroupUsers(*provider, membership.group, membership.user);
    if (!members) return fail(members.error());
    return std::any_of(members->begin(), members->end(),
                       [&](const util::GroupUser& m) { return m.name == membership.user; });
}

Status resourceUserGroupRead(ResourceData& d, const Meta& meta) {
    auto found = resourceUserGroupFind(d, meta);
    if (!found) return std::unexpected(found.error());
    if (!*found) {
        d.setId("");
        terraform::log::warn("User " + d.getString("user") + " in group " + d.getString("group") +
                             " not found, removing from state");
    }
    return ok();
}

Status resourceUserGroupCreate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    UserGroup membership = newUserGroupFromResource(d);
    UserGroupRequest request{membership.user, {membership.group}};
    auto r = provider->bitbucketClient->post("/rest/api/1.0/admin/users/add-groups", api::encode(request));
    if (!r.ok()) return fail(r.errorText());
    d.setId(request.user + "/" + request.groups.front());
    auto found = resourceUserGroupFind(d, meta);
    if (!found) return std::unexpected(found.error());
    // The membership exists on the server now: keep it in the state (Terraform
    // marks it tainted) rather than leave it there unmanaged.
    if (!*found)
        return fail("the member listing of group " + membership.group + " does not show the user " + membership.user +
                    " after adding it (a name that differs in letter case does not match); the membership is kept "
                    "in the state as tainted");
    return ok();
}

Status resourceUserGroupDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    UserGroup membership = newUserGroupFromResource(d);
    auto r = provider->bitbucketClient->post("/rest/api/1.0/admin/users/remove-group",
                                             api::encode(RemoveRequest{membership.user, membership.group}));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

}  // namespace

Resource resourceUserGroup() {
    Resource r;
    r.schema = {
        {"user", string().required().forceNew().validate(validateUserGroupName)},
        {"group", string().required().forceNew().validate(validateUserGroupName)},
    };
    r.create = resourceUserGroupCreate;
    r.read = resourceUserGroupRead;
    r.del = resourceUserGroupDelete;
    r.importable = true;
    return r;
}

const catalogue::Registration userGroupType = catalogue::resource("gitcairn_user_group", resourceUserGroup);

}  // namespace bitbucket
