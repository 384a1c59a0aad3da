/*
 * Splits composite resource IDs strictly by part count and words the error for IDs that don't fit.
 */
#include "bitbucket/resources/ids.h"

namespace bitbucket::resources {

std::optional<std::vector<std::string>> splitId(std::string_view id, char separator, std::size_t count) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = id.find(separator, start);
        // The last part runs to the end, so "a//b" gives "a", "", "b", and an empty ID one empty
        // part.
        parts.emplace_back(id.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    if (parts.size() != count) return std::nullopt;
    return parts;
}

std::string idFormatError(std::string_view shape) {
    return "incorrect ID format, should match `" + std::string(shape) + "`";
}

}  // namespace bitbucket::resources
