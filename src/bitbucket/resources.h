// Schema constructors of the schema-based resource and data-source types.
#pragma once

#include "terraform/sdk/schema.h"

namespace bitbucket {

namespace util {
struct RetryClock;
}

terraform::sdk::Resource resourceProject();
terraform::sdk::Resource resourceRepository();
terraform::sdk::Resource resourcePlugin();
// The same with the clock and the sleep of its waits given (tests pass a fake clock).
terraform::sdk::Resource resourcePlugin(const util::RetryClock& clock);
terraform::sdk::Resource resourcePluginConfig();

terraform::sdk::Resource dataSourceApplicationProperties();
terraform::sdk::Resource dataSourceCluster();
terraform::sdk::Resource dataSourcePlugin();

}  // namespace bitbucket
