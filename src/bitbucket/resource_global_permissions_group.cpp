// gitcairn_global_permissions_group: the permission a group holds on the whole server;
// its ID is the group name as it is, "/" included.
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource resourceGlobalPermissionsGroup() {
    return permissionGrantResource({PermissionScope::Global, PermissionGrantee::Group});
}

const catalogue::Registration globalPermissionsGroupType = catalogue::resource("gitcairn_global_permissions_group", resourceGlobalPermissionsGroup);

}  // namespace bitbucket
