// gitcairn_project_branch_permissions: one branch restriction of a repository
// (read-only, no deletes, fast-forward only, pull request only) on the refs
// that match one pattern, with the users, groups and access keys exempted.
//
// The ID is "project|repository|ref_pattern|type"; the server's restriction id
// lives in permission_id. After an import only the ID is known: the first read
// finds the restriction in the repository's listing by its type and pattern.
#include "bitbucket/catalogue.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/client/paged.h"
#include "bitbucket/resources/ids.h"
#include "bitbucket/api/json_record.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/validation.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::Omit;
using api::field;
using client::BitbucketClient;
using client::escapePathSegment;

namespace {

struct MatcherStructType {
    std::string id;
    std::string name;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &MatcherStructType::id, Omit::Empty),
                          field("name", &MatcherStructType::name, Omit::Empty)};
    }
};

struct MatcherStruct {
    std::string id;
    std::string displayId;
    MatcherStructType type;
    bool active = false;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &MatcherStruct::id, Omit::Empty),
                          field("displayId", &MatcherStruct::displayId, Omit::Empty),
                          field("type", &MatcherStruct::type), field("active", &MatcherStruct::active, Omit::Empty)};
    }
};

struct BranchPermissionPayload {
    std::string type;
    MatcherStruct matcher;
    std::vector<std::string> users;
    std::vector<std::string> groups;
    std::vector<std::string> accessKeys;  // key ids as texts, as the server takes them
    static constexpr auto jsonFields() {
        return std::tuple{field("type", &BranchPermissionPayload::type, Omit::Empty),
                          field("matcher", &BranchPermissionPayload::matcher),
                          field("users", &BranchPermissionPayload::users, Omit::Empty),
                          field("groups", &BranchPermissionPayload::groups, Omit::Empty),
                          field("accessKeys", &BranchPermissionPayload::accessKeys, Omit::Empty)};
    }
};

struct BranchPermissionScope {
    int64_t resourceId = 0;
    std::string type;
    static constexpr auto jsonFields() {
        return std::tuple{field("resourceId", &BranchPermissionScope::resourceId),
                          field("type", &BranchPermissionScope::type)};
    }
};

struct BranchPermissionUser {
    std::string name;
    std::string emailAddress;
    int64_t id = 0;
    std::string displayName;
    bool active = false;
    std::string slug;
    std::string type;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &BranchPermissionUser::name),
                          field("emailAddress", &BranchPermissionUser::emailAddress),
                          field("id", &BranchPermissionUser::id),
                          field("displayName", &BranchPermissionUser::displayName),
                          field("active", &BranchPermissionUser::active), field("slug", &BranchPermissionUser::slug),
                          field("type", &BranchPermissionUser::type)};
    }
};

struct BranchPermissionAccessKeyKey {
    int64_t id = 0;
    std::string text;
    std::string label;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &BranchPermissionAccessKeyKey::id),
                          field("text", &BranchPermissionAccessKeyKey::text),
                          field("label", &BranchPermissionAccessKeyKey::label)};
    }
};

struct BranchPermissionAccessKey {
    BranchPermissionAccessKeyKey key;
    static constexpr auto jsonFields() { return std::tuple{field("key", &BranchPermissionAccessKey::key)}; }
};

struct BranchPermissionResponse {
    int64_t id = 0;
    BranchPermissionScope scope;
    std::string type;
    MatcherStruct matcher;  // decoded to tell restrictions of one type apart by their pattern
    std::vector<BranchPermissionUser> users;
    std::vector<std::string> groups;
    std::vector<BranchPermissionAccessKey> accessKeys;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &BranchPermissionResponse::id),
                          field("scope", &BranchPermissionResponse::scope),
                          field("type", &BranchPermissionResponse::type),
                          field("matcher", &BranchPermissionResponse::matcher),
                          field("users", &BranchPermissionResponse::users),
                          field("groups", &BranchPermissionResponse::groups),
                          field("accessKeys", &BranchPermissionResponse::accessKeys)};
    }
};

const std::vector<std::string> kBranchPermissionTypes = {"pull-request-only", "fast-forward-only", "no-deletes",
                                                         "read-only"};
const std::string kBranchPermissionIdFormat = resources::idFormatError("project|repository|ref_pattern|type");
const std::string kBranchPermissionNotListed = resources::idFormatError("project|repository|ref_pattern");

