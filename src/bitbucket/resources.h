// Schema constructors of the schema-based resource and data-source types.
#pragma once

#include "terraform/sdk/schema.h"

namespace bitbucket {

terraform::sdk::Resource resourceProject();
terraform::sdk::Resource resourceRepository();
terraform::sdk::Resource resourceUserAccessToken();

terraform::sdk::Resource dataSourceApplicationProperties();
terraform::sdk::Resource dataSourceCluster();

}  // namespace bitbucket
