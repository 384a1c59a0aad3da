// Default-reviewer conditions of projects and of repositories (default
// reviewers API 1.0): create, update, delete and the listing, which answers
// one JSON array (no paging) and 404 for an unknown project or repository.
//
// The create body names its matchers "sourceMatcher" and "targetMatcher"; the
// answers call them "sourceRefMatcher" and "targetRefMatcher", as the server
// does. "requiredApprovals" is taken as a number or as decimal text. Every
// reviewer must be a user the server knows, by id: another id is refused with
// the server's 404 (NoSuchUserException); the answers list the users' records.
#include <algorithm>
#include <charconv>

#include "core.h"
#include "families.h"

namespace devserver {

namespace {

struct ConditionScope {
    std::string key;
    std::string type;  // "PROJECT" or "REPOSITORY"
    long long resourceId = 0;
    std::optional<Reply> reply;
};

ConditionScope conditionScope(Core& core, const Request& request) {
    ConditionScope scope;
    Project* project = core.store().project(request.param("key"));
    if (!project) {
        scope.reply = projectNotFound(request.param("key"));
        return scope;
    }
    if (request.param("slug").empty()) {
        scope.type = "PROJECT";
        scope.resourceId = project->id;
    } else {
        Repository* repository = project->repository(request.param("slug"));
        if (!repository) {
            scope.reply = repositoryNotFound(project->key, request.param("slug"));
            return scope;
        }
        scope.type = "REPOSITORY";
        scope.resourceId = repository->id;
    }
    scope.key = scope.type + ":" + std::to_string(scope.resourceId);
    return scope;
}

const User* userById(const Store& store, long long id) {
    for (const auto& [name, user] : store.users)
        if (user.id == id) return &user;
    return nullptr;
}

std::optional<Reply> unknownReviewer(const Store& store, const Condition& c) {
    for (long long id : c.reviewers)
        if (!userById(store, id))
            return notFound("No user with ID " + std::to_string(id) + " exists.",
                            "com.atlassian.bitbucket.user.NoSuchUserException");
    return std::nullopt;
}

// Reviewers deleted since are no longer listed.
nlohmann::json conditionJson(Core& core, const ConditionScope& scope, const Condition& c) {
    nlohmann::json reviewers = nlohmann::json::array();
    for (long long id : c.reviewers)
        if (const User* user = userById(core.store(), id)) reviewers.push_back(userJson(core, *user));
    return {{"id", c.id},
            {"scope", {{"type", scope.type}, {"resourceId", scope.resourceId}}},
            {"sourceRefMatcher", refMatcherJson(c.source.typeId, c.source.id)},
            {"targetRefMatcher", refMatcherJson(c.target.typeId, c.target.id)},
            {"reviewers", std::move(reviewers)},
            {"requiredApprovals", c.requiredApprovals}};
}

std::optional<Reply> conditionMatcher(const nlohmann::json& body, const char* key, ConditionMatcher& out) {
    if (!body.contains(key)) return std::nullopt;  // an update keeps the matcher
    const nlohmann::json& m = body[key];
    if (!m.is_object()) return badRequest(std::string(key) + " must be an object.");
    out.id = stringMember(m, "id").value_or("");
    out.typeId = m.contains("type") ? stringMember(m["type"], "id").value_or("") : "";
    if (out.typeId == "MODEL_CATEGORY" || !refMatcherTypeName(out.typeId))
        return badRequest("The ref matcher type \"" + out.typeId + "\" is not supported for " + key + ".");
    if (out.typeId != "ANY_REF" && out.id.empty()) return badRequest(std::string(key) + " needs an id.");
    return std::nullopt;
}

// Applies a create or update body; keys the body leaves out keep their values.
std::optional<Reply> applyConditionFields(Condition& c, const nlohmann::json& body) {
    if (auto error = conditionMatcher(body, "sourceMatcher", c.source)) return error;
    if (auto error = conditionMatcher(body, "targetMatcher", c.target)) return error;
    if (body.contains("reviewers")) {
        if (!body["reviewers"].is_array()) return badRequest("reviewers must be a list of users.");
        c.reviewers.clear();
        for (const auto& r : body["reviewers"]) {
            if (!r.is_object() || !r.contains("id") || !r["id"].is_number_integer() || r["id"].get<long long>() <= 0)
                return badRequest("Every reviewer needs a user id.");
            c.reviewers.push_back(r["id"].get<long long>());
        }
    }
    if (body.contains("requiredApprovals")) {
        const auto& v = body["requiredApprovals"];
        long long n = -1;
        if (v.is_number_integer()) {
            n = v.get<long long>();
        } else if (v.is_string()) {
            const std::string text = v.get<std::string>();
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (ec != std::errc() || end != text.data() + text.size()) n = -1;
        }
        if (n < 0) return badRequest("requiredApprovals must be a non-negative number.");
        c.requiredApprovals = n;
    }
    if (c.reviewers.empty()) return badRequest("A condition needs at least one reviewer.");
    if (c.requiredApprovals > static_cast<long long>(c.reviewers.size()))
        return badRequest("The number of required approvals cannot be greater than the number of reviewers.");
    return std::nullopt;
}

std::vector<Condition>::iterator findCondition(std::vector<Condition>& list, const std::string& id) {
    long long number = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), number);
    if (ec != std::errc() || end != id.data() + id.size()) return list.end();
    return std::find_if(list.begin(), list.end(), [number](const Condition& c) { return c.id == number; });
}

