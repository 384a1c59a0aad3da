// gitcairn_user_group: the membership of one user in one group.
#include <algorithm>

#include "bitbucket/api/users.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/ids.h"
#include "bitbucket/resources/users/listings.h"
#include "terraform/log.h"

namespace bitbucket::resources::users {

using namespace terraform::sdk;

namespace {

// One membership: the user and the group, as the requests name them.
struct UserGroup {
    std::string user;
    std::string group;
};

// Returned when an ID does not split into exactly a user and a group, as can happen with a
// mistyped import ID.
const std::string kUserGroupIdFormat = idFormatError("user/group");

// The ID "user/group" splits at every "/", so neither name may hold one.
Validation validateUserGroupName(const Value& v, const std::string& key) {
    // The order of the tests matters: the text is read only once the value is known to be a
    // string, and other values add no error. User `a/b` in group `dev` would give the ID
    // `a/b/dev`, three parts where the read expects two.
    Validation r;
    if (v.isKnown() && v.type().kind() == terraform::values::Type::Kind::String &&
        v.asString().find('/') != std::string::npos)
        r.errors.push_back("expected " + key + " to contain no \"/\", got " + v.asString() +
                           " (the resource ID joins user and group with \"/\")");
    return r;
}

const Attributes<UserGroup>& userGroupAttributes() {
    // Both names force a new resource, so a membership is not changed in place and the resource
    // needs no update function.
    static const auto attributes =
        Attributes<UserGroup>()
            .add("id", idAttribute("The ID: `user/group`."))
            .add("user",
                 string().required().forceNew().validate(validateUserGroupName).description(
                     "User name; it must not contain `/`."),
                 &UserGroup::user, Mapping::Sent)
            .add("group",
                 string().required().forceNew().validate(validateUserGroupName).description(
                     "Group name; it must not contain `/`."),
                 &UserGroup::group, Mapping::Sent);
    return attributes;
}

// Looks the user up among the group's members filtered by the user name; only
// a name equal byte for byte counts.
std::expected<bool, Error> resourceUserGroupFind(ResourceData& d, const GitcairnProvider& provider) {
    // When there is an ID it overrides the attributes. This is what makes import work, where the
    // ID is all that is given.
    if (!d.id().empty()) {
        auto parts = splitId(d.id(), '/', 2);
        if (!parts) return fail(kUserGroupIdFormat);
        d.set("user", (*parts)[0]);
        d.set("group", (*parts)[1]);
    }
    // Taken only after the ID has been split, so that the record holds the names from the ID.
    UserGroup membership = userGroupAttributes().record(d);
    // The user name serves as the filter only to shorten the listing. The server ignores letter
    // case, so a search for `ann` can also return `Ann`; the comparison below decides.
    auto members = readGroupUsers(*provider.bitbucketClient, membership.group, membership.user);
    if (!members) return fail(members.error());
    return std::any_of(members->begin(), members->end(),
                       [&](const api::User& member) { return member.name == membership.user; });
}

// Only a listing that was read and lacks the user clears the ID, which tells Terraform the
// membership is gone. A failed request is an error and leaves the ID in place.
Status resourceUserGroupRead(ResourceData& d, const GitcairnProvider& provider) {
    auto found = resourceUserGroupFind(d, provider);
    if (!found) return std::unexpected(found.error());
    if (!*found) {
        d.setId("");
        terraform::log::warn("User " + d.getString("user") + " in group " + d.getString("group") +
                             " not found, removing from state");
    }
    return ok();
}

Status resourceUserGroupCreate(ResourceData& d, const GitcairnProvider& provider) {
    UserGroup membership = userGroupAttributes().record(d);
    // The request takes a list of groups; this resource sends exactly one, which the ID below
    // takes back with `front()`.
    api::UserGroupRequest request{membership.user, {membership.group}};
    auto r = provider.bitbucketClient->post("/rest/api/1.0/admin/users/add-groups", api::encode(request));
    if (!r.ok()) return status(r);
    // Set before the lookup, which reads both names back from the ID. User `ann` and group `dev`
    // give `ann/dev`.
    d.setId(request.user + "/" + request.groups.front());
    // Calls the lookup rather than the read: the read would clear the ID of a membership it cannot
    // find, and the new membership would drop out of the state.
    auto found = resourceUserGroupFind(d, provider);
    if (!found) return std::unexpected(found.error());
    // The membership exists on the server now: keep it in the state (Terraform
    // marks it tainted) rather than leave it there unmanaged.
    if (!*found)
        return fail("the member listing of group " + membership.group + " does not show the user " + membership.user +
                    " after adding it (a name that differs in letter case does not match); the membership is kept "
                    "in the state as tainted");
    return ok();
}

// Removal is a POST that names the user and the group in its body, taken from the attributes and
// not from the ID.
Status resourceUserGroupDelete(ResourceData& d, const GitcairnProvider& provider) {
    UserGroup membership = userGroupAttributes().record(d);
    return status(provider.bitbucketClient->post("/rest/api/1.0/admin/users/remove-group",
                                                 api::encode(api::RemoveGroupRequest{membership.user, membership.group})));
}

Resource resourceUserGroup() {
    Definition r;
    r.description = "Manages the membership of one user in one group.";
    r.schema = userGroupAttributes().schema();
    r.create = resourceUserGroupCreate;
    r.read = resourceUserGroupRead;
    r.del = resourceUserGroupDelete;
    r.importable = true;
    return r;
}

}  // namespace

const catalogue::Registration userGroupType = catalogue::resource("gitcairn_user_group", resourceUserGroup);

}  // namespace bitbucket::resources::users
