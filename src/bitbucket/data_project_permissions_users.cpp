// gitcairn_project_permissions_users: the users holding a permission on one project,
// optionally narrowed by the server's filter; the project key as ID.
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource dataSourceProjectPermissionsUsers() {
    return permissionListingDataSource({PermissionScope::Project, PermissionGrantee::User});
}

const catalogue::Registration projectPermissionsUsersDataSource = catalogue::dataSource("gitcairn_project_permissions_users", dataSourceProjectPermissionsUsers);

}  // namespace bitbucket
