// The permission listings of the three scopes of the server (global, project,
// repository), which the grant resources and the listing data sources of
// permissions.cpp read.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "bitbucket/api/permissions.h"

namespace bitbucket::client {
class BitbucketClient;
}

namespace bitbucket::resources::permissions {

enum class PermissionScope : uint8_t { Global, Project, Repository };

template <class Entry>
using PermissionListing = std::expected<std::vector<Entry>, std::string>;

// The whole listing of the users (Entry api::PermittedUser) or the groups
// (api::PermittedGroup) holding a permission at a scope, every page in server
// order. `keys` are the scope's keys in ID order: none, the project key, or
// the project key and the repository slug. A non-empty `filter` is sent as
// the query value "filter" and matched by the server; the first failed
// request or undecodable page is the error, and nothing is returned then.
template <class Entry>
PermissionListing<Entry> readPermissions(const client::BitbucketClient& client, PermissionScope scope,
                                         const std::vector<std::string>& keys, const std::string& filter);

}  // namespace bitbucket::resources::permissions
