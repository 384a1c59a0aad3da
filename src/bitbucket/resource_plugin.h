// What gitcairn_plugin shares with the gitcairn_plugin data source: the read
// of an installed plugin and its licence, and the schema of the licence block.
#pragma once

#include <memory>

#include "terraform/sdk/resource_data.h"

namespace bitbucket {

// Reads the plugin named by the ID (or by `key` when the ID is empty) and its
// licence into `enabled`, `enabled_by_default`, `version`, `description`,
// `name`, `user_installed`, `optional`, `vendor` and `applied_license`.
terraform::sdk::Status resourcePluginRead(terraform::sdk::ResourceData& d, const terraform::sdk::Meta& meta);

// The computed block `applied_license`: the licence as the server evaluated it.
std::shared_ptr<const terraform::sdk::Resource> pluginAppliedLicenseSchema();

}  // namespace bitbucket
