// Default-reviewers conditions of projects and repositories as the
// default-reviewers REST API (/rest/default-reviewers/1.0) writes and reads
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitbucket/api/json_record.h"
#include "bitbucket/api/ref_matchers.h"
#include "bitbucket/api/users.h"

namespace bitbucket::api {

// The body that creates a condition; its reviewers are users by id alone
// ({"id": 2}). The server names its matchers differently here than in its
// answers and takes the number of approvals as a JSON string, while it
// answers with a number: the request keeps a shape of its own.
struct DefaultReviewersConditionPayload {
    RefMatcher sourceMatcher;
    RefMatcher targetMatcher;
    std::vector<User> reviewers;
    std::string requiredApprovals;  // decimal text
    static constexpr auto jsonFields() {
        return std::tuple{field("sourceMatcher", &DefaultReviewersConditionPayload::sourceMatcher),
                          field("targetMatcher", &DefaultReviewersConditionPayload::targetMatcher),
                          field("reviewers", &DefaultReviewersConditionPayload::reviewers, Omit::Empty),
                          field("requiredApprovals", &DefaultReviewersConditionPayload::requiredApprovals,
                                Omit::Empty)};
    }
};

// One condition as the server answers it: its create answers one, the
// listing of a project or repository an array of them.
struct DefaultReviewersCondition {
    int64_t id = 0;
    int64_t requiredApprovals = 0;
    std::vector<User> reviewers;
    RefMatcher sourceRefMatcher;
    RefMatcher targetRefMatcher;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &DefaultReviewersCondition::id),
                          field("requiredApprovals", &DefaultReviewersCondition::requiredApprovals),
                          field("reviewers", &DefaultReviewersCondition::reviewers),
                          field("sourceRefMatcher", &DefaultReviewersCondition::sourceRefMatcher),
                          field("targetRefMatcher", &DefaultReviewersCondition::targetRefMatcher)};
    }
};

}  // namespace bitbucket::api
