// The server's group listings, read whole: the groups (optionally narrowed by
// a filter text) and the members of one group; and a listing as the values of
// a data source's nested list.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "bitbucket/api/users.h"
#include "bitbucket/client/client.h"
#include "bitbucket/resources/common.h"

namespace bitbucket::resources::users {

// Every group whose name contains `filter` (the server compares without
// regard to letter case); every group when `filter` is empty.
std::expected<std::vector<api::Group>, std::string> readGroups(const client::BitbucketClient& client,
                                                               const std::string& filter);

// The members of `group`, in pages of 100, narrowed by `filter` when it is
// not empty.
std::expected<std::vector<api::User>, std::string> readGroupUsers(const client::BitbucketClient& client,
                                                                  const std::string& group, const std::string& filter);

// Each record's read attributes, in the listing's order.
template <class Record>
std::vector<std::map<std::string, Value>> listedObjects(const Attributes<Record>& attributes,
                                                        const std::vector<Record>& records) {
    std::vector<std::map<std::string, Value>> objects;
    objects.reserve(records.size());
    for (const auto& record : records) objects.push_back(attributes.object(record));
    return objects;
}

}  // namespace bitbucket::resources::users
