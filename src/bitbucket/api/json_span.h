// The raw text of a member of a JSON object, exactly as the sender wrote it
// (spacing, key order and escapes included), for answers whose members are
// kept as text rather than as decoded values.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace bitbucket::api {

// The text of the value of the top-level member `key` of the JSON object in
// `text`, without the white space around it; nullopt when the object has no
// such member (members of nested objects do not count). A key written twice
// gives its last value. Keys compare after their escapes are resolved
// ("val\u0075es" is "values"). Text that is not JSON, or not an object, is an
// error.
std::expected<std::optional<std::string_view>, std::string> rawJsonMember(std::string_view text,
                                                                          std::string_view key);

}  // namespace bitbucket::api::api
