// The stand-in server's objects. One `Store` lives in the core and is only
// touched while holding `Core::mutex()`: every family keeps all of its
// objects here, and families that need each other's objects (repositories
// inside projects, permissions on both) find them here.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace devserver {

class Core;

// ---- projects and repositories -----------------------------------------------------

struct Repository {
    long long id = 0;
    std::string slug;
    std::string name;
    std::string description;
    bool forkable = true;
    bool isPublic = false;
    bool gitLfs = false;
    std::optional<nlohmann::json> origin;  // the source's record when this is a fork
};

struct Project {
    long long id = 0;
    std::string key;  // as created; looked up case-insensitively
    std::string name;
    std::string description;
    std::string avatar;
    bool isPublic = false;
    std::map<std::string, Repository> repositories;          // by lower-case slug
    std::unordered_map<std::string, std::string> slugByName;  // exact name -> lower-case slug (name clashes)

    // By slug, in any letter case; never by name, as on the server.
    Repository* repository(std::string_view slug);
};

// ---- webhooks and hooks -------------------------------------------------------------

struct StoredWebhook {
    long long id = 0;
    std::string name;
    long long createdDate = 0;
    long long updatedDate = 0;
    std::string url;
    bool active = true;
    nlohmann::json events = nlohmann::json::array();
    nlohmann::json configuration = nlohmann::json::object();
};

// Ids are assigned across all repositories.
struct WebhookStore {
    long long nextId = 1;
    std::map<long long, std::vector<StoredWebhook>> byRepository;  // by repository id, in creation order
};

// A hook's state in one project or repository.
struct HookState {
    bool enabled = false;
    std::optional<nlohmann::json> settings;  // as last sent
};

struct HookStore {
    std::map<long long, std::map<std::string, HookState>> projects;      // by project id, then hook key
    std::map<long long, std::map<std::string, HookState>> repositories;  // by repository id, then hook key
};

// ---- branch restrictions, default-reviewer conditions, access keys ------------------

struct Restriction {
    long long id = 0;
    std::string type;
    std::string matcherType;
    std::string matcherId;
    std::vector<std::string> users;
    std::vector<std::string> groups;
    std::vector<long long> accessKeys;
};

struct ConditionMatcher {
    std::string typeId;
    std::string id;
};

struct Condition {
    long long id = 0;
    ConditionMatcher source;
    ConditionMatcher target;
    std::vector<long long> reviewers;  // user ids
    long long requiredApprovals = 0;
};

// An SSH public key known to the server. Its id is global: the same key given
// to several repositories keeps one id.
struct AccessKey {
    long long id = 0;
    std::string text;
    std::string label;
    long long createdDate = 0;  // milliseconds since the epoch
    long long expiryDays = 0;   // 0: never expires
};

// ---- permissions ----------------------------------------------------------------------

struct PermissionGrants {
    std::map<std::string, std::string> users;   // exact name -> permission
    std::map<std::string, std::string> groups;  // exact name -> permission
};

struct PermissionStore {
    // Every scope's grants, by "global", "project:<id>" or "repository:<id>".
    std::map<std::string, PermissionGrants> scopes;
    std::map<std::string, long long> userIds;  // stable ids of the listed users
    long long nextUserId = 1;
};

// ---- users and groups -----------------------------------------------------------------

// A local user account. Names are kept as created and looked up without
// regard to letter case, as the server does.
struct User {
    long long id = 0;
    std::string name;
    std::string emailAddress;
    std::string displayName;
    std::string password;
    bool active = true;
};

// A local group and the lower-case names of its members. Group names, too,
// are kept as created and looked up without regard to letter case.
struct Group {
    std::string name;
    std::set<std::string> members;
};

// ---- access tokens --------------------------------------------------------------------

// An HTTP access token. Its secret is never kept: the creation's answer is the
// only place it appears.
struct AccessToken {
    std::string id;
    std::string name;
    std::vector<std::string> permissions;
    long long createdDate = 0;
    std::optional<long long> lastAuthenticated;  // never used: absent from the record
    std::optional<long long> expiryDays;
    std::string user;  // the owning user's name, for personal tokens
    std::string secretDigest;  // SHA-256 of the value, to authenticate it; the value itself is not kept
};

// ---- plugins, their configuration and the marketplace ---------------------------------

struct PluginLicense {
    std::string rawLicense;
    long long setAtMillis = 0;
};

struct Plugin {
    std::string key;
    std::string name;
    std::string version;
    std::string description;
    bool enabled = true;
    std::optional<PluginLicense> license;
};

