// Branch restrictions of repositories (branch-permissions API 2.0): create,
// read, delete and the paged listing.
//
// Exempted users, groups and access keys must exist: an unknown user or
// group is refused with the server's 404 (NoSuchUserException,
// NoSuchGroupException), an unknown access key with 400.
//
// A POST whose type and matcher (matcher type and id) equal those of an
// existing restriction replaces that restriction's exemptions and keeps its
// id, as the server does; any other POST adds a restriction. Types are
// written the server's way ("read-only", ...); tests that need another
// spelling in an answer install an override.
#include <algorithm>
#include <charconv>

#include "core.h"
#include "families.h"

namespace devserver {

namespace {

const char* const kRestrictionTypes[] = {"read-only", "no-deletes", "fast-forward-only", "pull-request-only"};

// The exempted users as the server lists them (their records) and the
// exempted groups; users and groups deleted since are no longer listed.
nlohmann::json restrictionJson(Core& core, const Repository& repository, const Restriction& r) {
    Store& store = core.store();
    nlohmann::json users = nlohmann::json::array();
    for (const auto& name : r.users)
        if (const User* user = store.user(name)) users.push_back(userJson(core, *user));
    nlohmann::json groups = nlohmann::json::array();
    for (const auto& name : r.groups)
        if (const Group* group = store.group(name)) groups.push_back(group->name);
    nlohmann::json keys = nlohmann::json::array();
    for (long long id : r.accessKeys) {
        auto key = store.accessKeys.find(id);
        nlohmann::json listed = key == store.accessKeys.end() ? nlohmann::json{{"id", id}} : accessKeyJson(key->second);
        keys.push_back({{"key", std::move(listed)}});
    }
    return {{"id", r.id},
            {"scope", {{"type", "REPOSITORY"}, {"resourceId", repository.id}}},
            {"type", r.type},
            {"matcher", refMatcherJson(r.matcherType, r.matcherId)},
            {"users", std::move(users)},
            {"groups", std::move(groups)},
            {"accessKeys", std::move(keys)}};
}

std::optional<Reply> restrictionTexts(const nlohmann::json& body, const char* key, std::vector<std::string>& out) {
    if (!body.contains(key) || body[key].is_null()) return std::nullopt;
    if (!body[key].is_array()) return badRequest(std::string(key) + " must be a list of names.");
    for (const auto& entry : body[key]) {
        if (!entry.is_string() || entry.get<std::string>().empty())
            return badRequest(std::string(key) + " must be a list of names.");
        out.push_back(entry.get<std::string>());
    }
    return std::nullopt;
}

// The exempted users and groups must exist, as on the server (which names
// each by its stored name from then on).
std::optional<Reply> restrictionPrincipals(Store& store, Restriction& wanted) {
    for (auto& name : wanted.users) {
        const User* user = store.user(name);
        if (!user) return userNotFound(name);
        name = user->name;
    }
    for (auto& name : wanted.groups) {
        const Group* group = store.group(name);
        if (!group) return groupNotFound(name);
        name = group->name;
    }
    return std::nullopt;
}

// Access keys by id, as numbers or as decimal texts; each must exist.
std::optional<Reply> restrictionAccessKeys(const Store& store, const nlohmann::json& body,
                                           std::vector<long long>& out) {
    if (!body.contains("accessKeys") || body["accessKeys"].is_null()) return std::nullopt;
    if (!body["accessKeys"].is_array()) return badRequest("accessKeys must be a list of access key ids.");
    for (const auto& entry : body["accessKeys"]) {
        long long id = 0;
        if (entry.is_number_integer()) {
            id = entry.get<long long>();
        } else if (entry.is_string()) {
            const std::string text = entry.get<std::string>();
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
            if (ec != std::errc() || end != text.data() + text.size()) id = 0;
        }
        if (id <= 0) return badRequest("accessKeys must be a list of access key ids.");
        if (!store.accessKeys.count(id)) return badRequest("Access key " + std::to_string(id) + " does not exist.");
        out.push_back(id);
    }
    return std::nullopt;
}

Reply createRestriction(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    Restriction wanted;
    wanted.type = stringMember(body.value, "type").value_or("");
    bool knownType = false;
    for (const char* t : kRestrictionTypes) knownType = knownType || wanted.type == t;
    if (!knownType)
        return badRequest("The restriction type must be one of read-only, no-deletes, fast-forward-only or "
                          "pull-request-only.");
    const nlohmann::json matcher = body.value.contains("matcher") ? body.value["matcher"] : nlohmann::json();
    if (!matcher.is_object()) return badRequest("A restriction needs a matcher.");
    wanted.matcherId = stringMember(matcher, "id").value_or("");
    wanted.matcherType = matcher.contains("type") ? stringMember(matcher["type"], "id").value_or("") : "";
    if (!refMatcherTypeName(wanted.matcherType))
        return badRequest("The matcher type \"" + wanted.matcherType + "\" is not supported.");
    if (wanted.matcherType == "ANY_REF") wanted.matcherId = "ANY_REF_MATCHER_ID";
    if (wanted.matcherId.empty()) return badRequest("The matcher needs an id.");
    if (auto error = restrictionTexts(body.value, "users", wanted.users)) return *error;
    if (auto error = restrictionTexts(body.value, "groups", wanted.groups)) return *error;

    std::lock_guard lock(core.mutex());
    auto scope = repositoryScope(core.store(), request);
    if (scope.error) return *scope.error;
    if (auto error = restrictionAccessKeys(core.store(), body.value, wanted.accessKeys)) return *error;
    if (auto error = restrictionPrincipals(core.store(), wanted)) return *error;
    auto& list = core.store().restrictionsByRepository[scope.repository->id];
    for (auto& existing : list) {
        if (existing.type == wanted.type && existing.matcherType == wanted.matcherType &&
            existing.matcherId == wanted.matcherId) {
            wanted.id = existing.id;
            existing = std::move(wanted);
            return jsonReply(200, restrictionJson(core, *scope.repository, existing));
        }
    }
    wanted.id = core.store().nextRestrictionId++;
    list.push_back(std::move(wanted));
    return jsonReply(200, restrictionJson(core, *scope.repository, list.back()));
}

// The restriction named by the request's id in the request's repository.
std::vector<Restriction>::iterator findRestriction(std::vector<Restriction>& list, const std::string& id) {
    long long number = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), number);
    if (ec != std::errc() || end != id.data() + id.size()) return list.end();
    return std::find_if(list.begin(), list.end(), [number](const Restriction& r) { return r.id == number; });
}

