// The server's group listings, read whole: the groups (optionally narrowed by
// a filter text) and the members of one group.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "bitbucket/provider_data.h"

namespace bitbucket::util {

// One member of a group.
struct GroupUser {
    std::string name;
    std::string emailAddress;
    std::string displayName;
    bool active = false;
};

// The names of every group whose name contains `filter` (the server compares
// without regard to letter case); every group when `filter` is empty.
std::expected<std::vector<std::string>, std::string> readGroups(const GitcairnProvider& provider,
                                                                const std::string& filter);

// The members of `group`, in pages of 100, narrowed by `filter` when it is
// not empty.
std::expected<std::vector<GroupUser>, std::string> readGroupUsers(const GitcairnProvider& provider,
                                                                  const std::string& group, const std::string& filter);

}  // namespace bitbucket::util
