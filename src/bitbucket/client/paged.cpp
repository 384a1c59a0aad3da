/*
 * Reads a listing that the server splits into pages and returns all entries as one list. readPaged
 * requests a page, decodePage checks its JSON types and pulls out the entries and positions, and
 * the page's nextPageStart then forms the next request. Requests run one after another, and an
 * error at any point discards the entries gathered so far.
 */
#include "bitbucket/client/paged.h"

#include <cstdint>

#include "bitbucket/client/escape.h"
#include "bitbucket/api/json_record.h"

namespace bitbucket::client {
namespace {

// An optional integer member of a page; a wrongly typed member is an error.
std::expected<std::optional<int64_t>, std::string> integerMember(const nlohmann::json& page, const char* key,
                                                                 const std::string& path) {
    auto it = page.find(key);
    if (it == page.end() || it->is_null()) return std::optional<int64_t>();
    // This accepts signed and unsigned integers but not 25.0, which the parser stores as a
    // floating-point number.
    if (!it->is_number_integer())
        return std::unexpected("cannot decode the page of " + path + ": \"" + key + "\" is not an integer");
    // Without this check a value such as 9223372036854775808 would turn negative when read as
    // int64_t.
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        return std::unexpected("cannot decode the page of " + path + ": \"" + key + "\" is out of range");
    return std::optional<int64_t>(it->get<int64_t>());
}

}  // namespace

std::expected<Page, std::string> decodePage(std::string_view body, const std::string& path) {
    // The parser's own messages quote the text around the fault; an answer
    // may carry secrets, so only the position is reported.
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded()) return std::unexpected("cannot decode the page of " + path + ": " + api::detail::jsonSyntaxError(body));
    if (!doc.is_object()) return std::unexpected("cannot decode the page of " + path + ": not a JSON object");

    // Absent keys keep the defaults, so "{}" decodes to an empty page that is not marked last and
    // names no next start; readPaged ends its walk there.
    Page page;
    if (auto values = doc.find("values"); values != doc.end() && !values->is_null()) {
        if (!values->is_array())
            return std::unexpected("cannot decode the page of " + path + ": \"values\" is not a list");
        page.values.reserve(values->size());
        // doc is local to this function, so the entries are moved out instead of being copied
        // deeply.
        for (auto& entry : *values) page.values.push_back(std::move(entry));
    }
    if (auto last = doc.find("isLastPage"); last != doc.end() && !last->is_null()) {
        if (!last->is_boolean())
            return std::unexpected("cannot decode the page of " + path + ": \"isLastPage\" is not a boolean");
        page.isLastPage = last->get<bool>();
    }
    auto start = integerMember(doc, "start", path);
    if (!start) return std::unexpected(start.error());
    page.start = *start;
    auto next = integerMember(doc, "nextPageStart", path);
    if (!next) return std::unexpected(next.error());
    page.nextPageStart = *next;
    return page;
}

std::expected<std::vector<nlohmann::json>, std::string> readPaged(const BitbucketClient& client,
                                                                  const std::string& basePath,
                                                                  const std::string& narrowKey,
                                                                  const std::string& narrowText) {
    // With basePath "/repos" and narrowing "name=a", the first request is "/repos?name=a" and a
    // later one "/repos?start=25&name=a".
    const char separator = basePath.find('?') == std::string::npos ? '?' : '&';
    const std::string narrowing = narrowText.empty() ? "" : narrowKey + "=" + escapeQueryValue(narrowText);

    std::vector<nlohmann::json> collected;
    std::string path = narrowing.empty() ? basePath : basePath + separator + narrowing;
    int64_t requestedStart = 0;
    while (true) {
        Result result = client.get(path);
        if (!result.ok()) return std::unexpected(result.errorText());
        // A success answer that broke off still counts as ok, so it is caught here, and the read
        // error is reported instead of a JSON syntax error in the cut text.
        if (!result.response->bodyError.empty())
            return std::unexpected("cannot decode the page of " + path + ": " + result.response->bodyError);
        auto page = decodePage(result.response->body, path);
        if (!page) return std::unexpected(page.error());
        for (auto& entry : page->values) collected.push_back(std::move(entry));

        if (page->isLastPage || !page->nextPageStart) return collected;
        const int64_t nextStart = *page->nextPageStart;
        // Taking the larger start keeps the walk moving forward even if the server reports a
        // smaller one. After a request for 25, a page claiming start 0 and next 25 would otherwise
        // be asked for again without end; here 25 <= 25 stops it.
        const int64_t pageStart = std::max(requestedStart, page->start.value_or(requestedStart));
        if (nextStart <= pageStart) {
            return std::unexpected("the listing " + path + " names the next page start " + std::to_string(nextStart) +
                                   ", which does not advance past " + std::to_string(pageStart));
        }
        requestedStart = nextStart;
        // Rebuilt from basePath and not from the previous path, so start parameters do not pile
        // up.
        path = basePath + separator + "start=" + std::to_string(nextStart) + (narrowing.empty() ? "" : "&" + narrowing);
    }
}

}  // namespace bitbucket::client
