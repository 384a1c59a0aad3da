// Schema constructors of the schema-based resource and data-source types.
#pragma once

#include "terraform/sdk/schema.h"

namespace bitbucket {

namespace util {
// A forward declaration is enough for the reference parameter of resourcePlugin below. Code that
// creates a clock or reads its members needs the full definition.
struct RetryClock;
}

terraform::sdk::Resource resourceBanner();
terraform::sdk::Resource resourceMailServer();
terraform::sdk::Resource resourceLicense();
terraform::sdk::Resource resourceRepositoryWebhook();
terraform::sdk::Resource resourceProjectHook();
terraform::sdk::Resource resourceRepositoryHook();
terraform::sdk::Resource resourceBranchPermissions();
terraform::sdk::Resource resourceDefaultReviewersCondition();
terraform::sdk::Resource resourceRepositoryDeployKey();
// Defined in resource_user_access_token.cpp, which also registers it under its type name; the
// callbacks it wires up are private to that file.
terraform::sdk::Resource resourceUserAccessToken();

terraform::sdk::Resource dataSourceApplicationProperties();
terraform::sdk::Resource dataSourceCluster();
terraform::sdk::Resource dataSourceProjectHooks();
terraform::sdk::Resource dataSourceRepositoryHooks();
terraform::sdk::Resource resourceGlobalPermissionsUser();
terraform::sdk::Resource resourceGlobalPermissionsGroup();
terraform::sdk::Resource resourceProjectPermissionsUser();
terraform::sdk::Resource resourceProjectPermissionsGroup();
terraform::sdk::Resource resourceRepositoryPermissionsUser();
terraform::sdk::Resource resourceRepositoryPermissionsGroup();

// This and some later lines repeat earlier declarations. Repeats with the same signature name one
// function and are legal, but a changed return type must be changed in every repeat or the header
// no longer compiles.
terraform::sdk::Resource dataSourceApplicationProperties();
terraform::sdk::Resource dataSourceCluster();
terraform::sdk::Resource dataSourceGlobalPermissionsUsers();
terraform::sdk::Resource dataSourceGlobalPermissionsGroups();
terraform::sdk::Resource dataSourceProjectPermissionsUsers();
terraform::sdk::Resource dataSourceProjectPermissionsGroups();
terraform::sdk::Resource dataSourceRepositoryPermissionsUsers();
terraform::sdk::Resource dataSourceRepositoryPermissionsGroups();
terraform::sdk::Resource resourceUser();
terraform::sdk::Resource resourceGroup();
terraform::sdk::Resource resourceUserGroup();

terraform::sdk::Resource dataSourceApplicationProperties();
terraform::sdk::Resource dataSourceCluster();
terraform::sdk::Resource dataSourceUser();
terraform::sdk::Resource dataSourceGroups();
terraform::sdk::Resource dataSourceGroupUsers();
// This name has two overloads, so code that passes the function by name, rather than calling it,
// needs a target type that selects one of them.
terraform::sdk::Resource resourcePlugin();
// The same with the clock and the sleep of its waits given (tests pass a fake clock).
terraform::sdk::Resource resourcePlugin(const util::RetryClock& clock);
terraform::sdk::Resource resourcePluginConfig();

terraform::sdk::Resource dataSourceApplicationProperties();
terraform::sdk::Resource dataSourceCluster();
terraform::sdk::Resource dataSourcePlugin();

}  // namespace bitbucket
