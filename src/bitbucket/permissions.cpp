#include "bitbucket/permissions.h"

#include "bitbucket/provider.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/client/paged.h"
#include "bitbucket/resources/ids.h"
#include "bitbucket/api/json_record.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/validation.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::field;
using client::BitbucketClient;
using client::escapePathSegment;
using client::escapeQueryValue;

namespace {

// ---- wire records of the listings ---------------------------------------------------

struct PermissionsListedUser {
    std::string name;
    std::string emailAddress;
    std::string displayName;
    bool active = false;
    static constexpr auto jsonFields() {
        return std::tuple{
            field("name", &PermissionsListedUser::name), field("emailAddress", &PermissionsListedUser::emailAddress),
            field("displayName", &PermissionsListedUser::displayName), field("active", &PermissionsListedUser::active)};
    }
};

struct PermissionsListedGroup {
    std::string name;
    static constexpr auto jsonFields() { return std::tuple{field("name", &PermissionsListedGroup::name)}; }
};

// The values of every users listing (global, project, repository).
struct PaginatedPermissionsUsersValue {
    PermissionsListedUser user;
    std::string permission;
    static constexpr auto jsonFields() {
        return std::tuple{field("user", &PaginatedPermissionsUsersValue::user),
                          field("permission", &PaginatedPermissionsUsersValue::permission)};
    }
    PermissionsUser flat() const { return {user.name, user.emailAddress, user.displayName, user.active, permission}; }
};

// The values of every groups listing.
struct PaginatedPermissionsGroupsValue {
    PermissionsListedGroup group;
    std::string permission;
    static constexpr auto jsonFields() {
        return std::tuple{field("group", &PaginatedPermissionsGroupsValue::group),
                          field("permission", &PaginatedPermissionsGroupsValue::permission)};
    }
    PermissionsGroup flat() const { return {group.name, permission}; }
};

// ---- what a scope and a kind of grantee decide -----------------------------------------

const std::vector<std::string> kGlobalPermissionValues{"LICENSED_USER", "PROJECT_CREATE", "ADMIN", "SYS_ADMIN"};
// These lists serve only the validation of the grant schema. A permission reported by a listing is
// stored as the server sent it, without being checked against them.
const std::vector<std::string> kProjectPermissionValues{"PROJECT_READ", "PROJECT_WRITE", "PROJECT_ADMIN"};
const std::vector<std::string> kRepositoryPermissionValues{"REPO_READ", "REPO_WRITE", "REPO_ADMIN"};

// The key attributes of a scope, in ID order.
std::vector<std::string> permissionScopeKeys(PermissionScope scope) {
    // The order matters beyond the schema: it is the order of the ID parts and of the positions
    // permissionsPath reads, so "project" has to come before "repository".
    switch (scope) {
        case PermissionScope::Global:
            return {};
        case PermissionScope::Project:
            return {"project"};
        case PermissionScope::Repository:
            return {"project", "repository"};
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets the
    // compiler warn when a new scope is added without a case.
    return {};
}

// Returns a reference to one of the namespace-level lists, so the result does not depend on any
// local object and no copy is made.
const std::vector<std::string>& permissionValues(PermissionScope scope) {
    switch (scope) {
        case PermissionScope::Global:
            return kGlobalPermissionValues;
        case PermissionScope::Project:
            return kProjectPermissionValues;
        case PermissionScope::Repository:
            return kRepositoryPermissionValues;
    }
    return kGlobalPermissionValues;
}

// The attribute naming the grantee of a grant resource.
const char* granteeAttribute(PermissionGrantee grantee) {
    return grantee == PermissionGrantee::User ? "user" : "group";
}

// The attribute holding a data source's list.
const char* listingAttribute(PermissionGrantee grantee) {
    return grantee == PermissionGrantee::User ? "users" : "groups";
}

// The inverse of the split in setPermissionGrantKeysFromId as long as no part holds a "/". Parts
// are not escaped, so {"PROJ", "a/b"} and {"PROJ", "a", "b"} both give "PROJ/a/b". An empty list
// gives an empty string.
std::string joinPermissionKeys(const std::vector<std::string>& parts) {
    std::string out;
    // The separator precedes each part but the first: {"PROJ", "repo", "alice"} becomes
    // "PROJ/repo/alice", with no slash at either end.
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

// The scope's permission endpoint for users or groups; `keys` are the values
// of the scope's key attributes, in ID order.
std::string permissionsPath(PermissionScope scope, PermissionGrantee grantee, const std::vector<std::string>& keys) {
    std::string path;
    switch (scope) {
        case PermissionScope::Global:
            path = "/rest/api/1.0/admin/permissions";
            break;
        case PermissionScope::Project:
            // Keys are escaped one segment at a time, before the literal slashes are added, so
            // that a special character in a key cannot change the structure of the path. With
            // fewer keys than the scope needs, at() throws std::out_of_range instead of reading
            // past the end.
            path = "/rest/api/1.0/projects/" + escapePathSegment(keys.at(0)) + "/permissions";
            break;
        case PermissionScope::Repository:
            path = "/rest/api/1.0/projects/" + escapePathSegment(keys.at(0)) + "/repos/" +
                   escapePathSegment(keys.at(1)) + "/permissions";
            break;
    }
    // Project "PROJ" and users give "/rest/api/1.0/projects/PROJ/permissions/users". Listing,
    // granting and revoking all use this same path and differ in the HTTP method and the query.
    return path + (grantee == PermissionGrantee::User ? "/users" : "/groups");
}

// ---- the listings -----------------------------------------------------------------------

template <class Value>
auto readPermissionListing(const BitbucketClient& client, const std::string& basePath, const std::string& filter)
    -> PermissionListing<decltype(std::declval<Value>().flat())> {
    auto entries = client::readPaged(client, basePath, "filter", filter);
    if (!entries) return std::unexpected(entries.error());
    std::vector<decltype(std::declval<Value>().flat())> out;
    out.reserve(entries->size());
    for (const auto& entry : *entries) {
        auto value = api::decodeParsed<Value>(entry);
        if (!value) return std::unexpected("cannot decode an entry of the listing " + basePath + ": " + value.error());
        out.push_back(value->flat());
    }
    return out;
}

// Turns the runtime scope into a call of the matching public read function. The caller supplies
// keys in the order of permissionScopeKeys: position 0 is the project and position 1 the
// repository, and a missing one throws from at().
PermissionListing<PermissionsUser> listPermissionsUsers(const BitbucketClient& client, PermissionScope scope,
                                                        const std::vector<std::string>& keys,
                                                        const std::string& filter) {
    switch (scope) {
        case PermissionScope::Global:
            return readGlobalPermissionsUsers(client, filter);
        case PermissionScope::Project:
            return readProjectPermissionsUsers(client, keys.at(0), filter);
        case PermissionScope::Repository:
            return readRepositoryPermissionsUsers(client, keys.at(0), keys.at(1), filter);
    }
    // An unknown scope becomes an ordinary error before any request is sent, so callers report it
    // the same way as a failed listing.
    return std::unexpected(std::string("unknown permission scope"));
}

// Mirrors listPermissionsUsers with the same key order. The two stay separate because their entry
// types, and so their return types, differ.
PermissionListing<PermissionsGroup> listPermissionsGroups(const BitbucketClient& client, PermissionScope scope,
                                                          const std::vector<std::string>& keys,
                                                          const std::string& filter) {
    switch (scope) {
        case PermissionScope::Global:
            return readGlobalPermissionsGroups(client, filter);
        case PermissionScope::Project:
            return readProjectPermissionsGroups(client, keys.at(0), filter);
        case PermissionScope::Repository:
            return readRepositoryPermissionsGroups(client, keys.at(0), keys.at(1), filter);
    }
    return std::unexpected(std::string("unknown permission scope"));
}

// The permission of the entry named exactly `name` (byte for byte), the first
// one in listing order; nullopt when the listing has none.
template <class Entry>
std::optional<std::string> permissionOf(const std::vector<Entry>& entries, const std::string& name) {
    for (const auto& entry : entries)
        if (entry.name == name) return entry.permission;
    return std::nullopt;
}

// ---- the grant resources --------------------------------------------------------------------

// One grant as the resource describes it.
struct PermissionGrant {
    std::vector<std::string> scope;  // the key values, in ID order
    std::string grantee;
    std::string permission;
};

// Reads the attributes, not the ID. After an import they are filled only once
// setPermissionGrantKeysFromId has run, which is why the read callback calls that first.
PermissionGrant newPermissionGrantFromResource(const ResourceData& d, PermissionKind kind) {
    PermissionGrant grant;
    for (const auto& key : permissionScopeKeys(kind.scope)) grant.scope.push_back(d.getString(key));
    grant.grantee = d.getString(granteeAttribute(kind.grantee));
    grant.permission = d.getString("permission");
    return grant;
}

// The grantee comes last, after the scope keys: "PROJ/alice" for a project and "PROJ/repo/alice"
// for a repository. A global grant has no keys, so its ID is the bare name. The order must stay
// equal to the attribute order in setPermissionGrantKeysFromId, or stored IDs would be read into
// the wrong attributes.
std::string permissionGrantId(const PermissionGrant& grant) {
    std::vector<std::string> parts = grant.scope;
    parts.push_back(grant.grantee);
    return joinPermissionKeys(parts);
}

// Fills the key attributes from the resource ID. A global grant's ID is the
// grantee's name as it is, "/" included; the others split at every "/" into
// exactly as many parts as they have keys. Key attributes that already join to
// the ID are kept as they are: a grantee name may hold a "/", and its grant
// must stay readable and revocable once created; only an ID without such
// attributes (an import) is split.
Status setPermissionGrantKeysFromId(ResourceData& d, PermissionKind kind) {
    std::vector<std::string> attributes = permissionScopeKeys(kind.scope);
    attributes.push_back(granteeAttribute(kind.grantee));
    if (kind.scope == PermissionScope::Global) return d.set(attributes.back(), d.id());
    std::vector<std::string> current;
    for (const auto& attribute : attributes) current.push_back(d.getString(attribute));
    if (joinPermissionKeys(current) == d.id()) return ok();
    auto parts = resources::splitId(d.id(), '/', attributes.size());
    if (!parts) return fail(resources::idFormatError(joinPermissionKeys(attributes)));
    for (std::size_t i = 0; i < attributes.size(); ++i)
        if (auto s = d.set(attributes[i], (*parts)[i]); !s) return s;
    return ok();
}

// The grantee's permission as the scope's listing shows it, the listing
// filtered by the grantee's name.
std::expected<std::optional<std::string>, std::string> grantedPermission(const BitbucketClient& client,
                                                                         PermissionKind kind,
                                                                         const PermissionGrant& grant) {
    // There are three outcomes: an error when the listing failed, an empty optional when it
    // succeeded without the grantee, and otherwise the permission. Callers must keep the first two
    // apart, since a failed request says nothing about whether the grant exists.
    if (kind.grantee == PermissionGrantee::User) {
        auto users = listPermissionsUsers(client, kind.scope, grant.scope, grant.grantee);
        if (!users) return std::unexpected(users.error());
        return permissionOf(*users, grant.grantee);
    }
    auto groups = listPermissionsGroups(client, kind.scope, grant.scope, grant.grantee);
    if (!groups) return std::unexpected(groups.error());
    return permissionOf(*groups, grant.grantee);
}

// A grantee missing from the listing (revoked elsewhere, or imported without
// a grant) changes nothing: the resource keeps its ID and its last permission.
Status resourcePermissionsRead(ResourceData& d, const Meta& meta, PermissionKind kind) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    if (!d.id().empty()) {
        if (auto s = setPermissionGrantKeysFromId(d, kind); !s) return s;
    }
    auto permission = grantedPermission(*provider->bitbucketClient, kind, newPermissionGrantFromResource(d, kind));
    if (!permission) return fail(permission.error());
    if (*permission) return d.set("permission", **permission);
    return ok();
}

// PUT of the permission: sets or replaces the grantee's permission on the scope.
Status putPermissionGrant(const ResourceData& d, const BitbucketClient& client, PermissionKind kind) {
    PermissionGrant grant = newPermissionGrantFromResource(d, kind);
    auto r = client.putOnly(permissionsPath(kind.scope, kind.grantee, grant.scope) + "?permission=" +
                            escapeQueryValue(grant.permission) + "&name=" + escapeQueryValue(grant.grantee));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

Status resourcePermissionsUpdate(ResourceData& d, const Meta& meta, PermissionKind kind) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    if (auto s = putPermissionGrant(d, *provider->bitbucketClient, kind); !s) return s;
    return resourcePermissionsRead(d, meta, kind);
}

// The ID is set as soon as the grant exists on the server: a read failing
// after it leaves a tainted resource, which the next apply revokes, rather
// than a grant nothing tracks.
Status resourcePermissionsCreate(ResourceData& d, const Meta& meta, PermissionKind kind) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    if (auto s = putPermissionGrant(d, *provider->bitbucketClient, kind); !s) return s;
    d.setId(permissionGrantId(newPermissionGrantFromResource(d, kind)));
    if (auto s = resourcePermissionsRead(d, meta, kind); !s) return s;
    return resourcePermissionsRead(d, meta, kind);
}

Status resourcePermissionsDelete(ResourceData& d, const Meta& meta, PermissionKind kind) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    PermissionGrant grant = newPermissionGrantFromResource(d, kind);
    auto r = provider->bitbucketClient->remove(permissionsPath(kind.scope, kind.grantee, grant.scope) +
                                               "?name=" + escapeQueryValue(grant.grantee));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

// ---- the listing data sources ---------------------------------------------------------------

std::vector<std::map<std::string, Value>> permissionObjects(const std::vector<PermissionsUser>& users) {
    std::vector<std::map<std::string, Value>> out;
    for (const auto& u : users) {
        out.push_back({{"name", Value::String(u.name)},
                       {"email_address", Value::String(u.emailAddress)},
                       {"display_name", Value::String(u.displayName)},
                       {"active", Value::Bool(u.active)},
                       {"permission", Value::String(u.permission)}});
    }
    return out;
}

std::vector<std::map<std::string, Value>> permissionObjects(const std::vector<PermissionsGroup>& groups) {
    std::vector<std::map<std::string, Value>> out;
    for (const auto& g : groups)
        out.push_back({{"name", Value::String(g.name)}, {"permission", Value::String(g.permission)}});
    return out;
}

// The global listings have a fixed ID; the others the scope's keys joined by "/".
std::string permissionListingId(PermissionKind kind, const std::vector<std::string>& keys) {
    // A global scope has no keys, and joining none would give an empty ID, which Terraform treats
    // as no object at all. The fixed forms are "global-permissions-users" and
    // "global-permissions-groups".
    if (kind.scope == PermissionScope::Global)
        return std::string("global-permissions-") + listingAttribute(kind.grantee);
    return joinPermissionKeys(keys);
}

Status dataSourcePermissionsRead(ResourceData& d, const Meta& meta, PermissionKind kind) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    const BitbucketClient& client = *provider->bitbucketClient;
    std::vector<std::string> keys;
    for (const auto& key : permissionScopeKeys(kind.scope)) keys.push_back(d.getString(key));
    std::string filter = d.getString("filter");

