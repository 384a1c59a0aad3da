// gitcairn_repository_permissions_groups: the groups holding a permission on one repository,
// optionally narrowed by the server's filter; ID `project/repository`.
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource dataSourceRepositoryPermissionsGroups() {
    return permissionListingDataSource({PermissionScope::Repository, PermissionGrantee::Group});
}

const catalogue::Registration repositoryPermissionsGroupsDataSource = catalogue::dataSource("gitcairn_repository_permissions_groups", dataSourceRepositoryPermissionsGroups);

}  // namespace bitbucket
