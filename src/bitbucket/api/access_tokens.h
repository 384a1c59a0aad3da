// Access tokens as the access-tokens REST API writes and reads them: the
// personal tokens of a user (/rest/access-tokens/1.0/users/{user}) and the
// HTTP tokens of one repository
// (/rest/access-tokens/latest/projects/{project}/repos/{repository}). The
// token value is only in the answer to a creation.
//
// Both endpoints answer with the same token object, but the two are read
// differently, so each has a record of its own: a user token shows its dates
// as text, and reads createdDate as a point in time (whole seconds, a quoted
// number accepted); a repository token keeps createdDate as the server's
// integer of milliseconds (a string is an error) and reads neither
// lastAuthenticated nor permissions (a malformed one does not fail its
// calls). Their bodies differ as well: a user token's body leaves out empty
// keys, a repository token's always carries its three.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitbucket/api/json_record.h"

namespace bitbucket::api {

// A user's personal token: the body of its creation and update (name and
// permissions; every empty key is left out) and the answer to both and to
// its read.
struct UserAccessToken {
    std::string id;
    jsonTime createdDate;
    jsonTime lastAuthenticated;  // absent or null for a token never used
    std::string name;
    std::vector<std::string> permissions;
    std::string token;

    static constexpr auto jsonFields() {
        return std::tuple{field("id", &UserAccessToken::id, Omit::Empty),
                          field("createdDate", &UserAccessToken::createdDate, Omit::Empty),
                          field("lastAuthenticated", &UserAccessToken::lastAuthenticated, Omit::Empty),
                          field("name", &UserAccessToken::name, Omit::Empty),
                          field("permissions", &UserAccessToken::permissions, Omit::Empty),
                          field("token", &UserAccessToken::token, Omit::Empty)};
    }
};

// The body of a repository token's creation and update; every member is
// always written.
struct RepositoryAccessTokenRequest {
    int64_t expiryDays = 0;
    std::string name;
    std::vector<std::string> permissions;

    static constexpr auto jsonFields() {
        return std::tuple{field("expiryDays", &RepositoryAccessTokenRequest::expiryDays),
                          field("name", &RepositoryAccessTokenRequest::name),
                          field("permissions", &RepositoryAccessTokenRequest::permissions)};
    }
};

// The answer to a repository token's creation, read and update.
struct RepositoryAccessToken {
    std::string token;
    std::string name;
    std::string id;
    int64_t createdDate = 0;  // milliseconds since the Unix epoch

    static constexpr auto jsonFields() {
        return std::tuple{field("token", &RepositoryAccessToken::token), field("name", &RepositoryAccessToken::name),
                          field("id", &RepositoryAccessToken::id),
                          field("createdDate", &RepositoryAccessToken::createdDate)};
    }
};

// The answer to the creation of a token of either kind, as the ephemeral
// tokens read it: both dates in milliseconds since the Unix epoch, the
// expiry date only for a token that expires.
struct IssuedAccessToken {
    std::string id;
    std::string token;
    int64_t createdDate = 0;
    std::optional<int64_t> expiryDate;

    static constexpr auto jsonFields() {
        return std::tuple{field("id", &IssuedAccessToken::id), field("token", &IssuedAccessToken::token),
                          field("createdDate", &IssuedAccessToken::createdDate),
                          field("expiryDate", &IssuedAccessToken::expiryDate, Omit::Empty)};
    }
};

}  // namespace bitbucket::api