    std::vector<std::map<std::string, Value>> objects;
    if (kind.grantee == PermissionGrantee::User) {
        auto users = listPermissionsUsers(client, kind.scope, keys, filter);
        if (!users) return fail(users.error());
        objects = permissionObjects(*users);
    } else {
        auto groups = listPermissionsGroups(client, kind.scope, keys, filter);
        if (!groups) return fail(groups.error());
        objects = permissionObjects(*groups);
    }
    d.setId(permissionListingId(kind, keys));
    return d.set(listingAttribute(kind.grantee), objects);
}

std::shared_ptr<const Resource> permissionListingElement(PermissionGrantee grantee) {
    auto element = std::make_shared<Resource>();
    element->schema = {{"name", string().computed()}, {"permission", string().computed()}};
    if (grantee == PermissionGrantee::User) {
        element->schema.emplace("email_address", string().computed());
        element->schema.emplace("display_name", string().computed());
        element->schema.emplace("active", boolean().computed());
    }
    return element;
}

}  // namespace

// ---- the listing routines -------------------------------------------------------------------

PermissionListing<GlobalPermissionsUser> readGlobalPermissionsUsers(const BitbucketClient& client,
                                                                    const std::string& filter) {
    // The record type and the grantee passed to permissionsPath must agree: the users endpoint
    // nests each grantee under "user", the groups endpoint under "group". The template cannot
    // check that pairing.
    return readPermissionListing<PaginatedPermissionsUsersValue>(
        client, permissionsPath(PermissionScope::Global, PermissionGrantee::User, {}), filter);
}

