// gitcairn_global_permissions_user: the permission a user holds on the whole server;
// its ID is the user name as it is, "/" included.
#include "bitbucket/catalogue.h"
#include "bitbucket/permissions.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource resourceGlobalPermissionsUser() {
    return permissionGrantResource({PermissionScope::Global, PermissionGrantee::User});
}

const catalogue::Registration globalPermissionsUserType = catalogue::resource("gitcairn_global_permissions_user", resourceGlobalPermissionsUser);

}  // namespace bitbucket