// The server's spelling of a restriction type made comparable with ours:
// "READ_ONLY" reads as "read-only".
std::string normalizeBranchPermissionType(std::string type) {
    for (char& c : type) {
        if (c == '_') c = '-';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return type;
}

BranchPermissionPayload newBranchPermissionPayloadFromResource(const ResourceData& d) {
    BranchPermissionPayload p;
    p.type = normalizeBranchPermissionType(d.getString("type"));
    std::string pattern = d.getString("ref_pattern");
    p.matcher = MatcherStruct{pattern, pattern, MatcherStructType{"PATTERN", "Pattern"}, true};
    p.users = d.getStringList("exception_users");
    p.groups = d.getStringList("exception_groups");
    p.accessKeys = d.getStringList("exception_access_keys");
    return p;
}

std::string branchPermissionsPath(const std::string& project, const std::string& repository) {
    return "/rest/branch-permissions/2.0/projects/" + escapePathSegment(project) + "/repos/" +
           escapePathSegment(repository) + "/restrictions";
}

Status storeBranchPermission(ResourceData& d, const BranchPermissionResponse& p) {
    std::vector<std::string> users;
    for (const auto& u : p.users) users.push_back(u.name);
    std::vector<std::string> keys;
    for (const auto& k : p.accessKeys) keys.push_back(std::to_string(k.key.id));
    for (auto s : {d.set("permission_id", p.id), d.set("type", p.type), d.set("exception_groups", p.groups),
                   d.set("exception_users", users), d.set("exception_access_keys", keys)})
        if (!s) return s;
    return ok();
}

Status getBranchPermissionById(ResourceData& d, const BitbucketClient& client) {
    std::string path = branchPermissionsPath(d.getString("project"), d.getString("repository")) + "/" +
                       std::to_string(d.getInt("permission_id"));
    auto r = client.get(path);
    if (!r.ok()) return fail(r.errorText());
    auto permission = api::decode<BranchPermissionResponse>(*r.response);
    if (!permission) return fail(permission.error());
    return storeBranchPermission(d, *permission);
}

// Finds the restriction of the ID's type that guards the ID's pattern. The
// pattern is compared with the matcher's id first (what this resource sends),
// then with its display id (a branch matcher shows "main" for refs/heads/main);
// a restriction of the same type on another pattern is never adopted, since a
// later destroy would delete it.
Status getBranchPermissionFromList(ResourceData& d, const BitbucketClient& client) {
    std::string path = branchPermissionsPath(d.getString("project"), d.getString("repository"));
    auto listed = client::readPaged(client, path, "", "");
    if (!listed) return fail(listed.error());
    std::vector<BranchPermissionResponse> candidates;
    std::string type = d.getString("type");
    for (const auto& value : *listed) {
        auto permission = api::decodeParsed<BranchPermissionResponse>(value);
        if (!permission) return fail(permission.error());
        if (normalizeBranchPermissionType(permission->type) == type) candidates.push_back(std::move(*permission));
    }
    std::string pattern = d.getString("ref_pattern");
    for (auto matches : {+[](const MatcherStruct& m, const std::string& p) { return m.id == p; },
                         +[](const MatcherStruct& m, const std::string& p) { return m.displayId == p; }}) {
        for (const auto& candidate : candidates)
            if (matches(candidate.matcher, pattern)) return storeBranchPermission(d, candidate);
    }
    return fail(kBranchPermissionNotListed);
}

Status resourceBranchPermissionsRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    if (!d.id().empty()) {
        auto parts = resources::splitId(d.id(), '|', 4);
        if (!parts) return fail(kBranchPermissionIdFormat);
        for (auto s : {d.set("project", (*parts)[0]), d.set("repository", (*parts)[1]),
                       d.set("ref_pattern", (*parts)[2]), d.set("type", (*parts)[3])})
            if (!s) return s;
    }
    if (d.getInt("permission_id") != 0) return getBranchPermissionById(d, *provider->bitbucketClient);
    return getBranchPermissionFromList(d, *provider->bitbucketClient);
}

// Create and update: the server's POST creates the restriction or replaces the
// one of the same type and matcher.
Status resourceBranchPermissionsCreate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    std::string project = d.getString("project");
    std::string repository = d.getString("repository");
    auto r = provider->bitbucketClient->post(branchPermissionsPath(project, repository),
                                             api::encode(newBranchPermissionPayloadFromResource(d)));
    if (!r.ok()) return fail(r.errorText());
    // The ID comes from the configuration, so it is set before the answer is
    // read: a restriction the server made is kept (tainted) even when its
    // answer cannot be read, and the next refresh finds it in the list. The
    // type as configured, also where the state keeps the server's spelling of
    // it (an update of a restriction the server reports as READ_ONLY).
    d.setId(project + "|" + repository + "|" + d.getString("ref_pattern") + "|" +
            normalizeBranchPermissionType(d.getString("type")));
    auto permission = api::decode<BranchPermissionResponse>(*r.response);
    if (!permission) return fail(permission.error());
    if (auto s = d.set("permission_id", permission->id); !s) return s;
    return resourceBranchPermissionsRead(d, meta);
}

Status resourceBranchPermissionsDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    std::string path = branchPermissionsPath(d.getString("project"), d.getString("repository"));
    auto r = provider->bitbucketClient->remove(path + "/" + std::to_string(d.getInt("permission_id")));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

// "|" separates the parts of the ID, so a pattern holding one could never be
// read back: refused before anything is created.
Validation validateBranchPermissionPattern(const Value& v, const std::string& key) {
    Validation r;
    if (v.isKnown() && v.type().kind() == terraform::values::Type::Kind::String &&
        v.asString().find('|') != std::string::npos)
        r.errors.push_back(key + " must not contain \"|\", which separates the parts of the resource ID, got " +
                           v.asString());
    return r;
}

}  // namespace

Resource resourceBranchPermissions() {
    Resource r;
    r.schema = {
        {"project", string().required().forceNew()},
        {"repository", string().required().forceNew()},
        {"ref_pattern", string().required().forceNew().validate(validateBranchPermissionPattern)},
        {"type", string()
                     .required()
                     .forceNew()
                     .validate(StringInSlice(kBranchPermissionTypes))
                     // The server may spell the type "READ_ONLY"; that is the configured read-only.
                     .diffSuppress([](const Value& prior, const Value& planned) {
                         return normalizeBranchPermissionType(prior.asString()) == planned.asString();
                     })},
        {"exception_users", listOf(string()).optional()},
        {"exception_groups", listOf(string()).optional()},
        {"exception_access_keys", listOf(string()).optional()},
        {"permission_id", integer().computed()},
    };
    r.create = resourceBranchPermissionsCreate;
    r.read = resourceBranchPermissionsRead;
    r.update = resourceBranchPermissionsCreate;
    r.del = resourceBranchPermissionsDelete;
    r.importable = true;
    return r;
}

const catalogue::Registration projectBranchPermissionsType = catalogue::resource("gitcairn_project_branch_permissions", resourceBranchPermissions);

}  // namespace bitbucket
