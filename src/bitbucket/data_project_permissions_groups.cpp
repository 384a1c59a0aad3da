// gitcairn_project_permissions_groups: the groups holding a permission on one project,
// optionally narrowed by the server's filter; the project key as ID.
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource dataSourceProjectPermissionsGroups() {
    return permissionListingDataSource({PermissionScope::Project, PermissionGrantee::Group});
}

const catalogue::Registration projectPermissionsGroupsDataSource = catalogue::dataSource("gitcairn_project_permissions_groups", dataSourceProjectPermissionsGroups);

}  // namespace bitbucket
