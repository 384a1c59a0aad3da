// gitcairn_default_reviewers_condition: one default-reviewers condition of a
// project (no repository_slug) or of one repository: pull requests from a
// source ref matching one matcher into a target ref matching another get the
// listed reviewers, of whom the given number must approve.
//
// The server assigns the condition id; the ID is "condition_id:project_key" or
// "condition_id:project_key:repository_slug". There is no update: every
// attribute forces a replacement.
#include <algorithm>

#include "bitbucket/api/default_reviewers.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/ids.h"

namespace bitbucket::resources::branch_rules {

using namespace terraform::sdk;
using terraform::values::Type;
using client::escapePathSegment;

namespace {

const std::vector<std::string> kMatcherTypeIds = {"ANY_REF", "BRANCH", "PATTERN", "MODEL_BRANCH"};
const char* const kAnyRefMatcherId = "ANY_REF_MATCHER_ID";
const char* const kMatcherDescription =
    "id can be either \"any\" to match all branches, \"refs/heads/master\" to match certain branch, \"pattern\" to "
    "match multiple branches or \"development\" to match branching model. type_id must be one of: \"ANY_REF\", "
    "\"BRANCH\", \"PATTERN\", \"MODEL_BRANCH\".";

struct DefaultReviewersConditionID {
    std::string conditionId;
    std::string projectKey;
    std::string repositorySlug;  // empty for a project condition
};

std::expected<DefaultReviewersConditionID, Error> parseResourceID(const std::string& id) {
    auto parts = splitId(id, ':', 2);
    if (!parts) parts = splitId(id, ':', 3);
    bool empty = !parts || std::any_of(parts->begin(), parts->end(), [](const auto& p) { return p.empty(); });
    if (empty)
        return fail("invalid format of ID (" + id +
                    "), expected condition_id:project_key or condition_id:project_key:repository_slug");
    return DefaultReviewersConditionID{(*parts)[0], (*parts)[1], parts->size() == 3 ? (*parts)[2] : ""};
}

std::string createResourceID(int64_t conditionId, const std::string& project, const std::string& repository) {
    std::string id = std::to_string(conditionId) + ":" + project;
    return repository.empty() ? id : id + ":" + repository;
}

std::string conditionScopePath(const std::string& project, const std::string& repository) {
    std::string path = "/rest/default-reviewers/1.0/projects/" + escapePathSegment(project);
    return repository.empty() ? path : path + "/repos/" + escapePathSegment(repository);
}

std::string getCreateConditionURI(const std::string& project, const std::string& repository) {
    return conditionScopePath(project, repository) + "/condition";
}

std::string getReadConditionURI(const std::string& project, const std::string& repository) {
    return conditionScopePath(project, repository) + "/conditions";
}

std::string getDeleteConditionURI(const std::string& conditionId, const std::string& project,
                                  const std::string& repository) {
    return conditionScopePath(project, repository) + "/condition/" + escapePathSegment(conditionId);
}

std::vector<api::User> expandReviewers(const std::vector<int64_t>& ids) {
    std::vector<api::User> out(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) out[i].userId = ids[i];
    return out;
}

Value collapseReviewers(const std::vector<api::User>& reviewers) {
    std::vector<Value> ids;
    for (const auto& r : reviewers) ids.push_back(Value::Int(r.userId));
    return Value::Set(Type::Number(), std::move(ids));
}

std::optional<api::DefaultReviewersCondition> selectConditionByID(
    const std::vector<api::DefaultReviewersCondition>& list, const std::string& conditionId) {
    for (const auto& c : list)
        if (std::to_string(c.id) == conditionId) return c;
    return std::nullopt;
}

// A matcher as the configuration writes it: the server's any-ref matcher id
// shows as "any".
Value matcherState(const api::RefMatcher& m) {
    return Value::Map(Type::String(), {{"id", Value::String(m.id == kAnyRefMatcherId ? "any" : m.id)},
                                       {"type_id", Value::String(m.type.id)}});
}

api::RefMatcher matcherFromState(const std::map<std::string, std::string>& matcher) {
    api::RefMatcher m;
    m.id = matcher.at("id");
    m.type.id = matcher.at("type_id");
    return m;
}

// A matcher map needs exactly the keys "id" and "type_id"; the read writes
// back only these two, so any other key would plan a replacement every time.
std::optional<std::string> matcherMapProblem(const std::map<std::string, std::string>& matcher,
                                             const std::string& attribute) {
    for (const char* key : {"id", "type_id"})
        if (!matcher.count(key)) return attribute + " is missing the key \"" + key + "\"";
    for (const auto& [key, value] : matcher)
        if (key != "id" && key != "type_id")
            return attribute + " has the key \"" + key + "\"; only \"id\" and \"type_id\" are used";
    return std::nullopt;
}

Validation validateMatcherMap(const Value& v, const std::string& key) {
    Validation r;
    if (!v.isKnown()) return r;
    std::map<std::string, std::string> matcher;
    for (const auto& [k, e] : v.entries()) matcher.emplace(k, "");
    if (auto problem = matcherMapProblem(matcher, key)) r.errors.push_back(*problem);
    return r;
}

std::string listMatcherTypeIds() {
    std::string out = "[";
    for (std::size_t i = 0; i < kMatcherTypeIds.size(); ++i) out += (i ? " " : "") + kMatcherTypeIds[i];
    return out + "]";
}

// The project and the repository come from the ID, not from the answer.
const Attributes<api::DefaultReviewersCondition>& conditionAttributes() {
    static const auto attributes =
        Attributes<api::DefaultReviewersCondition>()
            .add("id", idAttribute("The ID: `condition_id:project_key` for a project condition and "
                                   "`condition_id:project_key:repository_slug` for a repository condition."))
            .add("project_key", string().required().forceNew().description("Project key."))
            .add("repository_slug",
                 string().optional().forceNew().description(
                     "The repository's slug; without it the condition belongs to the project."))
            .add("source_matcher",
                 mapOf(string()).required().forceNew().description(kMatcherDescription).validate(validateMatcherMap),
                 [](const api::DefaultReviewersCondition& c) { return matcherState(c.sourceRefMatcher); })
            .add("target_matcher",
                 mapOf(string()).required().forceNew().description(kMatcherDescription).validate(validateMatcherMap),
                 [](const api::DefaultReviewersCondition& c) { return matcherState(c.targetRefMatcher); })
            .add("reviewers",
                 setOf(integer()).required().forceNew().minItems(1).description(
                     "IDs of users to become default reviewers when you create a pull request."),
                 [](const api::DefaultReviewersCondition& c) { return collapseReviewers(c.reviewers); })
            .add("required_approvals",
                 integer().required().forceNew().description(
                     "The number of default reviewers that must approve a pull request."),
                 &api::DefaultReviewersCondition::requiredApprovals, Mapping::Read);
    return attributes;
}

Status resourceDefaultReviewersConditionRead(ResourceData& d, const GitcairnProvider& provider) {
    auto id = parseResourceID(d.id());
    if (!id) return std::unexpected(id.error());
    auto r = provider.bitbucketClient->get(getReadConditionURI(id->projectKey, id->repositorySlug));
    if (!r.ok()) return status(r);
    if (r.response->statusCode != 200) return ok();
    auto list = api::decodeList<api::DefaultReviewersCondition>(*r.response);
    if (!list) return fail(list.error());
    auto condition = selectConditionByID(*list, id->conditionId);
    if (!condition) return ok();
    d.set("project_key", id->projectKey);
    d.set("repository_slug", id->repositorySlug);
    conditionAttributes().store(*condition, d);
    return ok();
}

Status resourceDefaultReviewersConditionCreate(ResourceData& d, const GitcairnProvider& provider) {
    std::string project = d.getString("project_key");
    std::string repository = d.getString("repository_slug");
    auto source = d.getStringMap("source_matcher");
    auto target = d.getStringMap("target_matcher");
    auto reviewers = expandReviewers(d.getIntList("reviewers"));
    int64_t requiredApprovals = d.getInt("required_approvals");

    // Maps that were unknown during validation are checked here.
    for (const auto& [matcher, name] : {std::pair{&source, "source_matcher"}, std::pair{&target, "target_matcher"}})
        if (auto problem = matcherMapProblem(*matcher, name)) return fail(*problem);
    for (const auto& [matcher, name] : {std::pair{&source, "source_matcher"}, std::pair{&target, "target_matcher"}}) {
        const std::string& typeId = matcher->at("type_id");
        if (std::find(kMatcherTypeIds.begin(), kMatcherTypeIds.end(), typeId) == kMatcherTypeIds.end())
            return fail(std::string(name) + ".type_id " + typeId + " must be one of " + listMatcherTypeIds());
    }
    if (requiredApprovals > static_cast<int64_t>(reviewers.size()))
        return fail("required_approvals " + std::to_string(requiredApprovals) +
                    " cannot be more than length of reviewers " + std::to_string(reviewers.size()));

    api::DefaultReviewersConditionPayload payload{matcherFromState(source), matcherFromState(target),
                                                  std::move(reviewers), std::to_string(requiredApprovals)};
    auto condition = answer<api::DefaultReviewersCondition>(
        provider.bitbucketClient->post(getCreateConditionURI(project, repository), api::encode(payload)));
    if (!condition) return fail(condition.error());
    d.setId(createResourceID(condition->id, project, repository));
    return resourceDefaultReviewersConditionRead(d, provider);
}

std::expected<bool, Error> resourceDefaultReviewersConditionExists(ResourceData& d,
                                                                   const GitcairnProvider& provider) {
    auto id = parseResourceID(d.id());
    if (!id) return std::unexpected(id.error());
    auto r = provider.bitbucketClient->get(getReadConditionURI(id->projectKey, id->repositorySlug));
    if (r.apiError && r.apiError->statusCode == 404) return false;
    if (!r.ok()) return fail(r.errorText());
    auto list = api::decodeList<api::DefaultReviewersCondition>(*r.response);
    if (!list) return fail(list.error());
    return selectConditionByID(*list, id->conditionId).has_value();
}

Status resourceDefaultReviewersConditionDelete(ResourceData& d, const GitcairnProvider& provider) {
    auto id = parseResourceID(d.id());
    if (!id) return std::unexpected(id.error());
    return status(
        provider.bitbucketClient->remove(getDeleteConditionURI(id->conditionId, id->projectKey, id->repositorySlug)));
}

Resource resourceDefaultReviewersCondition() {
    Definition r;
    r.description =
        "Manages one default-reviewers condition of a project, or of one repository when `repository_slug` is set: "
        "pull requests from a source ref matching `source_matcher` into a target ref matching `target_matcher` get "
        "the listed reviewers, and `required_approvals` of them must approve.";
    r.schema = conditionAttributes().schema();
    r.create = resourceDefaultReviewersConditionCreate;
    r.read = resourceDefaultReviewersConditionRead;
    r.del = resourceDefaultReviewersConditionDelete;
    r.exists = resourceDefaultReviewersConditionExists;
    r.importable = true;
    return r;
}

}  // namespace

const catalogue::Registration defaultReviewersConditionType =
    catalogue::resource("gitcairn_default_reviewers_condition", resourceDefaultReviewersCondition);

}  // namespace bitbucket::resources::branch_rules
