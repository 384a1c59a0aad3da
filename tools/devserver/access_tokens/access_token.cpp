// HTTP access tokens: personal tokens of a user and tokens limited to one
// repository, under /rest/access-tokens/1.0/ (and its alias "latest").
//
// Creation (PUT on the collection) answers 200 with the token record and the
// token's secret value; that answer is the only place the secret ever
// appears: reads, updates and the paged listings leave it out, and the
// stand-in keeps no copy of it. Updates (POST on the token) are partial: a
// key the body leaves out keeps its value. Delete answers 204. Tests change or
// revoke a token behind Terraform's back through the same endpoints.
//
// An issued token authenticates as a bearer token until it expires or is
// revoked: a personal token as its user, a repository token for the routes of
// its own repository only.
#include <openssl/evp.h>

#include <random>
#include <set>

#include "core.h"
#include "families.h"

namespace devserver {

namespace {

constexpr const char* kNoSuchAccessToken = "com.atlassian.bitbucket.auth.NoSuchAccessTokenException";

const std::set<std::string> kUserTokenPermissions = {"PROJECT_READ", "PROJECT_WRITE", "PROJECT_ADMIN",
                                                     "REPO_READ",    "REPO_WRITE",    "REPO_ADMIN"};
const std::set<std::string> kRepositoryTokenPermissions = {"REPO_READ", "REPO_WRITE", "REPO_ADMIN"};

constexpr char kAccessTokenAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string accessTokenSecret() {
    std::random_device device;
    std::string out = "BBDC-";
    for (int i = 0; i < 44; ++i) out.push_back(kAccessTokenAlphabet[device() % 62]);
    return out;
}

// SHA-256 of a token value, in hexadecimal.
std::string secretDigest(std::string_view secret) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(secret.data(), secret.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

bool expired(const AccessToken& token) {
    return token.expiryDays && nowMillis() >= token.createdDate + *token.expiryDays * 86400000LL;
}

nlohmann::json accessTokenJson(const AccessToken& token) {
    nlohmann::json record = {{"id", token.id}, {"createdDate", token.createdDate}};
    if (token.lastAuthenticated) record["lastAuthenticated"] = *token.lastAuthenticated;
    record["name"] = token.name;
    record["permissions"] = token.permissions;
    if (token.expiryDays) {
        record["expiryDays"] = *token.expiryDays;
        record["expiryDate"] = token.createdDate + *token.expiryDays * 86400000LL;
    }
    if (!token.user.empty()) record["user"] = {{"name", token.user}, {"slug", toLower(token.user)}};
    return record;
}

// Applies name and permissions of a create or update body; a key left out
// keeps its value. On creation both are required.
std::optional<Reply> applyAccessTokenFields(AccessToken& token, const nlohmann::json& body, bool creating,
                                            const std::set<std::string>& allowed) {
    if (body.contains("name") || creating) {
        auto name = stringMember(body, "name");
        if (!name || name->empty()) return badRequest("An access token must have a name.");
        token.name = *name;
    }
    if (body.contains("permissions") || creating) {
        const auto it = body.find("permissions");
        if (it == body.end() || !it->is_array() || it->empty())
            return badRequest("An access token must have at least one permission.");
        std::vector<std::string> permissions;
        for (const auto& p : *it) {
            if (!p.is_string() || !allowed.count(p.get<std::string>()))
                return badRequest("'" + (p.is_string() ? p.get<std::string>() : p.dump()) +
                                  "' is not a permission an access token of this kind can have.");
            permissions.push_back(p.get<std::string>());
        }
        token.permissions = std::move(permissions);
    }
    if (creating && body.contains("expiryDays") && !body["expiryDays"].is_null()) {
        if (!body["expiryDays"].is_number_integer() || body["expiryDays"].get<long long>() < 1)
            return badRequest("expiryDays must be a positive whole number of days.");
        token.expiryDays = body["expiryDays"].get<long long>();
    }
    return std::nullopt;
}

Reply noSuchAccessToken(const std::string& id) {
    return notFound("No access token with ID " + id + " exists.", kNoSuchAccessToken);
}

// Who owns the tokens a request addresses: the owner key, or the 404 reply
// of a user, project or repository that does not exist. Called with the
// store locked.
struct AccessTokenOwner {
    std::string key;
    std::string user;
    const std::set<std::string>* allowed = nullptr;
    std::optional<Reply> error;
};

// A user the server does not know has no tokens, and gets none: 404.
AccessTokenOwner userAccessTokenOwner(Core& core, const Request& request) {
    const std::string& name = request.param("user");
    const User* user = core.store().user(name);
    if (!user) return {{}, {}, nullptr, userNotFound(name)};
    return {"user:" + toLower(user->name), user->name, &kUserTokenPermissions, std::nullopt};
}

AccessTokenOwner repositoryAccessTokenOwner(Core& core, const Request& request) {
    AccessTokenOwner owner;
    Project* project = core.store().project(request.param("key"));
    if (!project) {
        owner.error = projectNotFound(request.param("key"));
        return owner;
    }
    Repository* repository = project->repository(request.param("slug"));
    if (!repository) {
        owner.error = repositoryNotFound(request.param("key"), request.param("slug"));
        return owner;
    }
    owner.key = "repository:" + std::to_string(repository->id);
    owner.allowed = &kRepositoryTokenPermissions;
    return owner;
}

using AccessTokenOwnerOf = AccessTokenOwner (*)(Core&, const Request&);

Reply createAccessToken(Core& core, const Request& request, AccessTokenOwnerOf ownerOf) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    std::lock_guard lock(core.mutex());
    AccessTokenOwner owner = ownerOf(core, request);
    if (owner.error) return *owner.error;
    AccessToken token;
    if (auto error = applyAccessTokenFields(token, body.value, true, *owner.allowed)) return *error;
    token.id = std::to_string(core.store().nextAccessTokenNumber++);
    token.createdDate = nowMillis();
    token.user = owner.user;
    std::string secret = accessTokenSecret();
    token.secretDigest = secretDigest(secret);
    core.store().accessTokens[owner.key][token.id] = token;
    nlohmann::json record = accessTokenJson(token);
    // Issued once; users may send it back as a bearer token.
    record["token"] = core.issueSecret(std::move(secret), /*sentBack=*/true);
    return jsonReply(200, record);
}

Reply listAccessTokens(Core& core, const Request& request, AccessTokenOwnerOf ownerOf) {
    std::vector<nlohmann::json> values;
    {
        std::lock_guard lock(core.mutex());
        AccessTokenOwner owner = ownerOf(core, request);
        if (owner.error) return *owner.error;
        for (const auto& [id, token] : core.store().accessTokens[owner.key]) values.push_back(accessTokenJson(token));
    }
    return core.pageReply(request, values);
}

Reply readAccessToken(Core& core, const Request& request, AccessTokenOwnerOf ownerOf) {
    std::lock_guard lock(core.mutex());
    AccessTokenOwner owner = ownerOf(core, request);
    if (owner.error) return *owner.error;
    auto& tokens = core.store().accessTokens[owner.key];
    auto it = tokens.find(request.param("id"));
    if (it == tokens.end()) return noSuchAccessToken(request.param("id"));
    return jsonReply(200, accessTokenJson(it->second));
}

Reply updateAccessToken(Core& core, const Request& request, AccessTokenOwnerOf ownerOf) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    std::lock_guard lock(core.mutex());
    AccessTokenOwner owner = ownerOf(core, request);
    if (owner.error) return *owner.error;
    auto& tokens = core.store().accessTokens[owner.key];
    auto it = tokens.find(request.param("id"));
    if (it == tokens.end()) return noSuchAccessToken(request.param("id"));
    AccessToken updated = it->second;
    if (auto error = applyAccessTokenFields(updated, body.value, false, *owner.allowed)) return *error;
    it->second = std::move(updated);
    return jsonReply(200, accessTokenJson(it->second));
}

Reply deleteAccessToken(Core& core, const Request& request, AccessTokenOwnerOf ownerOf) {
    std::lock_guard lock(core.mutex());
    AccessTokenOwner owner = ownerOf(core, request);
    if (owner.error) return *owner.error;
    auto& tokens = core.store().accessTokens[owner.key];
    if (!tokens.erase(request.param("id"))) return noSuchAccessToken(request.param("id"));
    return emptyReply(204);
}

// Who an issued token authenticates as for a request with these route
// parameters; nullopt for a value the stand-in never issued, a token expired
// or revoked, and a repository token used outside its repository.
std::optional<std::string> issuedTokenUser(Core& core, const std::string& value,
                                           const std::map<std::string, std::string>& params) {
    std::string digest = secretDigest(value);
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    for (const auto& [ownerKey, tokens] : store.accessTokens)
        for (const auto& [id, token] : tokens) {
            if (token.secretDigest != digest || expired(token)) continue;
            if (!token.user.empty()) return "user " + token.user;
            auto key = params.find("key"), slug = params.find("slug");
            if (key == params.end() || slug == params.end()) return std::nullopt;
            Project* project = store.project(key->second);
            Repository* repository = project ? project->repository(slug->second) : nullptr;
            if (!repository || ownerKey != "repository:" + std::to_string(repository->id)) return std::nullopt;
            return "access token " + id;
        }
    return std::nullopt;
}

}  // namespace

