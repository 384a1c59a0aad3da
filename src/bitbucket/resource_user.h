// The read shared by the gitcairn_user resource and data source.
#pragma once

#include "terraform/sdk/resource_data.h"

namespace bitbucket {

// GETs the user named by the ID (else by `name`) and writes `name`,
// `email_address`, `display_name` and `user_id`; any failure status is an
// error, a success other than 200 changes nothing.
terraform::sdk::Status resourceUserRead(terraform::sdk::ResourceData& d, const terraform::sdk::Meta& meta);

}  // namespace bitbucket
