// gitcairn_global_permissions_groups: the groups holding a permission on the whole server,
// optionally narrowed by the server's filter; the fixed ID "global-permissions-groups".
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource dataSourceGlobalPermissionsGroups() {
    return permissionListingDataSource({PermissionScope::Global, PermissionGrantee::Group});
}

const catalogue::Registration globalPermissionsGroupsDataSource = catalogue::dataSource("gitcairn_global_permissions_groups", dataSourceGlobalPermissionsGroups);

}  // namespace bitbucket
