// Resource IDs built from several server-side keys: splitting them back into
// their parts, and the message of an ID of the wrong shape.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bitbucket::resources {

// The parts of `id` split at every `separator`; nullopt unless there are
// exactly `count` of them (empty parts count).
std::optional<std::vector<std::string>> splitId(std::string_view id, char separator, std::size_t count);

// "incorrect ID format, should match `<shape>`"
std::string idFormatError(std::string_view shape);

}  // namespace bitbucket::resources
