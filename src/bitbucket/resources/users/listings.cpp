/*
 * Fetches a paged group or member listing from the server and turns it into typed records. The two
 * public functions only choose the path and the record type; the shared template first gathers the
 * raw entries and then decodes them in order. A failure in either step returns the error text
 * alone, so a caller gets a whole list or none.
 */
#include "bitbucket/resources/users/listings.h"

#include "bitbucket/api/json_record.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/client/paged.h"

namespace bitbucket::resources::users {

namespace {

// Every entry of the listing at `path`, narrowed by `filter`, decoded as a
// Record; the first failed page or undecodable entry is the error.
template <class Record>
std::expected<std::vector<Record>, std::string> readListing(const client::BitbucketClient& client,
                                                            const std::string& path, const std::string& filter) {
    auto values = client::readPaged(client, path, "filter", filter);
    if (!values) return std::unexpected(values.error());
    std::vector<Record> records;
    records.reserve(values->size());
    for (const auto& value : *values) {
        auto record = api::decodeParsed<Record>(value);
        if (!record) return std::unexpected(record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace

std::expected<std::vector<api::Group>, std::string> readGroups(const client::BitbucketClient& client,
                                                               const std::string& filter) {
    return readListing<api::Group>(client, "/rest/api/1.0/admin/groups", filter);
}

std::expected<std::vector<api::User>, std::string> readGroupUsers(const client::BitbucketClient& client,
                                                                  const std::string& group, const std::string& filter) {
    // The path already carries its own query. The group name is escaped so that a `&` or a space
    // in it stays part of the `context` value.
    return readListing<api::User>(
        client, "/rest/api/1.0/admin/groups/more-members?context=" + client::escapeQueryValue(group) + "&limit=100",
        filter);
}

}  // namespace bitbucket::resources::users
