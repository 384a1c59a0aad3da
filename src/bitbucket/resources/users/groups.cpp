// gitcairn_groups: the names of the server's groups, optionally filtered.
#include "bitbucket/catalogue.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/resources/users/listings.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket {

using namespace terraform::sdk;

namespace {

Status dataSourceGroupsRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto groups = util::readGroups(*provider, d.getString("filter"));
    if (!groups) return fail(groups.error());
    d.setId("groups");
    std::vector<std::map<std::string, Value>> listed;
    listed.reserve(groups->size());
    for (const auto& name : *groups) listed.push_back({{"name", Value::String(name)}});
    return d.set("groups", listed);
}

}  // namespace

Resource dataSourceGroups() {
    auto group = std::make_shared<Resource>();
    group->schema = {{"name", string().computed()}};
    Resource r;
    r.schema = {
        {"filter", string().optional()},
        {"groups", listOfObjects(group).computed()},
    };
    r.read = dataSourceGroupsRead;
    return r;
}

const catalogue::Registration groupsDataSource = catalogue::dataSource("gitcairn_groups", dataSourceGroups);

}  // namespace bitbucket
