// SSH access keys of repositories: add a key with a permission, read one,
// the paged listing, change the permission and remove the key.
//
// A key text the server knows keeps its id when it is given to another
// repository; a key given to no repository any more is removed. The store
// keeps the grant of a key to a repository, by repository id, with its
// permission.
#include <cctype>
#include <charconv>

#include "core.h"
#include "families.h"

namespace devserver {

namespace {

// Serves the SSH key endpoints of a repository from two tables in the store: keys by id, and
// grants that map a repository id and a key id to a permission. Handlers take the store's lock,
// resolve the repository and, for a single key, its grant, then answer with JSON built from both
// tables. Adding reuses a stored key with the same text, and removing the last grant deletes the
// key, so the two tables must change together under one lock.
constexpr const char* kSshKeyAlgorithms[] = {"ssh-rsa", "ssh-dss", "ssh-ed25519", "ecdsa-sha2-nistp256",
                                             "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                                             "sk-ssh-ed25519@openssh.com"};

// Shared by adding a key and changing its permission, so both accept the same two values;
// REPO_ADMIN is refused.
bool sshKeyPermission(std::string_view permission) { return permission == "REPO_READ" || permission == "REPO_WRITE"; }

// "<algorithm> <base64 blob>[ <comment>]" with a known algorithm.
bool sshKeyTextValid(std::string_view text) {
    auto space = text.find(' ');
    if (space == std::string_view::npos) return false;
    bool known = false;
    for (const char* a : kSshKeyAlgorithms) known = known || text.substr(0, space) == a;
    std::string_view blob = text.substr(space + 1);
    // Cuts the blob at the next space. Without a comment, find gives npos and the whole rest
    // stays. Two spaces after the algorithm leave an empty blob, which the length check refuses.
    blob = blob.substr(0, blob.find(' '));
    if (!known || blob.size() < 16) return false;
    // The cast is needed because std::isalnum is undefined for negative char values. This checks
    // the characters only; the blob is not decoded.
    for (char c : blob)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
    return true;
}

// The key's comment, which the server uses as its label when none is given.
std::string sshKeyComment(std::string_view text) {
    auto first = text.find(' ');
    // When there is no first space, npos is passed on instead of being used in first + 1, which
    // would wrap to 0. Text after the second space is kept whole, so "ssh-rsa AAAA build agent"
    // gives "build agent".
    auto second = first == std::string_view::npos ? first : text.find(' ', first + 1);
    return second == std::string_view::npos ? std::string() : std::string(text.substr(second + 1));
}

// The permission is a separate argument because it belongs to the grant: one key can be read-only
// in one repository and writable in another.
nlohmann::json sshKeyJson(const Core& core, const Project& project, const Repository& repository,
                          const AccessKey& key, const std::string& permission) {
    nlohmann::json k = {{"id", key.id}, {"text", key.text}, {"label", key.label}, {"createdDate", key.createdDate}};
    // Zero stands for a key without expiry, and the field is then left out of the record.
    if (key.expiryDays > 0) k["expiryDays"] = key.expiryDays;
    return {{"key", std::move(k)},
            {"repository", repositoryJson(core, project, repository)},
            {"permission", permission}};
}

Reply sshKeyNotFound(std::string_view id) {
    return notFound("No SSH access key with ID " + std::string(id) + " exists for this repository.",
                    "com.atlassian.bitbucket.ssh.NoSuchAccessKeyException");
}

Reply addSshKey(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    // A body without "key" gives a JSON null, which the object check then refuses. The const
    // reference keeps the temporary alive to the end of the function.
    const nlohmann::json& key = body.value.contains("key") ? body.value["key"] : nlohmann::json();
    if (!key.is_object()) return badRequest("The request must name a key.");
    std::string text = stringMember(key, "text").value_or("");
    std::string label = stringMember(key, "label").value_or("");
    std::string permission = stringMember(body.value, "permission").value_or("");
    long long expiryDays = 0;
    if (key.contains("expiryDays") && !key["expiryDays"].is_null()) {
        if (!key["expiryDays"].is_number_integer() || key["expiryDays"].get<long long>() < 0)
            return badRequest("expiryDays must be a non-negative integer.");
        expiryDays = key["expiryDays"].get<long long>();
    }
    if (!sshKeyTextValid(text)) return badRequest("The key is not a valid SSH public key.");
    if (!sshKeyPermission(permission))
        return badRequest("An access key may be granted REPO_READ or REPO_WRITE, not \"" + permission + "\".");

    // The checks on the body come first and need no store, so a malformed request is refused
    // without taking the lock.
    std::lock_guard lock(core.mutex());
    auto scope = repositoryScope(core.store(), request);
    if (scope.error) return *scope.error;
    auto& store = core.store();
    AccessKey* stored = nullptr;
    // Texts are compared whole, comment included. For a match, the stored label and expiry stay as
    // they are and those in the body are not used.
    for (auto& [id, known] : store.accessKeys)
        if (known.text == text) stored = &known;
    if (!stored) {
        AccessKey created;
        created.id = store.nextAccessKeyId++;
        created.text = text;
        created.label = label.empty() ? sshKeyComment(text) : label;
        created.createdDate = nowMillis();
        created.expiryDays = expiryDays;
        stored = &store.accessKeys.emplace(created.id, created).first->second;
    }
    auto& grants = store.sshKeyGrants[scope.repository->id];
    // A key created just above has a new id from the counter, so this conflict concerns a key that
    // was already stored and leaves no key without a grant behind.
    if (grants.count(stored->id))
        return conflict("This SSH key is already an access key of " + scope.project->key + "/" +
                            scope.repository->slug + ".",
                        "com.atlassian.bitbucket.ssh.DuplicateAccessKeyException");
    grants[stored->id] = permission;
    return jsonReply(201, sshKeyJson(core, *scope.project, *scope.repository, *stored, permission));
}

// The grant of key `id` to the request's repository, or the reply to send instead.
struct SshKeyGrant {
    // Its error also carries the reply for a missing key, so callers have one place to check
    // before using the pointers.
    RepositoryScope scope;
    AccessKey* key = nullptr;
    // Points into the store's grant table, so writing through it changes the stored permission. It
    // is valid only while the lock is held and the grant exists.
    std::string* permission = nullptr;
};

// The caller must hold the store's lock and keep it for as long as it uses the result.
SshKeyGrant sshKeyGrant(Core& core, const Request& request) {
    SshKeyGrant grant{repositoryScope(core.store(), request)};
    if (grant.scope.error) return grant;
    const std::string& id = request.param("id");
    long long number = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), number);
    // The whole text must be a number. "12x" parses as 12 but stops early, so it is looked up as
    // 0, like an empty or overflowing id.
    if (ec != std::errc() || end != id.data() + id.size()) number = 0;
    auto& grants = core.store().sshKeyGrants[grant.scope.repository->id];
    auto it = grants.find(number);
    auto key = core.store().accessKeys.find(number);
    // Both lookups must succeed. A key that exists but is granted only to another repository is
    // answered as not found here.
    if (it == grants.end() || key == core.store().accessKeys.end()) {
        grant.scope.error = sshKeyNotFound(id);
        return grant;
    }
    grant.key = &key->second;
    grant.permission = &it->second;
    return grant;
}

Reply readSshKey(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto grant = sshKeyGrant(core, request);
    if (grant.scope.error) return *grant.scope.error;
    return jsonReply(200,
                     sshKeyJson(core, *grant.scope.project, *grant.scope.repository, *grant.key, *grant.permission));
}

Reply changeSshKeyPermission(Core& core, const Request& request) {
    std::string permission = request.param("permission");
    if (!sshKeyPermission(permission))
        return badRequest("An access key may be granted REPO_READ or REPO_WRITE, not \"" + permission + "\".");
    std::lock_guard lock(core.mutex());
    auto grant = sshKeyGrant(core, request);
    if (grant.scope.error) return *grant.scope.error;
    *grant.permission = permission;
    return jsonReply(200, sshKeyJson(core, *grant.scope.project, *grant.scope.repository, *grant.key, permission));
}

Reply removeSshKey(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto grant = sshKeyGrant(core, request);
    if (grant.scope.error) return *grant.scope.error;
    // Copied first, because grant.key points into the entry that may be erased below.
    long long id = grant.key->id;
    auto& store = core.store();
    store.sshKeyGrants[grant.scope.repository->id].erase(id);
    // A key given to no repository any more is gone from the server.
    bool granted = false;
    // Looks through the grants of all repositories. If key 7 is granted to two of them, removing
    // one grant keeps the key, and adding its text again finds id 7.
    for (const auto& [repository, grants] : store.sshKeyGrants) granted = granted || grants.count(id);
    if (!granted) store.accessKeys.erase(id);
    return emptyReply(204);
}

Reply listSshKeys(Core& core, const Request& request) {
    std::vector<nlohmann::json> values;
    {
        // The lock covers only the collecting. The records are copies, so the paging after the
        // block works without the store.
        std::lock_guard lock(core.mutex());
        auto scope = repositoryScope(core.store(), request);
        if (scope.error) return *scope.error;
        for (const auto& [id, permission] : core.store().sshKeyGrants[scope.repository->id]) {
            auto key = core.store().accessKeys.find(id);
            if (key != core.store().accessKeys.end())
                values.push_back(sshKeyJson(core, *scope.project, *scope.repository, key->second, permission));
        }
    }
    // Gives the paging the label of a record as its text, or an empty string when there is none.
    return core.pageReply(request, values, [](const nlohmann::json& value) {
        return stringMember(value["key"], "label").value_or("");
    });
}

}  // namespace

void registerAccessKeys(Core& core) {
    // The handlers copy this pointer, so the core must outlive the routes registered on it.
    Core* c = &core;
    const char* collection = "/rest/keys/latest/projects/{key}/repos/{slug}/ssh";
    const char* item = "/rest/keys/latest/projects/{key}/repos/{slug}/ssh/{id}";
    core.route("POST", collection, [c](const Request& r) { return addSshKey(*c, r); });
    core.route("GET", collection, [c](const Request& r) { return listSshKeys(*c, r); });
    core.route("GET", item, [c](const Request& r) { return readSshKey(*c, r); });
    core.route("DELETE", item, [c](const Request& r) { return removeSshKey(*c, r); });
    // The new permission is part of the path, not of a body. The names in braces are those the
    // handlers pass to request.param.
    core.route("PUT", std::string(item) + "/permission/{permission}",
               [c](const Request& r) { return changeSshKeyPermission(*c, r); });
}

}  // namespace devserver