void registerAccessTokens(Core& core) {
    Core* c = &core;
    core.bearerCheck([c](const std::string& value, const std::map<std::string, std::string>& params) {
        return issuedTokenUser(*c, value, params);
    });
    struct Kind {
        const char* collection;
        AccessTokenOwnerOf ownerOf;
    };
    for (const char* version : {"1.0", "latest"}) {
        std::string base = std::string("/rest/access-tokens/") + version;
        for (Kind kind : {Kind{"/users/{user}", &userAccessTokenOwner},
                          Kind{"/projects/{key}/repos/{slug}", &repositoryAccessTokenOwner}}) {
            std::string collection = base + kind.collection;
            std::string item = collection + "/{id}";
            AccessTokenOwnerOf of = kind.ownerOf;
            core.route("PUT", collection, [c, of](const Request& r) { return createAccessToken(*c, r, of); });
            core.route("GET", collection, [c, of](const Request& r) { return listAccessTokens(*c, r, of); });
            core.route("GET", item, [c, of](const Request& r) { return readAccessToken(*c, r, of); });
            core.route("POST", item, [c, of](const Request& r) { return updateAccessToken(*c, r, of); });
            core.route("DELETE", item, [c, of](const Request& r) { return deleteAccessToken(*c, r, of); });
        }
    }
}

}  // namespace devserver
