// gitcairn_group_users: the members of one group, optionally filtered.
#include "bitbucket/api/users.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/users/listings.h"

namespace bitbucket::resources::users {

using namespace terraform::sdk;

namespace {

// One member of the group.
const Attributes<api::User>& memberAttributes() {
    // Built once, on the first call, and shared from then on. The schema's element type and the
    // values of `users` both come from this one table, so a column added here appears in both.
    static const auto attributes =
        Attributes<api::User>()
            .add("name", string().computed().description("The user name."), &api::User::name, Mapping::Read)
            .add("email_address", string().computed().description("The user's e-mail address."),
                 &api::User::emailAddress, Mapping::Read)
            .add("display_name", string().computed().description("The user's display name."),
                 &api::User::displayName, Mapping::Read)
            .add("active", boolean().computed().description("Whether the user is active."), &api::User::active,
                 Mapping::Read);
    return attributes;
}

// A failed listing returns before the ID or `users` is set, so a partial result is not written.
Status dataSourceGroupUsersRead(ResourceData& d, const GitcairnProvider& provider) {
    const std::string group = d.getString("group");
    // An empty filter leaves the listing un-narrowed.
    auto members = readGroupUsers(*provider.bitbucketClient, group, d.getString("filter"));
    if (!members) return fail(members.error());
    // The filter is not part of the ID: reads of group `dev` with and without a filter both get
    // the ID `dev`.
    d.setId(group);
    d.set("users", listedObjects(memberAttributes(), *members));
    return ok();
}

Resource dataSourceGroupUsers() {
    Definition r;
    r.description = "Lists the members of one group, optionally narrowed by a filter.";
    r.schema = {
        {"id", idAttribute("The ID: the group name.")},
        {"group", string().required().description("The group name.")},
        {"filter", string().optional().description(
                       "The server narrows the members by it, without regard to letter case.")},
        {"users", listOfObjects(memberAttributes().element())
                      .computed()
                      .description("The members, in the server's order; empty for a group without members.")},
    };
    // Only a read is set, since a data source changes nothing on the server.
    r.read = dataSourceGroupUsersRead;
    return r;
}

}  // namespace

// Constructed during static initialisation. The factory is passed as a function, so the schema is
// not built on this line.
const catalogue::Registration groupUsersDataSource =
    catalogue::dataSource("gitcairn_group_users", dataSourceGroupUsers);

}  // namespace bitbucket::resources::users
