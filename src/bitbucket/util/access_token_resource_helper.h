// What the HTTP access-token resources of the attribute-based provider share:
// their common attributes, the wire records of the token endpoints, the
// client, and the masking of issued token values in quoted answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bitbucket/api/json_record.h"
#include "bitbucket/util/resource_helper.h"

namespace bitbucket::util {

// Body of a token's creation and update; every member is always written.
struct CreateAccessTokenRequest {
    int64_t expiryDays = 0;
    std::string name;
    std::vector<std::string> permissions;

    static constexpr auto jsonFields() {
        return std::tuple{api::field("expiryDays", &CreateAccessTokenRequest::expiryDays),
                          api::field("name", &CreateAccessTokenRequest::name),
                          api::field("permissions", &CreateAccessTokenRequest::permissions)};
    }
};

// Answer of a token's creation, read and update. `Token` is only in the
// creation answer. (Written qualified as util::AccessTokenResponse: the
// schema-based user access token has a record of the same name.)
struct AccessTokenResponse {
    std::string token;
    std::string name;
    std::string id;
    int64_t createdDate = 0;  // milliseconds since the Unix epoch

    static constexpr auto jsonFields() {
        return std::tuple{api::field("token", &AccessTokenResponse::token), api::field("name", &AccessTokenResponse::name),
                          api::field("id", &AccessTokenResponse::id),
                          api::field("createdDate", &AccessTokenResponse::createdDate)};
    }
};

class AccessTokenResourceHelper {
public:
    // Configures the ResourceHelper, then shares its client.
    void configure(const std::any& providerData, terraform::framework::Diagnostics& diags);

    // Adds id, name, project, token, permissions, expire_in and created_date
    // to the resource's attributes, each only where the resource has not
    // declared an attribute of that name itself. An update plans id, token
    // and created_date with the prior state's values: the token stays the
    // same token.
    std::map<std::string, terraform::framework::Attribute> Schema(
        std::map<std::string, terraform::framework::Attribute> attributes) const;

    std::shared_ptr<const ::bitbucket::client::BitbucketClient> Client;  // null until configured
    ResourceHelper resourceHelper;
};

// The lifetime every token is created with, in days.
inline constexpr int64_t kAccessTokenExpiryDays = 1095;

// `text` (a server answer, possibly not JSON at all) with the value of every
// "token" member replaced by the mask, so that an issued token value can be
// quoted in a diagnostic without showing it. A string value is masked up to
// its closing quote, or to the end of a text cut short.
std::string maskTokenMember(std::string_view text);

}  // namespace bitbucket::util
