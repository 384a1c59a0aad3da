// gitcairn_global_permissions_users: the users holding a permission on the whole server,
// optionally narrowed by the server's filter; the fixed ID "global-permissions-users".
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource dataSourceGlobalPermissionsUsers() {
    return permissionListingDataSource({PermissionScope::Global, PermissionGrantee::User});
}

const catalogue::Registration globalPermissionsUsersDataSource = catalogue::dataSource("gitcairn_global_permissions_users", dataSourceGlobalPermissionsUsers);

}  // namespace bitbucket
