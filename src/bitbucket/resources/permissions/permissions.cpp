// gitcairn_{global,project,repository}_permissions_{user,group}: the
// permission one user or one group holds on the whole server, on one project
// or on one repository. gitcairn_{global,project,repository}_permissions_{users,groups}:
// the users or the groups holding a permission there, optionally narrowed by
// the server's filter. The twelve types are made from two tables, the scopes
// and the kinds of grantee: a grant resource and a listing data source for
// each pair.
//
// A grant has no identity of its own on the server: granting is a PUT of
// (grantee, permission) on the scope's permission endpoint, which sets or
// replaces the grantee's permission there, revoking is a DELETE of the grantee
// on the same endpoint, and reading searches the scope's paged listing for the
// grantee's name.
#include "bitbucket/resources/permissions/permissions.h"

#include <cctype>

#include "bitbucket/client/escape.h"
#include "bitbucket/client/paged.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/ids.h"
#include "terraform/sdk/validation.h"

namespace bitbucket::resources::permissions {

using namespace terraform::sdk;
using client::BitbucketClient;
using client::escapePathSegment;
using client::escapeQueryValue;

namespace {

// A key attribute of a scope, with the path collection it names ("/projects/KEY").
struct ScopeKey {
    const char* attribute;
    const char* collection;
    const char* description;
};

struct ScopeRow {
    const char* name;                      // the first word of the scope's type names
    const char* root;                      // the REST path before the keys
    std::vector<ScopeKey> keys;            // in ID and path order
    std::vector<std::string> permissions;  // what a grant may name, in the order the refusal lists them
    const char* where;                     // what a grant applies to ("one project")
    const char* there;                     // the same, named again ("the project")
    // The listings' fixed ID, followed by "-users" or "-groups"; without one a
    // listing's ID is the keys joined by "/".
    const char* fixedListingId;
};

const ScopeRow& scopeRow(PermissionScope scope) {
    static const ScopeRow rows[] = {
        {"global", "/rest/api/1.0/admin", {}, {"LICENSED_USER", "PROJECT_CREATE", "ADMIN", "SYS_ADMIN"},
         "the whole server", "the server", "global-permissions"},
        {"project", "/rest/api/1.0", {{"project", "projects", "Project key."}},
         {"PROJECT_READ", "PROJECT_WRITE", "PROJECT_ADMIN"}, "one project", "the project", nullptr},
        {"repository", "/rest/api/1.0",
         {{"project", "projects", "Project key."}, {"repository", "repos", "Repository slug."}},
         {"REPO_READ", "REPO_WRITE", "REPO_ADMIN"}, "one repository", "the repository", nullptr},
    };
    return rows[static_cast<std::size_t>(scope)];
}

// The objects of a listing data source's list.
using Objects = std::vector<std::map<std::string, Value>>;

struct GranteeRow {
    const char* attribute;  // the grant's attribute naming the grantee, and the grant types' last word
    const char* listing;    // the listing's path segment and attribute, and the listing types' last word
    // The listing at `path` as the list's objects (each with its "name" and
    // "permission"), and the schema of one object.
    std::expected<Objects, std::string> (*list)(const BitbucketClient& client, const std::string& path,
                                                const std::string& filter);
    std::shared_ptr<const Resource> (*element)();
};

// ---- the listings -------------------------------------------------------------------

// The attributes of one object of the list, for users and for groups.
template <class Entry>
const Attributes<Entry>& entryAttributes();

template <>
const Attributes<api::PermittedUser>& entryAttributes<api::PermittedUser>() {
    using Entry = api::PermittedUser;
    static const auto attributes =
        Attributes<Entry>()
            .add("name", string().computed().description("The user name."),
                 [](const Entry& e) { return Value::String(e.user.name); })
            .add("email_address", string().computed().description("The user's e-mail address."),
                 [](const Entry& e) { return Value::String(e.user.emailAddress); })
            .add("display_name", string().computed().description("The user's display name."),
                 [](const Entry& e) { return Value::String(e.user.displayName); })
            .add("active",
                 boolean().computed().description(
                     "Whether the user is active; `false` also when the server leaves it out."),
                 [](const Entry& e) { return Value::Bool(e.user.active); })
            .add("permission", string().computed().description("The permission the user holds."),
                 &Entry::permission, Mapping::Read);
    return attributes;
}

template <>
const Attributes<api::PermittedGroup>& entryAttributes<api::PermittedGroup>() {
    using Entry = api::PermittedGroup;
    static const auto attributes =
        Attributes<Entry>()
            .add("name", string().computed().description("The group name."),
                 [](const Entry& e) { return Value::String(e.group.name); })
            .add("permission", string().computed().description("The permission the group holds."),
                 &Entry::permission, Mapping::Read);
    return attributes;
}

template <class Entry>
PermissionListing<Entry> readListing(const BitbucketClient& client, const std::string& path,
                                     const std::string& filter) {
    auto values = client::readPaged(client, path, "filter", filter);
    if (!values) return std::unexpected(values.error());
    std::vector<Entry> entries;
    entries.reserve(values->size());
    for (const auto& value : *values) {
        auto entry = api::decodeParsed<Entry>(value);
        if (!entry) return std::unexpected("cannot decode an entry of the listing " + path + ": " + entry.error());
        entries.push_back(std::move(*entry));
    }
    return entries;
}

template <class Entry>
std::expected<Objects, std::string> listObjects(const BitbucketClient& client, const std::string& path,
                                                const std::string& filter) {
    auto entries = readListing<Entry>(client, path, filter);
    if (!entries) return std::unexpected(entries.error());
    Objects objects;
    objects.reserve(entries->size());
    for (const auto& entry : *entries) objects.push_back(entryAttributes<Entry>().object(entry));
    return objects;
}

template <class Entry>
std::shared_ptr<const Resource> listElement() {
    return entryAttributes<Entry>().element();
}

constexpr GranteeRow granteeRows[] = {
    {"user", "users", listObjects<api::PermittedUser>, listElement<api::PermittedUser>},
    {"group", "groups", listObjects<api::PermittedGroup>, listElement<api::PermittedGroup>},
};

// ---- what a type's pair of rows decides ------------------------------------------------

struct Kind {
    const ScopeRow& scope;
    const GranteeRow& grantee;
};

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

// The scope's key values, in ID order.
std::vector<std::string> scopeKeys(const ScopeRow& scope, const ResourceData& d) {
    std::vector<std::string> keys;
    for (const auto& key : scope.keys) keys.push_back(d.getString(key.attribute));
    return keys;
}

// "ROOT[/projects/KEY[/repos/SLUG]]/permissions/users" (or "/groups").
std::string permissionsPath(const Kind& kind, const std::vector<std::string>& keys) {
    std::string path = kind.scope.root;
    for (std::size_t i = 0; i < kind.scope.keys.size(); ++i)
        path += std::string("/") + kind.scope.keys[i].collection + "/" + escapePathSegment(keys.at(i));
    return path + "/permissions/" + kind.grantee.listing;
}

std::string permissionsPath(const Kind& kind, const ResourceData& d) {
    return permissionsPath(kind, scopeKeys(kind.scope, d));
}

std::vector<std::string> keyAttributes(const ScopeRow& scope) {
    std::vector<std::string> attributes;
    for (const auto& key : scope.keys) attributes.push_back(key.attribute);
    return attributes;
}

// The key attributes of a grant, the grantee last: its ID's parts.
std::vector<std::string> grantIdAttributes(const Kind& kind) {
    std::vector<std::string> attributes = keyAttributes(kind.scope);
    attributes.push_back(kind.grantee.attribute);
    return attributes;
}

std::string grantId(const Kind& kind, const ResourceData& d) {
    std::vector<std::string> parts = scopeKeys(kind.scope, d);
    parts.push_back(d.getString(kind.grantee.attribute));
    return joined(parts);
}

// ---- the grant resources --------------------------------------------------------------

// Fills the key attributes from the resource ID. A global grant's ID is the
// grantee's name as it is, "/" included; the others split at every "/" into
// exactly as many parts as they have keys. Key attributes that already join to
// the ID are kept as they are: a grantee name may hold a "/", and its grant
// must stay readable and revocable once created; only an ID without such
// attributes (an import) is split.
Status setGrantKeysFromId(const Kind& kind, ResourceData& d) {
    std::vector<std::string> attributes = grantIdAttributes(kind);
    if (kind.scope.keys.empty()) {
        d.set(attributes.back(), d.id());
        return ok();
    }
    if (grantId(kind, d) == d.id()) return ok();
    auto parts = splitId(d.id(), '/', attributes.size());
    if (!parts) return fail(idFormatError(joined(attributes)));
    for (std::size_t i = 0; i < attributes.size(); ++i) d.set(attributes[i], (*parts)[i]);
    return ok();
}

// The grantee's permission as the scope's listing, filtered by the grantee's
// name, shows it: that of the first entry named exactly so (byte for byte). A
// grantee missing from the listing (revoked elsewhere, or imported without a
// grant) changes nothing: the resource keeps its ID and its last permission.
Status resourcePermissionsRead(const Kind& kind, ResourceData& d, const GitcairnProvider& provider) {
    if (!d.id().empty()) {
        if (auto s = setGrantKeysFromId(kind, d); !s) return s;
    }
    std::string name = d.getString(kind.grantee.attribute);
    auto listed = kind.grantee.list(*provider.bitbucketClient, permissionsPath(kind, d), name);
    if (!listed) return fail(listed.error());
    for (const auto& entry : *listed) {
        if (entry.at("name").asString() == name) {
            d.set("permission", entry.at("permission"));
            break;
        }
    }
    return ok();
}

// PUT of the permission: sets or replaces the grantee's permission on the scope.
Status putPermissionGrant(const Kind& kind, const ResourceData& d, const BitbucketClient& client) {
    return status(client.putOnly(permissionsPath(kind, d) + "?permission=" + escapeQueryValue(d.getString("permission")) +
                                 "&name=" + escapeQueryValue(d.getString(kind.grantee.attribute))));
}

Status resourcePermissionsUpdate(const Kind& kind, ResourceData& d, const GitcairnProvider& provider) {
    if (auto s = putPermissionGrant(kind, d, *provider.bitbucketClient); !s) return s;
    return resourcePermissionsRead(kind, d, provider);
}

// The ID is set as soon as the grant exists on the server: a read failing
// after it leaves a tainted resource, which the next apply revokes, rather
// than a grant nothing tracks.
Status resourcePermissionsCreate(const Kind& kind, ResourceData& d, const GitcairnProvider& provider) {
    if (auto s = putPermissionGrant(kind, d, *provider.bitbucketClient); !s) return s;
    d.setId(grantId(kind, d));
    if (auto s = resourcePermissionsRead(kind, d, provider); !s) return s;
    return resourcePermissionsRead(kind, d, provider);
}

Status resourcePermissionsDelete(const Kind& kind, ResourceData& d, const GitcairnProvider& provider) {
    return status(provider.bitbucketClient->remove(permissionsPath(kind, d) + "?name=" +
                                                   escapeQueryValue(d.getString(kind.grantee.attribute))));
}

std::string capitalized(std::string word) {
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
}

Resource grantResource(const Kind& kind) {
    const std::string grantee = kind.grantee.attribute;
    std::string permissions;
    for (const auto& p : kind.scope.permissions) permissions += (permissions.empty() ? "`" : ", `") + p + "`";
    Definition r;
    r.description = "Grants one " + grantee + " a permission on " + kind.scope.where + ": the " + grantee +
                    "'s permission on " + kind.scope.there + " becomes `permission`, replacing any permission the " +
                    grantee + " held there directly, also one given outside Terraform.";
    r.schema.emplace("id", idAttribute(kind.scope.keys.empty()
                                           ? "The ID: the " + grantee + " name as written, \"/\" included."
                                           : "The ID: `" + joined(grantIdAttributes(kind)) + "`."));
    for (const auto& key : kind.scope.keys)
        r.schema.emplace(key.attribute, string().required().forceNew().description(key.description));
    r.schema.emplace(grantee, string().required().forceNew().description(
                                  capitalized(grantee) + " name, matched exactly (case-sensitive). Changing it revokes "
                                  "the old " + grantee + "'s permission and grants the new " + grantee + "."));
    r.schema.emplace("permission",
                     string().required().validate(StringInSlice(kind.scope.permissions)).description(
                         "One of " + permissions +
                         " (case-sensitive). Changing it grants the new permission in place, without a revoke."));
    r.create = [kind](ResourceData& d, const GitcairnProvider& p) { return resourcePermissionsCreate(kind, d, p); };
    r.read = [kind](ResourceData& d, const GitcairnProvider& p) { return resourcePermissionsRead(kind, d, p); };
    r.update = [kind](ResourceData& d, const GitcairnProvider& p) { return resourcePermissionsUpdate(kind, d, p); };
    r.del = [kind](ResourceData& d, const GitcairnProvider& p) { return resourcePermissionsDelete(kind, d, p); };
    r.importable = true;
    return r;
}

// ---- the listing data sources -----------------------------------------------------------

// The global listings have a fixed ID; the others the scope's keys joined by "/".
std::string listingId(const Kind& kind, const std::vector<std::string>& keys) {
    if (kind.scope.fixedListingId) return std::string(kind.scope.fixedListingId) + "-" + kind.grantee.listing;
    return joined(keys);
}

Status dataSourcePermissionsRead(const Kind& kind, ResourceData& d, const GitcairnProvider& provider) {
    std::vector<std::string> keys = scopeKeys(kind.scope, d);
    auto objects = kind.grantee.list(*provider.bitbucketClient, permissionsPath(kind, keys), d.getString("filter"));
    if (!objects) return fail(objects.error());
    d.setId(listingId(kind, keys));
    d.set(kind.grantee.listing, *objects);
    return ok();
}

Resource listingDataSource(const Kind& kind) {
    const std::string listing = kind.grantee.listing;
    // In words: a fixed text, a single key by its name, several keys as their shape.
    std::vector<std::string> keys = keyAttributes(kind.scope);
    std::string id = kind.scope.fixedListingId ? "the fixed text `" + listingId(kind, {}) + "`"
                     : keys.size() == 1        ? "the " + keys[0] + " key"
                                               : "`" + joined(keys) + "`";
    Definition r;
    r.description = "Lists the " + listing + " holding a permission on " + kind.scope.where +
                    ", optionally narrowed by a filter the server applies.";
    r.schema.emplace("id", idAttribute("The ID: " + id + ", whatever the filter."));
    for (const auto& key : kind.scope.keys)
        r.schema.emplace(key.attribute, string().required().description(key.description));
    r.schema.emplace("filter", string().optional().description(
                                   "Narrows the list on the server, which decides what matches (a part of the name, "
                                   "in any case). Absent or empty: everyone."));
    r.schema.emplace(listing, listOfObjects(kind.grantee.element()).computed().description(
                                  "The " + listing + ", in the server's order; every page of the listing is read."));
    r.read = [kind](ResourceData& d, const GitcairnProvider& p) { return dataSourcePermissionsRead(kind, d, p); };
    return r;
}

// Every pair of rows: its grant resource type and its listing data-source type.
const std::vector<catalogue::Registration> permissionTypes = [] {
    std::vector<catalogue::Registration> types;
    for (auto scope : {PermissionScope::Global, PermissionScope::Project, PermissionScope::Repository}) {
        for (const GranteeRow& grantee : granteeRows) {
            Kind kind{scopeRow(scope), grantee};
            std::string prefix = std::string("gitcairn_") + kind.scope.name + "_permissions_";
            types.push_back(catalogue::resource(prefix + grantee.attribute, [kind] { return grantResource(kind); }));
            types.push_back(
                catalogue::dataSource(prefix + grantee.listing, [kind] { return listingDataSource(kind); }));
        }
    }
    return types;
}();

}  // namespace

template <class Entry>
PermissionListing<Entry> readPermissions(const BitbucketClient& client, PermissionScope scope,
                                         const std::vector<std::string>& keys, const std::string& filter) {
    const GranteeRow& grantee = granteeRows[std::is_same_v<Entry, api::PermittedUser> ? 0 : 1];
    return readListing<Entry>(client, permissionsPath({scopeRow(scope), grantee}, keys), filter);
}

template PermissionListing<api::PermittedUser> readPermissions<api::PermittedUser>(const BitbucketClient&, PermissionScope,
                                                               const std::vector<std::string>&, const std::string&);
template PermissionListing<api::PermittedGroup> readPermissions<api::PermittedGroup>(const BitbucketClient&, PermissionScope,
                                                                const std::vector<std::string>&, const std::string&);

}  // namespace bitbucket::resources::permissions
