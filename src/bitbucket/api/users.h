// Users and groups as the core REST API (/rest/api/1.0/users and
// /rest/api/1.0/admin) writes and reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitbucket/api/json_record.h"

namespace bitbucket::api {

// A user as the server answers it: alone (GET /users/NAME) and in a group's
// member listing, which adds whether the user is active.
struct User {
    std::string name;
    std::string emailAddress;
    std::string displayName;
    int64_t userId = 0;
    bool active = false;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &User::name, Omit::Empty),
                          field("emailAddress", &User::emailAddress, Omit::Empty),
                          field("displayName", &User::displayName, Omit::Empty), field("id", &User::userId, Omit::Empty),
                          field("active", &User::active, Omit::Empty)};
    }
};

// The body of a user's update; the server names the address "email" here.
struct UserUpdate {
    std::string name;
    std::string email;
    std::string displayName;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &UserUpdate::name, Omit::Empty),
                          field("email", &UserUpdate::email, Omit::Empty),
                          field("displayName", &UserUpdate::displayName, Omit::Empty)};
    }
};

// The body of an admin's change of a user's password
// (PUT /rest/api/1.0/admin/users/credentials).
struct UserCredentials {
    std::string name;
    std::string password;
    std::string passwordConfirm;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &UserCredentials::name), field("password", &UserCredentials::password),
                          field("passwordConfirm", &UserCredentials::passwordConfirm)};
    }
};

// A group of the group listing.
struct Group {
    std::string name;
    static constexpr auto jsonFields() { return std::tuple{field("name", &Group::name, Omit::Empty)}; }
};

// The body that adds a user to groups.
struct UserGroupRequest {
    std::string user;
    std::vector<std::string> groups;
    static constexpr auto jsonFields() {
        return std::tuple{field("user", &UserGroupRequest::user, Omit::Empty),
                          field("groups", &UserGroupRequest::groups, Omit::Empty)};
    }
};

// The body that removes the user `context` from the group `itemName`.
struct RemoveGroupRequest {
    std::string context;
    std::string itemName;
    static constexpr auto jsonFields() {
        return std::tuple{field("context", &RemoveGroupRequest::context, Omit::Empty),
                          field("itemName", &RemoveGroupRequest::itemName, Omit::Empty)};
    }
};

}  // namespace bitbucket::api
