// gitcairn_groups: the names of the server's groups, optionally filtered.
#include "bitbucket/api/users.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/users/listings.h"

namespace bitbucket::resources::users {

using namespace terraform::sdk;

namespace {

// One group of the listing.
const Attributes<api::Group>& listedGroupAttributes() {
    // The name is the one column shown. The same table gives the schema its element type and the
    // read its values, which keeps the two in step.
    static const auto attributes = Attributes<api::Group>().add(
        "name", string().computed().description("The group name."), &api::Group::name, Mapping::Read);
    return attributes;
}

Status dataSourceGroupsRead(ResourceData& d, const GitcairnProvider& provider) {
    // The filter goes to the server unchanged and the answer is not compared again here, unlike a
    // lookup of one group, which needs an exact name.
    auto groups = readGroups(*provider.bitbucketClient, d.getString("filter"));
    if (!groups) return fail(groups.error());
    // A constant ID: two data sources with different filters share it, so it cannot tell their
    // results apart.
    d.setId("groups");
    d.set("groups", listedObjects(listedGroupAttributes(), *groups));
    return ok();
}

Resource dataSourceGroups() {
    Definition r;
    r.description = "Lists the names of the server's groups, optionally narrowed by a filter.";
    r.schema = {
        {"id", idAttribute("The ID: `groups`, whatever the filter.")},
        {"filter", string().optional().description("The server returns the groups whose name contains it, without "
                                                    "regard to letter case (`dev` also lists `devops` and "
                                                    "`Developers`).")},
        {"groups", listOfObjects(listedGroupAttributes().element())
                       .computed()
                       .description("The groups, in the server's order.")},
    };
    // The listing is read afresh on each call; nothing is kept between reads.
    r.read = dataSourceGroupsRead;
    return r;
}

}  // namespace

const catalogue::Registration groupsDataSource = catalogue::dataSource("gitcairn_groups", dataSourceGroups);

}  // namespace bitbucket::resources::users
