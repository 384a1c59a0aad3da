// gitcairn_group_users: the members of one group, optionally filtered.
#include "bitbucket/catalogue.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/resources/users/listings.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket {

using namespace terraform::sdk;

namespace {

Status dataSourceGroupUsersRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    const std::string group = d.getString("group");
    auto members = util::readGroupUsers(*provider, group, d.getString("filter"));
    if (!members) return fail(members.error());
    d.setId(group);
    std::vector<std::map<std::string, Value>> users;
    users.reserve(members->size());
    for (const auto& m : *members)
        users.push_back({{"name", Value::String(m.name)},
                         {"email_address", Value::String(m.emailAddress)},
                         {"display_name", Value::String(m.displayName)},
                         {"active", Value::Bool(m.active)}});
    return d.set("users", users);
}

}  // namespace

Resource dataSourceGroupUsers() {
    auto user = std::make_shared<Resource>();
    user->schema = {
        {"name", string().computed()},
        {"email_address", string().computed()},
        {"display_name", string().computed()},
        {"active", boolean().computed()},
    };
    Resource r;
    r.schema = {
        {"group", string().required()},
        {"filter", string().optional()},
        {"users", listOfObjects(user).computed()},
    };
    r.read = dataSourceGroupUsersRead;
    return r;
}

const catalogue::Registration groupUsersDataSource = catalogue::dataSource("gitcairn_group_users", dataSourceGroupUsers);

}  // namespace bitbucket
