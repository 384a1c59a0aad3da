// Permissions as the core REST API's permission endpoints list them: the
// server's (/rest/api/1.0/admin/permissions), a project's and a repository's
// (.../permissions), each with one listing of users and one of groups, an
// entry per grantee that holds a permission there directly. Granting and
// revoking send no body: the grantee and the permission travel in the query.
#pragma once

#include <string>

#include "bitbucket/api/json_record.h"

namespace bitbucket::api {

// A user holding a permission.
struct PermittedUser {
    // The user as the listing shows it; "active" is false when left out.
    struct User {
        std::string name;
        std::string emailAddress;
        std::string displayName;
        bool active = false;
        static constexpr auto jsonFields() {
            return std::tuple{field("name", &User::name), field("emailAddress", &User::emailAddress),
                              field("displayName", &User::displayName), field("active", &User::active)};
        }
    };

    User user;
    std::string permission;
    static constexpr auto jsonFields() {
        return std::tuple{field("user", &PermittedUser::user), field("permission", &PermittedUser::permission)};
    }
};

// A group holding a permission.
struct PermittedGroup {
    struct Group {
        std::string name;
        static constexpr auto jsonFields() { return std::tuple{field("name", &Group::name)}; }
    };

    Group group;
    std::string permission;
    static constexpr auto jsonFields() {
        return std::tuple{field("group", &PermittedGroup::group), field("permission", &PermittedGroup::permission)};
    }
};

}  // namespace bitbucket::api
