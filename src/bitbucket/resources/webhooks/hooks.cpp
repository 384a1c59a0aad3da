// Hooks of projects and repositories: gitcairn_project_hook and
// gitcairn_repository_hook (enable one hook with its settings, read the
// settings, disable it) and the listings gitcairn_project_hooks and
// gitcairn_repository_hooks. The two scopes differ only in their type names
// and in how a path and an ID are formed: one row each, from which the four
// types are made and registered.
#include "bitbucket/resources/webhooks/hooks.h"

#include <algorithm>

#include "bitbucket/api/hooks.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/client/paged.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/ids.h"
#include "terraform/sdk/validation.h"

namespace bitbucket::resources::webhooks {

using namespace terraform::sdk;
using client::BitbucketClient;
using client::escapePathSegment;

namespace {

// What a scope is addressed by: its key attributes in path and ID order, each
// with the path collection it names ("/projects/KEY", "/repos/SLUG") and its
// description.
struct HookScopeKey {
    // The attribute's name in the schema; its value fills the path segment after `collection` and
    // one part of the ID.
    const char* attribute;
    const char* collection;
    const char* description;
};

// One scope: its two types (the resource that enables one hook, the data
// source that lists the hooks) and how they address the scope.
struct HookScopeRow {
    // The type names are also used in texts: the resource's `hook` attribute points the reader to
    // `listingType`.
    const char* resourceType;
    const char* resourceDescription;
    const char* listingType;
    const char* listingDescription;
    const char* listingIdDescription;
    // Must not be empty, because the listing takes its ID from the last key. The order is fixed by
    // the server's path and by the IDs already in users' states.
    std::vector<HookScopeKey> keys;
    // Text only: the number of parts an ID must have comes from `keys`, so the two have to be
    // changed together.
    const char* idShape;  // the resource ID's parts, as its description and the malformed-ID message show them
};

// Must outlive the functions made from it, which hold a reference to the row. As a namespace-scope
// constant it lives as long as the program.
const HookScopeRow kProjectScope{
    "gitcairn_project_hook",
    "Enables one hook (a pre-receive or post-receive extension installed on the server) on a project and sets its "
    "settings.",
    "gitcairn_project_hooks",
    "Lists the hooks the server offers a project, with whether each is enabled and configured there.",
    "The ID: the project key.",
    {{"project", "projects", "Project key."}},
    "project/hook",
};

// The project comes before the repository because the path nests them that way: project `PRJ` and
// repository `app` give `/projects/PRJ/repos/app`.
const HookScopeRow kRepositoryScope{
    "gitcairn_repository_hook",
    "Enables one hook (a pre-receive or post-receive extension installed on the server) on a repository and sets "
    "its settings.",
    "gitcairn_repository_hooks",
    "Lists the hooks the server offers a repository, with whether each is enabled and configured there.",
    "The ID: the repository slug alone, so listings of repositories with the same slug in different projects share "
    "an ID.",
    {{"project", "projects", "Project key."}, {"repository", "repos", "Repository slug."}},
    "project/repository/hook",
};

// "/rest/api/1.0/projects/KEY[/repos/SLUG]/settings/hooks"
std::string hooksPath(const HookScopeRow& row, const ResourceData& d) {
    std::string path = "/rest/api/1.0";
    // Each value is escaped on its own, so that a `/` inside it cannot add a path segment. The
    // slashes between segments are added here, outside the escaping.
    for (const auto& key : row.keys)
        path += std::string("/") + key.collection + "/" + escapePathSegment(d.getString(key.attribute));
    return path + "/settings/hooks";
}

// The base for three calls: `/settings` is appended to read, and `/enabled` to enable with PUT or
// disable with DELETE.
std::string hookPath(const HookScopeRow& row, const ResourceData& d) {
    return hooksPath(row, d) + "/" + escapePathSegment(d.getString("hook"));
}

// The key attributes of a scope: required, and for the resource replacing it
// when they change.
SchemaMap scopeKeyAttributes(const HookScopeRow& row, bool forceNew) {
    // Shared by the resource and the listing so that both address a scope by the same attributes.
    // Only the resource asks for `forceNew`, as a listing has no server object to replace.
    SchemaMap schema;
    for (const auto& key : row.keys) {
        SchemaBuilder attribute = string().required().description(key.description);
        if (forceNew) attribute.forceNew();
        schema.emplace(key.attribute, attribute);
    }
    return schema;
}

// ---- the resource -------------------------------------------------------------------

SchemaMap hookResourceAttributes(const HookScopeRow& row) {
    // The scope keys and `hook` force a new resource, which leaves `settings` as the one attribute
    // that can reach an update.
    SchemaMap schema = scopeKeyAttributes(row, true);
    schema.emplace("id", idAttribute(std::string("The ID: `") + row.idShape + "`."));
    schema.emplace("hook", string().required().forceNew().description(
                               std::string("The hook's key as the server knows it (see `") + row.listingType + "`)."));
    schema.emplace("settings",
                   mapOf(string()).optional().description(
                       "The hook's settings. Changes are applied in place. Non-string values held by the server read "
                       "as their JSON text; nulls are left out."));
    return schema;
}

// Fills the state from the server. The scope keys and the hook are first taken from the ID, so an
// imported resource needs nothing else; then the settings are fetched and replace those in the
// state.
Status resourceHookRead(const HookScopeRow& row, ResourceData& d, const GitcairnProvider& provider) {
    if (!d.id().empty()) {
        // One part per scope key and one for the hook: two for a project, three for a repository.
        // `PRJ/app/my-hook` sets `project` to `PRJ`, `repository` to `app` and `hook` to
        // `my-hook`.
        auto parts = splitId(d.id(), '/', row.keys.size() + 1);
        if (!parts) return fail(idFormatError(row.idShape));
        for (std::size_t i = 0; i < row.keys.size(); ++i) d.set(row.keys[i].attribute, (*parts)[i]);
        d.set("hook", parts->back());
    }
    auto r = provider.bitbucketClient->get(hookPath(row, d) + "/settings");
    if (!r.ok()) return status(r);
    const std::string& body = r.response->body;
    // The last argument turns exceptions off: malformed text, an empty body included, gives a
    // discarded value, which is tested next.
    nlohmann::json settings = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (settings.is_discarded())
        return fail("cannot decode the settings of hook " + d.getString("hook") + ": the answer is not valid JSON");
    // Checked here because `hookSettingsFromJson` answers anything but an object with an empty
    // map, and the state would then show a hook without settings.
    if (!settings.is_object())
        return fail("cannot decode the settings of hook " + d.getString("hook") + ": expected object, got " +
                    api::detail::typeName(settings));
    d.set("settings", hookSettingsFromJson(settings));
    return ok();
}

// The one call that enables the hook and carries its settings.
Status enableHook(const HookScopeRow& row, const ResourceData& d, const BitbucketClient& client) {
    // Create and update both go through this call. The whole settings map is sent, not just the
    // changed entries; an empty map is sent as `{}`.
    return status(client.put(hookPath(row, d) + "/enabled", hookSettingsBody(d.getStringMap("settings"))));
}

// The read after the PUT puts the server's view of the settings into the state, not merely the
// values that were sent.
Status resourceHookUpdate(const HookScopeRow& row, ResourceData& d, const GitcairnProvider& provider) {
    if (auto s = enableHook(row, d, *provider.bitbucketClient); !s) return s;
    return resourceHookRead(row, d, provider);
}

Status resourceHookCreate(const HookScopeRow& row, ResourceData& d, const GitcairnProvider& provider) {
    if (auto s = enableHook(row, d, *provider.bitbucketClient); !s) return s;
    // The hook is enabled on the server from here on: the ID is kept even when
    // a read below fails.
    std::string id;
    // Each key is followed by a slash and the hook comes last, the order in which the read takes
    // the ID apart: `PRJ/` and `app/` and then `my-hook` give `PRJ/app/my-hook`.
    for (const auto& key : row.keys) id += d.getString(key.attribute) + "/";
    d.setId(id + d.getString("hook"));
    if (auto s = resourceHookRead(row, d, provider); !s) return s;
    return resourceHookRead(row, d, provider);
}

// Disables the hook; its settings stay on the server.
Status resourceHookDelete(const HookScopeRow& row, ResourceData& d, const GitcairnProvider& provider) {
    return status(provider.bitbucketClient->remove(hookPath(row, d) + "/enabled"));
}

// Builds one scope's resource. The functions capture `row` by reference and run long after this
// one returns, so a row passed in must have static lifetime; a temporary would leave them with a
// dangling reference.
Resource hookResource(const HookScopeRow& row) {
    Definition r;
    r.description = row.resourceDescription;
    r.schema = hookResourceAttributes(row);
    r.create = [&row](ResourceData& d, const GitcairnProvider& p) { return resourceHookCreate(row, d, p); };
    r.read = [&row](ResourceData& d, const GitcairnProvider& p) { return resourceHookRead(row, d, p); };
    r.update = [&row](ResourceData& d, const GitcairnProvider& p) { return resourceHookUpdate(row, d, p); };
    r.del = [&row](ResourceData& d, const GitcairnProvider& p) { return resourceHookDelete(row, d, p); };
    r.importable = true;
    return r;
}

// ---- the listing --------------------------------------------------------------------

using ListedHook = api::PaginatedHooksValue;

// A text of the listed hook's details.
std::function<Value(const ListedHook&)> detailsText(std::string api::PaginatedHooksValueDetails::*member) {
    // The member pointer is copied into the function, so the result depends on nothing local. One
    // helper thus serves the text columns that sit in the nested `details`, which a plain member
    // pointer of `ListedHook` cannot reach.
    return [member](const ListedHook& h) { return Value::String(h.details.*member); };
}

// Sorts a copy, as the hook is const. With a fixed order, the same scopes listed differently by
// the server do not show up as a change.
Value sortedScopeTypes(const ListedHook& h) {
    std::vector<std::string> types = h.details.scopeTypes;
    std::sort(types.begin(), types.end());
    std::vector<Value> values;
    for (const auto& t : types) values.push_back(Value::String(t));
    // The element type is given explicitly, so a hook without scope types still yields a list of
    // strings.
    return Value::List(terraform::values::Type::String(), std::move(values));
}

// One element of `hooks`.
const Attributes<ListedHook>& listedHookAttributes() {
    using Details = api::PaginatedHooksValueDetails;
    // Fields directly on the hook are mapped by member pointer; those nested in `details` or
    // `scope` need a function that reaches into them.
    static const auto attributes =
        Attributes<ListedHook>()
            .add("key", string().computed().description("The hook's key."), detailsText(&Details::key))
            .add("name", string().computed().description("The hook's name."), detailsText(&Details::name))
            .add("type", string().computed().description("`PRE_RECEIVE` or `POST_RECEIVE`."), detailsText(&Details::type))
            .add("description", string().computed().description("The hook's description."),
                 detailsText(&Details::description))
            .add("version", string().computed().description("The hook's version."), detailsText(&Details::version))
            .add("scope_types", listOf(string()).computed().description("The scopes the hook supports, sorted."),
                 sortedScopeTypes)
            .add("enabled", boolean().computed().description("Whether the hook is enabled here."),
                 &ListedHook::enabled, Mapping::Read)
            .add("configured", boolean().computed().description("Whether the hook has settings here."),
                 &ListedHook::configured, Mapping::Read)
            .add("scope_type",
                 string().computed().description("The scope whose settings apply (`PROJECT` or `REPOSITORY`)."),
                 [](const ListedHook& h) { return Value::String(h.scope.type); })
            .add("scope_resource_id",
                 integer().computed().description("The ID of the project or repository whose settings apply."),
                 [](const ListedHook& h) { return Value::Int(h.scope.resourceId); });
    return attributes;
}

// `type` is checked against the two accepted spellings before a request is made, so `pre_receive`
// is rejected rather than sent to the server.
SchemaMap hookListingAttributes(const HookScopeRow& row) {
    SchemaMap schema = scopeKeyAttributes(row, false);
    schema.emplace("id", idAttribute(row.listingIdDescription));
    schema.emplace("type", string().optional().validate(StringInSlice({"PRE_RECEIVE", "POST_RECEIVE"})).description(
                               "`PRE_RECEIVE` or `POST_RECEIVE`, in that exact case; without it every hook is listed."));
    schema.emplace("hooks", listOfObjects(listedHookAttributes().element()).computed().description(
                                "The hooks, in the server's order; every page of the server's listing is read."));
    return schema;
}

// Every page of the listing at basePath, narrowed to one hook type when
// `type` is not empty.
std::expected<std::vector<ListedHook>, std::string> readHooks(const BitbucketClient& client,
                                                              const std::string& basePath, const std::string& type) {
    // The pages are gathered before decoding starts, so a failed page ends the call with no hook
    // decoded.
    auto values = client::readPaged(client, basePath, "type", type);
    if (!values) return std::unexpected(values.error());
    std::vector<ListedHook> hooks;
    hooks.reserve(values->size());
    for (const auto& value : *values) {
        auto decoded = api::decodeParsed<ListedHook>(value);
        // One entry that cannot be decoded fails the whole listing; skipping it would make an
        // installed hook look absent.
        if (!decoded) return std::unexpected(decoded.error());
        hooks.push_back(std::move(*decoded));
    }
    return hooks;
}

// The ID and `hooks` are written only after the full listing has been read and decoded, so an
// error leaves both untouched.
Status dataSourceHooksRead(const HookScopeRow& row, ResourceData& d, const GitcairnProvider& provider) {
    auto hooks = readHooks(*provider.bitbucketClient, hooksPath(row, d), d.getString("type"));
    if (!hooks) return fail(hooks.error());
    std::vector<std::map<std::string, Value>> blocks;
    blocks.reserve(hooks->size());
    for (const auto& h : *hooks) blocks.push_back(listedHookAttributes().object(h));
    // The last key alone: the project key, or the repository slug.
    d.setId(d.getString(row.keys.back().attribute));
    d.set("hooks", blocks);
    return ok();
}

Resource hookListing(const HookScopeRow& row) {
    Definition r;
    r.description = row.listingDescription;
    r.schema = hookListingAttributes(row);
    // As with the resource, the function keeps a reference to the row, which therefore has to live
    // as long as the program.
    r.read = [&row](ResourceData& d, const GitcairnProvider& p) { return dataSourceHooksRead(row, d, p); };
    return r;
}

}  // namespace

// Values are written as JSON strings whatever they look like: the setting `limit` = `5` becomes
// `{"limit":"5"}`. The ordered JSON type keeps the order of insertion, so equal maps give
// identical bodies.
std::string hookSettingsBody(const std::map<std::string, std::string>& settings) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    for (const auto& [key, value] : settings) body[key] = value;  // std::map: ascending byte order
    // The replace handler puts the Unicode replacement character in place of invalid UTF-8; the
    // default handler would throw from here.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The way back from the server's JSON to a map of strings: `{"a":"x","b":5,"c":true,"d":null}`
// gives `a` = `x`, `b` = `5` and `c` = `true`, with no entry for `d`.
std::map<std::string, std::string> hookSettingsFromJson(const nlohmann::json& settings) {
    std::map<std::string, std::string> out;
    if (!settings.is_object()) return out;
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const auto& value = it.value();
        if (value.is_null()) continue;
        // Strings are taken as they are, since dumping them would add quotes. Nested objects and
        // arrays become compact JSON text.
        out[it.key()] = value.is_string() ? value.get<std::string>()
                                          : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return out;
}

// These registrations stand below the two rows on purpose: constants of one file are initialised
// in order of definition, and the type names are read from the rows right here.
const catalogue::Registration projectHookType =
    catalogue::resource(kProjectScope.resourceType, [] { return hookResource(kProjectScope); });
const catalogue::Registration repositoryHookType =
    catalogue::resource(kRepositoryScope.resourceType, [] { return hookResource(kRepositoryScope); });
// The listing shares its row with the project hook resource, so a change to that row's keys
// affects both types.
const catalogue::Registration projectHooksDataSource =
    catalogue::dataSource(kProjectScope.listingType, [] { return hookListing(kProjectScope); });
const catalogue::Registration repositoryHooksDataSource =
    catalogue::dataSource(kRepositoryScope.listingType, [] { return hookListing(kRepositoryScope); });

}  // namespace bitbucket::resources::webhooks
