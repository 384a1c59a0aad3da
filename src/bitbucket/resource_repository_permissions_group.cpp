// gitcairn_repository_permissions_group: the permission a group holds on one repository;
// ID `project/repository/group`.
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource resourceRepositoryPermissionsGroup() {
    return permissionGrantResource({PermissionScope::Repository, PermissionGrantee::Group});
}

}  // namespace bitbucket
