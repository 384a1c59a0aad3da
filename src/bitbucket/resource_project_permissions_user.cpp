// gitcairn_project_permissions_user: the permission a user holds on one project;
// ID `project/user`.
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource resourceProjectPermissionsUser() {
    return permissionGrantResource({PermissionScope::Project, PermissionGrantee::User});
}

}  // namespace bitbucket
