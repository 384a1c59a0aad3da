// Schema constructors of the schema-based resource and data-source types.
#pragma once

#include "terraform/sdk/schema.h"

namespace bitbucket {

terraform::sdk::Resource resourceProject();
terraform::sdk::Resource resourceRepository();
terraform::sdk::Resource resourceUser();
terraform::sdk::Resource resourceGroup();
terraform::sdk::Resource resourceUserGroup();

terraform::sdk::Resource dataSourceApplicationProperties();
terraform::sdk::Resource dataSourceCluster();
terraform::sdk::Resource dataSourceUser();
terraform::sdk::Resource dataSourceGroups();
terraform::sdk::Resource dataSourceGroupUsers();

}  // namespace bitbucket
