// gitcairn_repository_permissions_user: the permission a user holds on one repository;
// ID `project/repository/user`.
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource resourceRepositoryPermissionsUser() {
    return permissionGrantResource({PermissionScope::Repository, PermissionGrantee::User});
}

const catalogue::Registration repositoryPermissionsUserType = catalogue::resource("gitcairn_repository_permissions_user", resourceRepositoryPermissionsUser);

}  // namespace bitbucket
