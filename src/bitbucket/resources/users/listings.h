// The server's group listings, read whole: the groups (optionally narrowed by
// a filter text) and the members of one group.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "bitbucket/api/users.h"
#include "bitbucket/client/client.h"

namespace bitbucket::resources::users {

// Every group whose name contains `filter` (the server compares without
// regard to letter case); every group when `filter` is empty.
std::expected<std::vector<api::Group>, std::string> readGroups(const client::BitbucketClient& client,
                                                               const std::string& filter);

// The members of `group`, in pages of 100, narrowed by `filter` when it is
// not empty.
std::expected<std::vector<api::User>, std::string> readGroupUsers(const client::BitbucketClient& client,
                                                                  const std::string& group, const std::string& filter);

}  // namespace bitbucket::resources::users
