// Permissions as the core REST API's permission endpoints list them: the
// server's (/rest/api/1.0/admin/permissions), a project's and a repository's
// (.../permissions), each with one listing of users and one of groups, an
// entry per grantee that holds a permission there directly. Granting and
// revoking send no body: the grantee and the permission travel in the query.
#pragma once

#include <string>

#include "bitbucket/api/json_record.h"
#include "bitbucket/api/users.h"

namespace bitbucket::api {

// A user holding a permission; the listing says whether the user is active
// ("active" false when left out).
struct PermittedUser {
    User user;
    std::string permission;
    static constexpr auto jsonFields() {
        return std::tuple{field("user", &PermittedUser::user), field("permission", &PermittedUser::permission)};
    }
};

// A group holding a permission.
struct PermittedGroup {
    Group group;
    std::string permission;
    static constexpr auto jsonFields() {
        return std::tuple{field("group", &PermittedGroup::group), field("permission", &PermittedGroup::permission)};
    }
};

}  // namespace bitbucket::api
