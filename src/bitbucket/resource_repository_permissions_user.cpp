// gitcairn_repository_permissions_user: the permission a user holds on one repository;
// ID `project/repository/user`.
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource resourceRepositoryPermissionsUser() {
    return permissionGrantResource({PermissionScope::Repository, PermissionGrantee::User});
}

}  // namespace bitbucket
