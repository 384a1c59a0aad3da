// Group membership: the paged member listing ("more-members", by the group
// name in `context`), and adding and removing members from either side.
#include "core.h"
#include "families.h"

namespace devserver {

namespace {

// A list of non-empty names in a body member, or the 400 reply to send instead.
std::optional<Reply> nameList(const nlohmann::json& body, const char* key, std::vector<std::string>& out) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_array() || it->empty())
        return badRequest(std::string(key) + " must be a non-empty list of names.");
    for (const auto& name : *it) {
        if (!name.is_string() || name.get<std::string>().empty())
            return badRequest(std::string(key) + " must be a non-empty list of names.");
        out.push_back(name.get<std::string>());
    }
    return std::nullopt;
}

std::optional<Reply> requiredName(const nlohmann::json& body, const char* key, std::string& out) {
    out = stringMember(body, key).value_or("");
    if (out.empty()) return badRequest(std::string(key) + " is required.");
    return std::nullopt;
}

// The members of the group named by `context`, by user name; the filter
// matches user name, display name or e-mail address. A group that does not
// exist has no members.
Reply listGroupMembers(Core& core, const Request& request) {
    std::string context = request.queryValue("context").value_or("");
    if (context.empty()) return badRequest("The context parameter is required.");
    std::vector<nlohmann::json> values;
    {
        std::lock_guard lock(core.mutex());
        auto& store = core.store();
        if (const Group* group = store.group(context)) {
            for (const auto& member : group->members)
                if (const User* user = store.user(member)) values.push_back(userJson(core, *user));
        }
    }
    return core.pageReply(request, values, [](const nlohmann::json& user) {
        return stringMember(user, "name").value_or("") + "\n" + stringMember(user, "displayName").value_or("") + "\n" +
               stringMember(user, "emailAddress").value_or("");
    });
}

// Adds the users to the groups; nothing changes unless every one exists.
Reply addMembers(Core& core, const std::vector<std::string>& users, const std::vector<std::string>& groups) {
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    for (const auto& name : users)
        if (!store.user(name)) return userNotFound(name);
    for (const auto& name : groups)
        if (!store.group(name)) return groupNotFound(name);
    for (const auto& group : groups)
        for (const auto& user : users) store.group(group)->members.insert(toLower(store.user(user)->name));
    return emptyReply(200);
}

Reply removeMember(Core& core, const std::string& user, const std::string& group) {
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    const User* member = store.user(user);
    if (!member) return userNotFound(user);
    Group* from = store.group(group);
    if (!from) return groupNotFound(group);
    from->members.erase(toLower(member->name));
    return emptyReply(200);
}

// POST admin/users/add-groups {"user": ..., "groups": [...]}
Reply addUserToGroups(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    std::string user;
    std::vector<std::string> groups;
    if (auto error = requiredName(body.value, "user", user)) return *error;
    if (auto error = nameList(body.value, "groups", groups)) return *error;
    return addMembers(core, {user}, groups);
}

// POST admin/groups/add-users {"group": ..., "users": [...]}
Reply addUsersToGroup(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    std::string group;
    std::vector<std::string> users;
    if (auto error = requiredName(body.value, "group", group)) return *error;
    if (auto error = nameList(body.value, "users", users)) return *error;
    return addMembers(core, users, {group});
}

// POST admin/users/remove-group {"context": user, "itemName": group} and
// POST admin/groups/remove-user {"context": group, "itemName": user}.
Reply removeMembership(Core& core, const Request& request, bool contextIsUser) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    std::string context, item;
    if (auto error = requiredName(body.value, "context", context)) return *error;
    if (auto error = requiredName(body.value, "itemName", item)) return *error;
    return contextIsUser ? removeMember(core, context, item) : removeMember(core, item, context);
}

}  // namespace

void registerMemberships(Core& core) {
    Core* c = &core;
    core.route("GET", "/rest/api/1.0/admin/groups/more-members",
               [c](const Request& r) { return listGroupMembers(*c, r); });
    core.route("POST", "/rest/api/1.0/admin/users/add-groups",
               [c](const Request& r) { return addUserToGroups(*c, r); });
    core.route("POST", "/rest/api/1.0/admin/groups/add-users",
               [c](const Request& r) { return addUsersToGroup(*c, r); });
    core.route("POST", "/rest/api/1.0/admin/users/remove-group",
               [c](const Request& r) { return removeMembership(*c, r, true); });
    core.route("POST", "/rest/api/1.0/admin/groups/remove-user",
               [c](const Request& r) { return removeMembership(*c, r, false); });
}

}  // namespace devserver
