// The stand-in server's objects. One `Store` lives in the core and is only
// touched while holding `Core::mutex()`. Families that need each other's
// objects (repositories inside projects, permissions on both) find them here.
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

#include <nlohmann/json.hpp>

namespace devserver {

class Core;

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

struct PendingInstall {
    Plugin plugin;
    std::chrono::steady_clock::time_point readyAt;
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

struct Store {
    std::map<std::string, Project> projects;  // by upper-case key
    long long nextProjectId = 1;
    long long nextRepositoryId = 1;

    std::map<std::string, Plugin> plugins;  // installed, by key
    std::map<std::string, PendingInstall> pendingInstalls;
    std::unordered_set<std::string> upmTokens;  // handed out, not yet used
    std::deque<std::string> upmTokenOrder;      // oldest first, to bound the set

    std::map<std::string, std::set<std::string>> marketplace;  // add-on key -> versions

    std::map<std::string, User> users;    // by lower-case name
    std::map<std::string, Group> groups;  // by lower-case name
    long long nextUserId = 1;
    std::map<long long, AccessKey> accessKeys;  // by id
    long long nextAccessKeyId = 1;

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