PermissionListing<GlobalPermissionsGroup> readGlobalPermissionsGroups(const BitbucketClient& client,
                                                                      const std::string& filter) {
    return readPermissionListing<PaginatedPermissionsGroupsValue>(
        client, permissionsPath(PermissionScope::Global, PermissionGrantee::Group, {}), filter);
}

PermissionListing<ProjectPermissionsUser> readProjectPermissionsUsers(const BitbucketClient& client,
                                                                      const std::string& project,
                                                                      const std::string& filter) {
    return readPermissionListing<PaginatedPermissionsUsersValue>(
        client, permissionsPath(PermissionScope::Project, PermissionGrantee::User, {project}), filter);
}

PermissionListing<ProjectPermissionsGroup> readProjectPermissionsGroups(const BitbucketClient& client,
                                                                        const std::string& project,
                                                                        const std::string& filter) {
    return readPermissionListing<PaginatedPermissionsGroupsValue>(
        client, permissionsPath(PermissionScope::Project, PermissionGrantee::Group, {project}), filter);
}

PermissionListing<RepositoryPermissionsUser> readRepositoryPermissionsUsers(const BitbucketClient& client,
                                                                            const std::string& project,
                                                                            const std::string& repository,
                                                                            const std::string& filter) {
    // The braces must list the project before the repository, as the path builder reads them by
    // position. Both are strings, so a swap would compile and address another repository.
    return readPermissionListing<PaginatedPermissionsUsersValue>(
        client, permissionsPath(PermissionScope::Repository, PermissionGrantee::User, {project, repository}), filter);
}

