// gitcairn_repository_permissions_users: the users holding a permission on one repository,
// optionally narrowed by the server's filter; ID `project/repository`.
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource dataSourceRepositoryPermissionsUsers() {
    return permissionListingDataSource({PermissionScope::Repository, PermissionGrantee::User});
}

const catalogue::Registration repositoryPermissionsUsersDataSource = catalogue::dataSource("gitcairn_repository_permissions_users", dataSourceRepositoryPermissionsUsers);

}  // namespace bitbucket
