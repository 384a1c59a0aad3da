// Ref matchers: which refs of a repository something applies to, as the
// branch-permissions and the default-reviewers REST APIs both write and read
// them ({"id": "refs/heads/main", "displayId": "main", "type": {"id": "BRANCH",
// "name": "Branch"}, "active": true}).
#pragma once

#include <string>

#include "bitbucket/api/json_record.h"

namespace bitbucket::api {

// The kind of a matcher: ANY_REF, BRANCH, PATTERN, MODEL_BRANCH, ...
struct RefMatcherType {
    std::string id;
    std::string name;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &RefMatcherType::id, Omit::Empty),
                          field("name", &RefMatcherType::name, Omit::Empty)};
    }
};

// Every key but "type" is left out when empty, so a request writes only what
// it fills in: a branch restriction sends all four, a default-reviewers
// condition only the id and the type's id.
struct RefMatcher {
    std::string id;
    std::string displayId;
    RefMatcherType type;
    bool active = false;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &RefMatcher::id, Omit::Empty),
                          field("displayId", &RefMatcher::displayId, Omit::Empty), field("type", &RefMatcher::type),
                          field("active", &RefMatcher::active, Omit::Empty)};
    }
};

}  // namespace bitbucket::api
