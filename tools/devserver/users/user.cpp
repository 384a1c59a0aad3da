// Users: create (the account's details in the query, no body), read, update
// of e-mail address and display name, a new password set by an admin, delete
// and the admin listing. The configured admin user exists from the start.
#include "core.h"
#include "families.h"

namespace devserver {

namespace {

// A required query parameter, or the 400 reply to send instead.
std::optional<Reply> requireQuery(const Request& request, const char* name, std::string& out) {
    out = request.queryValue(name).value_or("");
    if (out.empty()) return badRequest(std::string("The ") + name + " parameter is required.");
    return std::nullopt;
}

Reply createUser(Core& core, const Request& request) {
    std::string name, password, displayName, emailAddress;
    for (auto [key, out] : {std::pair{"name", &name}, std::pair{"password", &password},
                            std::pair{"displayName", &displayName}, std::pair{"emailAddress", &emailAddress}}) {
        if (auto error = requireQuery(request, key, *out)) return *error;
    }
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    if (store.user(name)) {
        return conflict("A user with the name " + name + " already exists.",
                        "com.atlassian.bitbucket.user.DuplicateUserException");
    }
    User user{store.nextUserId++, name, emailAddress, displayName, password, true};
    store.users.emplace(toLower(name), std::move(user));
    return emptyReply(204);
}

Reply readUser(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    const User* user = core.store().user(request.param("slug"));
    if (!user) return userNotFound(request.param("slug"));
    return jsonReply(200, userJson(core, *user));
}

// The update is partial, as on the server: a key the body leaves out keeps
// its value.
Reply updateUser(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    auto name = stringMember(body.value, "name").value_or("");
    if (name.empty()) return badRequest("The name of the user to update is required.");
    std::lock_guard lock(core.mutex());
    User* user = core.store().user(name);
    if (!user) return userNotFound(name);
    if (auto email = stringMember(body.value, "email")) {
        if (email->empty()) return badRequest("The e-mail address must not be blank.");
        user->emailAddress = *email;
    }
    if (auto displayName = stringMember(body.value, "displayName")) {
        if (displayName->empty()) return badRequest("The display name must not be blank.");
        user->displayName = *displayName;
    }
    return jsonReply(200, userJson(core, *user));
}

// An admin sets a user's password: {"name", "password", "passwordConfirm"},
// the two passwords the same and not blank; 204 without a body.
Reply setUserPassword(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    auto name = stringMember(body.value, "name").value_or("");
    if (name.empty()) return badRequest("The name of the user is required.");
    auto password = stringMember(body.value, "password").value_or("");
    if (password.empty()) return badRequest("The password must not be blank.");
    if (stringMember(body.value, "passwordConfirm").value_or("") != password)
        return badRequest("The password and its confirmation do not match.");
    std::lock_guard lock(core.mutex());
    User* user = core.store().user(name);
    if (!user) return userNotFound(name);
    user->password = password;
    return emptyReply(204);
}

Reply deleteUser(Core& core, const Request& request) {
    std::string name;
    if (auto error = requireQuery(request, "name", name)) return *error;
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    auto it = store.users.find(toLower(name));
    if (it == store.users.end()) return userNotFound(name);
    nlohmann::json deleted = userJson(core, it->second);
    for (auto& [id, group] : store.groups) group.members.erase(it->first);
    store.users.erase(it);
    return jsonReply(200, deleted);
}

Reply listUsers(Core& core, const Request& request) {
    std::vector<nlohmann::json> values;
    {
        std::lock_guard lock(core.mutex());
        for (const auto& [id, user] : core.store().users) values.push_back(userJson(core, user));
    }
    return core.pageReply(request, values);
}

}  // namespace

void registerUsers(Core& core) {
    {
        std::lock_guard lock(core.mutex());
        auto& store = core.store();
        const std::string& admin = core.config().adminUser;
        store.users[toLower(admin)] =
            User{store.nextUserId++, admin, admin + "@example.com", "Administrator", core.config().adminPassword, true};
    }
    Core* c = &core;
    core.route("POST", "/rest/api/1.0/admin/users", [c](const Request& r) { return createUser(*c, r); });
    core.route("PUT", "/rest/api/1.0/admin/users", [c](const Request& r) { return updateUser(*c, r); });
    core.route("DELETE", "/rest/api/1.0/admin/users", [c](const Request& r) { return deleteUser(*c, r); });
    core.route("PUT", "/rest/api/1.0/admin/users/credentials", [c](const Request& r) { return setUserPassword(*c, r); });
    core.route("GET", "/rest/api/1.0/admin/users", [c](const Request& r) { return listUsers(*c, r); });
    core.route("GET", "/rest/api/1.0/users/{slug}", [c](const Request& r) { return readUser(*c, r); });
}

}  // namespace devserver
