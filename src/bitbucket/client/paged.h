// The paged listing walker: reads a whole server listing page by page.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bitbucket/client/client.h"

namespace bitbucket::client {

// One page of a listing as the server answers it: the page's "values" and
// where the walk goes next. Keys absent or null are empty.
struct Page {
    std::vector<nlohmann::json> values;
    bool isLastPage = false;
    std::optional<int64_t> start;
    std::optional<int64_t> nextPageStart;
};

// Decodes the answer `body` to the GET of `path` (which the errors name). A
// body that is not a JSON object, or a key of the wrong JSON type, is an error.
std::expected<Page, std::string> decodePage(std::string_view body, const std::string& path);

// GETs basePath (then basePath + "?start=N", or "&start=N" when basePath already
// carries a query), with "narrowKey=escaped(narrowText)" when narrowText is
// non-empty, and appends every page's "values" entries in order.
// The walk ends on a page marked isLastPage, and also on a page that is neither
// last nor names a nextPageStart (what was collected is returned). The next
// start always comes from nextPageStart; one that does not advance past the
// page's own start (or the start asked for) is an error, since the walk would
// loop. The first failed request or undecodable page is an error and drops what
// was collected; its text is the client's error text or a decoding error text.
std::expected<std::vector<nlohmann::json>, std::string> readPaged(const BitbucketClient& client,
                                                                  const std::string& basePath,
                                                                  const std::string& narrowKey,
                                                                  const std::string& narrowText);

}  // namespace bitbucket::client