Reply restrictionNotFound(std::string_view id) {
    return notFound("No restriction with ID " + std::string(id) + " exists for this repository.",
                    "com.atlassian.bitbucket.NoSuchEntityException");
}

Reply readRestriction(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto scope = repositoryScope(core.store(), request);
    if (scope.error) return *scope.error;
    auto& list = core.store().restrictionsByRepository[scope.repository->id];
    auto it = findRestriction(list, request.param("id"));
    if (it == list.end()) return restrictionNotFound(request.param("id"));
    return jsonReply(200, restrictionJson(core, *scope.repository, *it));
}

Reply deleteRestriction(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto scope = repositoryScope(core.store(), request);
    if (scope.error) return *scope.error;
    auto& list = core.store().restrictionsByRepository[scope.repository->id];
    auto it = findRestriction(list, request.param("id"));
    if (it == list.end()) return restrictionNotFound(request.param("id"));
    list.erase(it);
    return emptyReply(204);
}

Reply listRestrictions(Core& core, const Request& request) {
    std::vector<nlohmann::json> values;
    {
        std::lock_guard lock(core.mutex());
        auto scope = repositoryScope(core.store(), request);
        if (scope.error) return *scope.error;
        for (const auto& r : core.store().restrictionsByRepository[scope.repository->id])
            values.push_back(restrictionJson(core, *scope.repository, r));
    }
    return core.pageReply(request, values, [](const nlohmann::json&) { return std::string(); });
}

}  // namespace

void registerBranchRestrictions(Core& core) {
    Core* c = &core;
    const char* collection = "/rest/branch-permissions/2.0/projects/{key}/repos/{slug}/restrictions";
    const char* item = "/rest/branch-permissions/2.0/projects/{key}/repos/{slug}/restrictions/{id}";
    core.route("POST", collection, [c](const Request& r) { return createRestriction(*c, r); });
    core.route("GET", collection, [c](const Request& r) { return listRestrictions(*c, r); });
    core.route("GET", item, [c](const Request& r) { return readRestriction(*c, r); });
    core.route("DELETE", item, [c](const Request& r) { return deleteRestriction(*c, r); });
}

}  // namespace devserver
