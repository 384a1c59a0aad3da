// gitcairn_repository_permissions_group: the permission a group holds on one repository;
// ID `project/repository/group`.
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource resourceRepositoryPermissionsGroup() {
    return permissionGrantResource({PermissionScope::Repository, PermissionGrantee::Group});
}

const catalogue::Registration repositoryPermissionsGroupType = catalogue::resource("gitcairn_repository_permissions_group", resourceRepositoryPermissionsGroup);

}  // namespace bitbucket
