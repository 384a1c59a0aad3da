// Permissions of users and groups, globally, on a project and on a
// repository: the paged listings (filtered by a case-insensitive substring of
// the grantee's name), the grant (PUT with "permission" and one or more
// "name" query values) and the revoke (DELETE with "name").
//
// Any grantee name is accepted: the stand-in keeps no user directory. Grants
// are kept per scope by the exact grantee name and listed in the order of the
// names compared case-insensitively. A user's entry carries an e-mail address
// and a display name made from the name; users whose name begins with "svc-"
// are listed without "active", as service accounts are by some servers.
// Grants are kept by the id of their project or repository, so one deleted and
// created again starts without grants.
#include <algorithm>
#include <cctype>

#include "core.h"
#include "families.h"

namespace devserver {

namespace {

enum class PermissionScopeKind { Global, Project, Repository };

const std::vector<std::string> kGlobalPermissions{"LICENSED_USER", "PROJECT_CREATE", "ADMIN", "SYS_ADMIN"};
const std::vector<std::string> kProjectPermissions{"PROJECT_READ", "PROJECT_WRITE", "PROJECT_ADMIN"};
const std::vector<std::string> kRepositoryPermissions{"REPO_READ", "REPO_WRITE", "REPO_ADMIN"};

const std::vector<std::string>& allowedPermissions(PermissionScopeKind scope) {
    switch (scope) {
        case PermissionScopeKind::Global:
            return kGlobalPermissions;
        case PermissionScopeKind::Project:
            return kProjectPermissions;
        case PermissionScopeKind::Repository:
            return kRepositoryPermissions;
    }
    return kGlobalPermissions;
}

// The grants of the request's scope, or the 404 of a missing project or
// repository. Call with the core's mutex held.
struct PermissionScopeLookup {
    PermissionGrants* grants = nullptr;
    std::optional<Reply> error;
};

PermissionScopeLookup lookupGrantScope(Core& core, const Request& request, PermissionScopeKind scope) {
    std::string id = "global";
    if (scope != PermissionScopeKind::Global) {
        Project* project = core.store().project(request.param("key"));
        if (!project) return {nullptr, projectNotFound(request.param("key"))};
        id = "project:" + std::to_string(project->id);
        if (scope == PermissionScopeKind::Repository) {
            Repository* repository = project->repository(request.param("slug"));
            if (!repository) return {nullptr, repositoryNotFound(project->key, request.param("slug"))};
            id = "repository:" + std::to_string(repository->id);
        }
    }
    return {&core.store().permissions.scopes[id], std::nullopt};
}

std::string permissionDisplayName(const std::string& name) {
    std::string display = name;
    if (!display.empty()) display[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(display[0])));
    return display;
}

nlohmann::json permissionUserJson(PermissionStore& store, const std::string& name, const std::string& permission) {
    auto [it, added] = store.userIds.emplace(name, store.nextUserId);
    if (added) ++store.nextUserId;
    nlohmann::json user = {{"name", name},
                           {"emailAddress", name + "@example.com"},
                           {"id", it->second},
                           {"displayName", permissionDisplayName(name)}};
    if (name.rfind("svc-", 0) != 0) user["active"] = true;
    user["slug"] = toLower(name);
    user["type"] = "NORMAL";
    return {{"user", std::move(user)}, {"permission", permission}};
}

nlohmann::json permissionGroupJson(const std::string& name, const std::string& permission) {
    return {{"group", {{"name", name}}}, {"permission", permission}};
}

// Names in the server's listing order: case-insensitive, ties by the exact bytes.
std::vector<std::pair<std::string, std::string>> permissionListingOrder(
    const std::map<std::string, std::string>& grants) {
    std::vector<std::pair<std::string, std::string>> sorted(grants.begin(), grants.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return toLower(a.first) < toLower(b.first); });
    return sorted;
}

Reply listPermissionsHandler(Core& core, const Request& request, PermissionScopeKind scope, bool users) {
    std::vector<nlohmann::json> values;
    {
        std::lock_guard lock(core.mutex());
        auto found = lookupGrantScope(core, request, scope);
        if (found.error) return *found.error;
        for (const auto& [name, permission] :
             permissionListingOrder(users ? found.grants->users : found.grants->groups))
            values.push_back(users ? permissionUserJson(core.store().permissions, name, permission)
                                   : permissionGroupJson(name, permission));
    }
    const char* member = users ? "user" : "group";
    return core.pageReply(request, values, [member](const nlohmann::json& value) {
        return value.contains(member) ? stringMember(value[member], "name").value_or("") : std::string();
    });
}

std::vector<std::string> permissionGrantNames(const Request& request) {
    std::vector<std::string> names;
    auto [begin, end] = request.query.equal_range("name");
    for (auto it = begin; it != end; ++it)
        if (!it->second.empty()) names.push_back(it->second);
    return names;
}

std::string joinPermissionValues(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& v : values) out += (out.empty() ? "" : ", ") + v;
    return out;
}

// 204 once every named grantee holds the permission (a previous one replaced).
Reply grantPermissionHandler(Core& core, const Request& request, PermissionScopeKind scope, bool users) {
    std::lock_guard lock(core.mutex());
    auto found = lookupGrantScope(core, request, scope);
    if (found.error) return *found.error;
    auto permission = request.queryValue("permission").value_or("");
    if (permission.empty()) return badRequest("A permission is required.");
    const auto& allowed = allowedPermissions(scope);
    if (std::find(allowed.begin(), allowed.end(), permission) == allowed.end()) {
        return badRequest("The permission " + permission + " cannot be granted here; expected one of " +
                          joinPermissionValues(allowed) + ".");
    }
    auto names = permissionGrantNames(request);
    if (names.empty()) {
        return badRequest(users ? "At least one user name is required." : "At least one group name is required.");
    }
    auto& grants = users ? found.grants->users : found.grants->groups;
    for (const auto& name : names) grants[name] = permission;
    return emptyReply(204);
}

// 204 whether or not the grantee held a permission.
Reply revokePermissionHandler(Core& core, const Request& request, PermissionScopeKind scope, bool users) {
    std::lock_guard lock(core.mutex());
    auto found = lookupGrantScope(core, request, scope);
    if (found.error) return *found.error;
    auto name = request.queryValue("name").value_or("");
    if (name.empty()) return badRequest(users ? "A user name is required." : "A group name is required.");
    (users ? found.grants->users : found.grants->groups).erase(name);
    return emptyReply(204);
}

}  // namespace

void registerPermissions(Core& core) {
    Core* c = &core;
    const std::pair<PermissionScopeKind, const char*> scopes[] = {
        {PermissionScopeKind::Global, "/rest/api/1.0/admin/permissions"},
        {PermissionScopeKind::Project, "/rest/api/1.0/projects/{key}/permissions"},
        {PermissionScopeKind::Repository, "/rest/api/1.0/projects/{key}/repos/{slug}/permissions"},
    };
    for (const auto& [scope, base] : scopes) {
        for (bool users : {true, false}) {
            std::string path = std::string(base) + (users ? "/users" : "/groups");
            PermissionScopeKind s = scope;
            core.route("GET", path,
                       [c, s, users](const Request& r) { return listPermissionsHandler(*c, r, s, users); });
            core.route("PUT", path,
                       [c, s, users](const Request& r) { return grantPermissionHandler(*c, r, s, users); });
            core.route("DELETE", path,
                       [c, s, users](const Request& r) { return revokePermissionHandler(*c, r, s, users); });
        }
    }
}

}  // namespace devserver
