// gitcairn_project_permissions_group: the permission a group holds on one project;
// ID `project/group`.
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource resourceProjectPermissionsGroup() {
    return permissionGrantResource({PermissionScope::Project, PermissionGrantee::Group});
}

const catalogue::Registration projectPermissionsGroupType = catalogue::resource("gitcairn_project_permissions_group", resourceProjectPermissionsGroup);

}  // namespace bitbucket
