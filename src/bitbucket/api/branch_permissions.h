// Branch restrictions as the branch-permissions REST API
// (/rest/branch-permissions/2.0) writes and reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitbucket/api/access_keys.h"
#include "bitbucket/api/json_record.h"
#include "bitbucket/api/ref_matchers.h"
#include "bitbucket/api/users.h"

namespace bitbucket::api {

// The body that creates a restriction, or replaces the one of the same type
// and matcher. The server takes the exempted users and groups by name and the
// access keys by id, while it answers with whole objects: the request keeps a
// shape of its own.
struct BranchPermissionPayload {
    std::string type;
    RefMatcher matcher;
    std::vector<std::string> users;
    std::vector<std::string> groups;
    std::vector<std::string> accessKeys;  // key ids as texts, as the server takes them
    static constexpr auto jsonFields() {
        return std::tuple{field("type", &BranchPermissionPayload::type, Omit::Empty),
                          field("matcher", &BranchPermissionPayload::matcher),
                          field("users", &BranchPermissionPayload::users, Omit::Empty),
                          field("groups", &BranchPermissionPayload::groups, Omit::Empty),
                          field("accessKeys", &BranchPermissionPayload::accessKeys, Omit::Empty)};
    }
};

struct BranchPermissionScope {
    int64_t resourceId = 0;
    std::string type;
    static constexpr auto jsonFields() {
        return std::tuple{field("resourceId", &BranchPermissionScope::resourceId),
                          field("type", &BranchPermissionScope::type)};
    }
};

// One restriction as the server answers it, alone or as an entry of the
// repository's paged listing.
struct BranchPermission {
    int64_t id = 0;
    BranchPermissionScope scope;
    std::string type;  // the server may spell it READ_ONLY for read-only
    RefMatcher matcher;
    std::vector<User> users;
    std::vector<std::string> groups;
    std::vector<AccessKey> accessKeys;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &BranchPermission::id), field("scope", &BranchPermission::scope),
                          field("type", &BranchPermission::type), field("matcher", &BranchPermission::matcher),
                          field("users", &BranchPermission::users), field("groups", &BranchPermission::groups),
                          field("accessKeys", &BranchPermission::accessKeys)};
    }
};

}  // namespace bitbucket::api
