// Permissions of users and groups at the three scopes of the server (global,
// project, repository): the six permission listings, and the two table-driven
// families built on them — the grant resources and the listing data sources.
//
// A grant has no identity of its own on the server: granting is a PUT of
// (grantee, permission) on the scope's permission endpoint, which sets or
// replaces the grantee's permission there, revoking is a DELETE of the grantee
// on the same endpoint, and reading searches the scope's paged listing for the
// grantee's name. Each of the twelve types is one row: its scope and its kind
// of grantee.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "terraform/sdk/schema.h"

namespace bitbucket {

namespace client {
class BitbucketClient;
}

enum class PermissionScope { Global, Project, Repository };
enum class PermissionGrantee { User, Group };

// One user's entry of a permission listing.
struct PermissionsUser {
    std::string name;
    std::string emailAddress;
    std::string displayName;
    bool active = false;  // false when the listing leaves it out
    std::string permission;
};

// One group's entry of a permission listing.
struct PermissionsGroup {
    std::string name;
    std::string permission;
};

using GlobalPermissionsUser = PermissionsUser;
using ProjectPermissionsUser = PermissionsUser;
using RepositoryPermissionsUser = PermissionsUser;
using GlobalPermissionsGroup = PermissionsGroup;
using ProjectPermissionsGroup = PermissionsGroup;
using RepositoryPermissionsGroup = PermissionsGroup;

template <class T>
using PermissionListing = std::expected<std::vector<T>, std::string>;

// The whole listing of a scope, every page in server order. A non-empty
// `filter` is sent as the query value "filter" and matched by the server; the
// first failed request or undecodable page is the error, and nothing is
// returned then.
PermissionListing<GlobalPermissionsUser> readGlobalPermissionsUsers(const client::BitbucketClient& client,
                                                                    const std::string& filter);
PermissionListing<GlobalPermissionsGroup> readGlobalPermissionsGroups(const client::BitbucketClient& client,
                                                                      const std::string& filter);
PermissionListing<ProjectPermissionsUser> readProjectPermissionsUsers(const client::BitbucketClient& client,
                                                                      const std::string& project,
                                                                      const std::string& filter);
PermissionListing<ProjectPermissionsGroup> readProjectPermissionsGroups(const client::BitbucketClient& client,
                                                                        const std::string& project,
                                                                        const std::string& filter);
PermissionListing<RepositoryPermissionsUser> readRepositoryPermissionsUsers(const client::BitbucketClient& client,
                                                                            const std::string& project,
                                                                            const std::string& repository,
                                                                            const std::string& filter);
PermissionListing<RepositoryPermissionsGroup> readRepositoryPermissionsGroups(
    const client::BitbucketClient& client, const std::string& project, const std::string& repository,
    const std::string& filter);

// The row of one type of either family: its scope and its kind of grantee.
// The scope gives the key attributes (none, `project`, or `project` and
// `repository`), the REST paths and the permission values a grant may name.
struct PermissionKind {
    PermissionScope scope;
    PermissionGrantee grantee;
};

// The schema and callbacks of the grant resource type of a row, and of the
// listing data source type of a row.
terraform::sdk::Resource permissionGrantResource(PermissionKind kind);
terraform::sdk::Resource permissionListingDataSource(PermissionKind kind);

}  // namespace bitbucket
