// What the access-token resources share: the lifetime a repository token is
// issued with, what can still be taken from the answer to a creation that
// was refused, the masking of token values in quoted answers, and the errors
// of the attribute-based types' provider data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "terraform/framework/typed_resource.h"

namespace bitbucket::resources::access_tokens {

// The lifetime every repository token is created with, in days.
inline constexpr int64_t kAccessTokenExpiryDays = 1095;

// A token the server issued although the answer to its creation is refused
// (a status other than expected, or a body that does not decode).
struct IssuedToken {
    std::string id;
    std::optional<std::string> token;  // the value, when the answer holds it as a string
    nlohmann::json answer;             // the whole answer, a JSON object
};

// The issued token of a refused creation answer, when the body is a JSON
// object whose "id" is a non-empty string; nothing otherwise. The caller
// records the token under that id (tainted, and replaced by the next apply)
// rather than leave it unknown on the server.
std::optional<IssuedToken> issuedToken(std::string_view body);

// `text` (a server answer, possibly not JSON at all) with the value of every
// "token" member replaced by the mask, so that an issued token value can be
// quoted in a diagnostic without showing it. A string value is masked up to
// its closing quote, or to the end of a text cut short.
std::string maskTokenMember(std::string_view text);

// The errors of provider data that is missing or of another type, for a
// type of this kind ("Resource", "Ephemeral Resource").
terraform::framework::ProviderDataErrors providerDataErrors(const std::string& kind);

}  // namespace bitbucket::resources::access_tokens