struct PendingInstall {
    Plugin plugin;
    std::chrono::steady_clock::time_point readyAt;
};

// A plugin configuration endpoint at a path a test chose.
struct PluginConfigEndpoint {
    std::string answer;    // "echo", "reformat" or "without-values"
    std::string document;  // JSON text as last PUT
    long long revision = 1;
};

// ---- server settings ------------------------------------------------------------------

struct BannerSetting {
    std::string message;
    std::string audience = "ALL";
    bool enabled = false;
};

struct MailServerSetting {
    std::string hostname;
    long long port = 25;
    std::string protocol = "SMTP";
    bool useStartTls = false;
    bool requireStartTls = false;
    std::string username;
    std::string password;
    std::string senderAddress;
};

struct ServerLicenseSetting {
    std::string text;
};

// Settings that exist at most once; unset until first written.
struct ServerSettings {
    std::optional<BannerSetting> banner;
    std::optional<MailServerSetting> mailServer;
    std::optional<ServerLicenseSetting> license;
    bool licenseDeleteAllowed = true;
};

// ---- the store --------------------------------------------------------------------------

struct Store {
    std::map<std::string, Project> projects;  // by upper-case key
    long long nextProjectId = 1;
    long long nextRepositoryId = 1;

    WebhookStore webhooks;
    HookStore hooks;

    std::map<long long, std::vector<Restriction>> restrictionsByRepository;  // in creation order
    long long nextRestrictionId = 1;
    // "PROJECT:<project id>" or "REPOSITORY:<repository id>" -> conditions in creation order.
    std::map<std::string, std::vector<Condition>> conditionsByScope;
    long long nextConditionId = 1;
    std::map<long long, AccessKey> accessKeys;  // by id
    long long nextAccessKeyId = 1;
    // The grants of keys to repositories: repository id -> key id -> permission.
    std::map<long long, std::map<long long, std::string>> sshKeyGrants;

    PermissionStore permissions;

    std::map<std::string, User> users;    // by lower-case name
    std::map<std::string, Group> groups;  // by lower-case name
    long long nextUserId = 1;

    // The tokens of each owner ("user:<lower-case name>" or "repository:<id>"),
    // by token ID. A repository's tokens are keyed by its numeric ID, so a
    // repository created again under the same slug does not see the tokens of
    // the one that was deleted.
    std::map<std::string, std::map<std::string, AccessToken>> accessTokens;
    // Token IDs are 12-digit numbers, handed out in sequence so that examples
    // and tests can name the first one.
    long long nextAccessTokenNumber = 123456789012;

    std::map<std::string, Plugin> plugins;  // installed, by key
    std::map<std::string, PendingInstall> pendingInstalls;
    std::unordered_set<std::string> upmTokens;  // handed out, not yet used
    std::deque<std::string> upmTokenOrder;      // oldest first, to bound the set
    // By path as requested (escaped as sent, without the query).
    std::map<std::string, PluginConfigEndpoint> pluginConfigEndpoints;

    std::map<std::string, std::set<std::string>> marketplace;  // add-on key -> versions

    ServerSettings serverSettings;

    Project* project(std::string_view key);
    User* user(std::string_view name);
    Group* group(std::string_view name);
    // Moves installs whose delay has passed into `plugins`.
    void settleInstalls();
};

// Records in the server's JSON shapes.
nlohmann::json projectJson(const Core& core, const Project& project);
nlohmann::json repositoryJson(const Core& core, const Project& project, const Repository& repository);
nlohmann::json userJson(const Core& core, const User& user);
// {"id","text","label"}: a key as branch restrictions list it.
nlohmann::json accessKeyJson(const AccessKey& key);
// A ref matcher as branch restrictions and default-reviewer conditions answer
// it: {"id","displayId","type":{"id","name"},"active":true}. The any-ref
// matcher's id is always "ANY_REF_MATCHER_ID"; a branch shows its display id
// without "refs/heads/".
nlohmann::json refMatcherJson(std::string_view typeId, std::string_view id);
// The name the server gives a matcher type, or nullopt for a type it does not know.
std::optional<std::string> refMatcherTypeName(std::string_view typeId);

// The marketplace stand-in's download link of an add-on version, and the key
// and version back from such a link (from its path, whatever host it names).
std::string marketplaceDownloadUrl(const Core& core, std::string_view key, std::string_view version);
struct AddonVersion {
    std::string key;
    std::string version;
};
std::optional<AddonVersion> parseMarketplaceDownload(std::string_view uri);

}  // namespace devserver