Reply conditionNotFound(std::string_view id) {
    return notFound("No default reviewer condition with ID " + std::string(id) + " exists.",
                    "com.atlassian.bitbucket.NoSuchEntityException");
}

Reply createCondition(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    for (const char* key : {"sourceMatcher", "targetMatcher"})
        if (!body.value.contains(key)) return badRequest(std::string("A condition needs ") + key + ".");
    Condition c;
    if (auto error = applyConditionFields(c, body.value)) return *error;
    std::lock_guard lock(core.mutex());
    auto scope = conditionScope(core, request);
    if (scope.reply) return *scope.reply;
    if (auto error = unknownReviewer(core.store(), c)) return *error;
    c.id = core.store().nextConditionId++;
    auto& list = core.store().conditionsByScope[scope.key];
    list.push_back(std::move(c));
    return jsonReply(200, conditionJson(core, scope, list.back()));
}

Reply updateCondition(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    std::lock_guard lock(core.mutex());
    auto scope = conditionScope(core, request);
    if (scope.reply) return *scope.reply;
    auto& list = core.store().conditionsByScope[scope.key];
    auto it = findCondition(list, request.param("id"));
    if (it == list.end()) return conditionNotFound(request.param("id"));
    Condition updated = *it;
    if (auto error = applyConditionFields(updated, body.value)) return *error;
    if (auto error = unknownReviewer(core.store(), updated)) return *error;
    *it = std::move(updated);
    return jsonReply(200, conditionJson(core, scope, *it));
}

Reply deleteCondition(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto scope = conditionScope(core, request);
    if (scope.reply) return *scope.reply;
    auto& list = core.store().conditionsByScope[scope.key];
    auto it = findCondition(list, request.param("id"));
    if (it == list.end()) return conditionNotFound(request.param("id"));
    list.erase(it);
    return emptyReply(204);
}

Reply listConditions(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto scope = conditionScope(core, request);
    if (scope.reply) return *scope.reply;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : core.store().conditionsByScope[scope.key]) list.push_back(conditionJson(core, scope, c));
    return jsonReply(200, list);
}

}  // namespace

void registerDefaultReviewerConditions(Core& core) {
    Core* c = &core;
    for (std::string scope : {"/rest/default-reviewers/1.0/projects/{key}",
                              "/rest/default-reviewers/1.0/projects/{key}/repos/{slug}"}) {
        core.route("POST", scope + "/condition", [c](const Request& r) { return createCondition(*c, r); });
        core.route("PUT", scope + "/condition/{id}", [c](const Request& r) { return updateCondition(*c, r); });
        core.route("DELETE", scope + "/condition/{id}", [c](const Request& r) { return deleteCondition(*c, r); });
        core.route("GET", scope + "/conditions", [c](const Request& r) { return listConditions(*c, r); });
    }
}

}  // namespace devserver
