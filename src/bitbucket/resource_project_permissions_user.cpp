// gitcairn_project_permissions_user: the permission a user holds on one project;
// ID `project/user`.
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource resourceProjectPermissionsUser() {
    return permissionGrantResource({PermissionScope::Project, PermissionGrantee::User});
}

const catalogue::Registration projectPermissionsUserType = catalogue::resource("gitcairn_project_permissions_user", resourceProjectPermissionsUser);

}  // namespace bitbucket