PermissionListing<RepositoryPermissionsGroup> readRepositoryPermissionsGroups(const BitbucketClient& client,
                                                                              const std::string& project,
                                                                              const std::string& repository,
                                                                              const std::string& filter) {
    return readPermissionListing<PaginatedPermissionsGroupsValue>(
        client, permissionsPath(PermissionScope::Repository, PermissionGrantee::Group, {project, repository}), filter);
}

// ---- the schemas ----------------------------------------------------------------------------

Resource permissionGrantResource(PermissionKind kind) {
    Resource r;
    for (const auto& key : permissionScopeKeys(kind.scope)) r.schema.emplace(key, string().required().forceNew());
    r.schema.emplace(granteeAttribute(kind.grantee), string().required().forceNew());
    r.schema.emplace("permission", string().required().validate(StringInSlice(permissionValues(kind.scope))));
    r.create = [kind](ResourceData& d, const Meta& meta) { return resourcePermissionsCreate(d, meta, kind); };
    r.read = [kind](ResourceData& d, const Meta& meta) { return resourcePermissionsRead(d, meta, kind); };
    r.update = [kind](ResourceData& d, const Meta& meta) { return resourcePermissionsUpdate(d, meta, kind); };
    r.del = [kind](ResourceData& d, const Meta& meta) { return resourcePermissionsDelete(d, meta, kind); };
    r.importable = true;
    return r;
}

Resource permissionListingDataSource(PermissionKind kind) {
    Resource r;
    for (const auto& key : permissionScopeKeys(kind.scope)) r.schema.emplace(key, string().required());
    r.schema.emplace("filter", string().optional());
    r.schema.emplace(listingAttribute(kind.grantee), listOfObjects(permissionListingElement(kind.grantee)).computed());
    r.read = [kind](ResourceData& d, const Meta& meta) { return dataSourcePermissionsRead(d, meta, kind); };
    return r;
}

}  // namespace bitbucket
