// Hooks of projects and repositories, for both scopes: the hook resource
// (enable with settings, read the settings, disable) and the hook listing.
#include "bitbucket/hooks.h"

#include <algorithm>

#include "bitbucket/provider.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/client/paged.h"
#include "bitbucket/resources/ids.h"
#include "bitbucket/api/json_record.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/validation.h"

namespace bitbucket::hooks {

using namespace terraform::sdk;
using api::field;
using client::BitbucketClient;
using client::escapePathSegment;

namespace {

// What a scope is addressed by: its key attributes in path and ID order, each
// with the path collection it names ("/projects/KEY", "/repos/SLUG").
struct HookScopeKey {
    const char* attribute;
    const char* collection;
};

// Everything that differs between the two scopes. The order of keys fixes the path, the order of
// the ID's parts and the attributes in both schemas.
struct HookScopeRow {
    std::vector<HookScopeKey> keys;
    const char* idShape;  // the ID's parts, for the malformed-ID message
};

// The enum value is the index, so the rows must stand in the order of HookScope: Project is 0,
// Repository is 1. A new scope needs its row at the matching place, or the index runs past the
// table. The table is static, so references and pointers to a row stay valid after the call.
const HookScopeRow& hookScopeRow(HookScope scope) {
    static const HookScopeRow rows[] = {
        {{{"project", "projects"}}, "project/hook"},
        {{{"project", "projects"}, {"repository", "repos"}}, "project/repository/hook"},
    };
    return rows[static_cast<std::size_t>(scope)];
}

// "/rest/api/1.0/projects/KEY[/repos/SLUG]/settings/hooks"
std::string hooksPath(const HookScopeRow& row, const ResourceData& d) {
    std::string path = "/rest/api/1.0";
    // For project PRJ and repository app the loop appends /projects/PRJ and then /repos/app. Each
    // key value is escaped on its own, so the slashes added here remain the separators.
    for (const auto& key : row.keys)
        path += std::string("/") + key.collection + "/" + escapePathSegment(d.getString(key.attribute));
    return path + "/settings/hooks";
}

// The path of one hook, the base to which the callers append /settings or /enabled.
std::string hookPath(const HookScopeRow& row, const ResourceData& d) {
    return hooksPath(row, d) + "/" + escapePathSegment(d.getString("hook"));
}

// ---- listing records ----------------------------------------------------------------

struct PaginatedHooksValueDetails {
    std::string key;
    std::string name;
    std::string type;
    std::string description;
    std::string version;
    std::vector<std::string> scopeTypes;
    static constexpr auto jsonFields() {
        return std::tuple{field("key", &PaginatedHooksValueDetails::key),
                          field("name", &PaginatedHooksValueDetails::name),
                          field("type", &PaginatedHooksValueDetails::type),
                          field("description", &PaginatedHooksValueDetails::description),
                          field("version", &PaginatedHooksValueDetails::version),
                          field("scopeTypes", &PaginatedHooksValueDetails::scopeTypes)};
    }
};

struct PaginatedHooksValueScope {
    std::string type;
    int64_t resourceId = 0;
    static constexpr auto jsonFields() {
        return std::tuple{field("type", &PaginatedHooksValueScope::type),
                          field("resourceId", &PaginatedHooksValueScope::resourceId)};
    }
};

struct PaginatedHooksValue {
    PaginatedHooksValueDetails details;
    bool enabled = false;
    bool configured = false;
    PaginatedHooksValueScope scope;
    static constexpr auto jsonFields() {
        return std::tuple{field("details", &PaginatedHooksValue::details),
                          field("enabled", &PaginatedHooksValue::enabled),
                          field("configured", &PaginatedHooksValue::configured),
                          field("scope", &PaginatedHooksValue::scope)};
    }
};

// One listed hook, flattened.
struct Hook {
    std::string key, name, type, description, version;
    std::vector<std::string> scopeTypes;  // ascending byte order
    bool enabled = false;
    bool configured = false;
    std::string scopeType;
    int64_t scopeResourceId = 0;
};

Hook flattenHook(const PaginatedHooksValue& v) {
    Hook h{v.details.key,        v.details.name, v.details.type,   v.details.description, v.details.version,
           v.details.scopeTypes, v.enabled,      v.configured,     v.scope.type,          v.scope.resourceId};
    std::sort(h.scopeTypes.begin(), h.scopeTypes.end());
    return h;
}

std::map<std::string, Value> hookBlock(const Hook& h) {
    std::vector<Value> scopeTypes;
    for (const auto& t : h.scopeTypes) scopeTypes.push_back(Value::String(t));
    return {{"key", Value::String(h.key)},
            {"name", Value::String(h.name)},
            {"type", Value::String(h.type)},
            {"description", Value::String(h.description)},
            {"version", Value::String(h.version)},
            {"scope_types", Value::List(terraform::values::Type::String(), std::move(scopeTypes))},
            {"enabled", Value::Bool(h.enabled)},
            {"configured", Value::Bool(h.configured)},
            {"scope_type", Value::String(h.scopeType)},
            {"scope_resource_id", Value::Int(h.scopeResourceId)}};
}

// Every page of the listing at basePath, narrowed to one hook type when
// `type` is not empty.
std::expected<std::vector<Hook>, std::string> readHooks(const BitbucketClient& client, const std::string& basePath,
                                                        const std::string& type) {
    auto values = client::readPaged(client, basePath, "type", type);
    if (!values) return std::unexpected(values.error());
    std::vector<Hook> hooks;
    hooks.reserve(values->size());
    for (const auto& value : *values) {
        auto decoded = api::decodeParsed<PaginatedHooksValue>(value);
        if (!decoded) return std::unexpected(decoded.error());
        hooks.push_back(flattenHook(*decoded));
    }
    return hooks;
}

// ---- the resource -------------------------------------------------------------------

Status resourceHookRead(const HookScopeRow& row, ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    if (!d.id().empty()) {
        auto parts = resources::splitId(d.id(), '/', row.keys.size() + 1);
        if (!parts) return fail(resources::idFormatError(row.idShape));
        for (std::size_t i = 0; i < row.keys.size(); ++i)
            if (auto s = d.set(row.keys[i].attribute, (*parts)[i]); !s) return s;
        if (auto s = d.set("hook", parts->back()); !s) return s;
    }
    auto r = provider->bitbucketClient->get(hookPath(row, d) + "/settings");
    if (!r.ok()) return fail(r.errorText());
    const std::string& body = r.response->body;
    nlohmann::json settings = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (settings.is_discarded())
        return fail("cannot decode the settings of hook " + d.getString("hook") + ": the answer is not valid JSON");
    if (!settings.is_object())
        return fail("cannot decode the settings of hook " + d.getString("hook") + ": expected object, got " +
                    api::detail::typeName(settings));
    // Every value fits a map of strings once converted, so this cannot fail.
    (void)d.set("settings", hookSettingsFromJson(settings));
    return ok();
}

// The one call that enables the hook and carries its settings.
Status enableHook(const HookScopeRow& row, const ResourceData& d, const BitbucketClient& client) {
    auto r = client.put(hookPath(row, d) + "/enabled", hookSettingsBody(d.getStringMap("settings")));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

Status resourceHookUpdate(const HookScopeRow& row, ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    if (auto s = enableHook(row, d, *provider->bitbucketClient); !s) return s;
    return resourceHookRead(row, d, meta);
}

Status resourceHookCreate(const HookScopeRow& row, ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    if (auto s = enableHook(row, d, *provider->bitbucketClient); !s) return s;
    // The hook is enabled on the server from here on: the ID is kept even when
    // a read below fails.
    std::string id;
    for (const auto& key : row.keys) id += d.getString(key.attribute) + "/";
    d.setId(id + d.getString("hook"));
    if (auto s = resourceHookRead(row, d, meta); !s) return s;
    return resourceHookRead(row, d, meta);
}

// Disables the hook; its settings stay on the server.
Status resourceHookDelete(const HookScopeRow& row, ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->remove(hookPath(row, d) + "/enabled");
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

// ---- the listing --------------------------------------------------------------------

Status dataSourceHooksRead(const HookScopeRow& row, ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto hooks = readHooks(*provider->bitbucketClient, hooksPath(row, d), d.getString("type"));
    if (!hooks) return fail(hooks.error());
    std::vector<std::map<std::string, Value>> blocks;
    blocks.reserve(hooks->size());
    for (const auto& h : *hooks) blocks.push_back(hookBlock(h));
    // The last key alone: the project key, or the repository slug.
    d.setId(d.getString(row.keys.back().attribute));
    return d.set("hooks", blocks);
}

std::shared_ptr<const Resource> listedHookSchema() {
    auto hook = std::make_shared<Resource>();
    hook->schema = {
        {"key", string().computed()},
        {"name", string().computed()},
        {"type", string().computed()},
        {"description", string().computed()},
        {"version", string().computed()},
        {"scope_types", listOf(string()).computed()},
        {"enabled", boolean().computed()},
        {"configured", boolean().computed()},
        {"scope_type", string().computed()},
        {"scope_resource_id", integer().computed()},
    };
    return hook;
}

}  // namespace

std::string hookSettingsBody(const std::map<std::string, std::string>& settings) {
    // ordered_json keeps insertion order, so the order of the map carries over to the text.
    // Starting from an explicit object matters for empty settings: a default-made value would be
    // dumped as null instead of {}.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    for (const auto& [key, value] : settings) body[key] = value;  // std::map: ascending byte order
    // An indent of -1 gives compact text. With the replace handler, bytes that are not valid UTF-8
    // become the replacement character; the default handler would throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// For example, {"a":"x","n":5,"l":[1,2],"z":null} gives a = x, n = 5 and l = [1,2], with no entry
// for z. The types are lost on the way: hookSettingsBody would send n back as the string "5".
std::map<std::string, std::string> hookSettingsFromJson(const nlohmann::json& settings) {
    std::map<std::string, std::string> out;
    if (!settings.is_object()) return out;
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const auto& value = it.value();
        if (value.is_null()) continue;
        // Strings are taken by value because dump would put quotes around them and escape their
        // contents.
        out[it.key()] = value.is_string() ? value.get<std::string>()
                                          : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return out;
}

Resource hookResource(HookScope scope) {
    const HookScopeRow* row = &hookScopeRow(scope);
    Resource r;
    for (const auto& key : row->keys) r.schema.emplace(key.attribute, string().required().forceNew());
    r.schema.emplace("hook", string().required().forceNew());
    r.schema.emplace("settings", mapOf(string()).optional());
    r.create = [row](ResourceData& d, const Meta& meta) { return resourceHookCreate(*row, d, meta); };
    r.read = [row](ResourceData& d, const Meta& meta) { return resourceHookRead(*row, d, meta); };
    r.update = [row](ResourceData& d, const Meta& meta) { return resourceHookUpdate(*row, d, meta); };
    r.del = [row](ResourceData& d, const Meta& meta) { return resourceHookDelete(*row, d, meta); };
    r.importable = true;
    return r;
}

Resource hookListing(HookScope scope) {
    const HookScopeRow* row = &hookScopeRow(scope);
    Resource r;
    for (const auto& key : row->keys) r.schema.emplace(key.attribute, string().required());
    r.schema.emplace("type", string().optional().validate(StringInSlice({"PRE_RECEIVE", "POST_RECEIVE"})));
    r.schema.emplace("hooks", listOfObjects(listedHookSchema()).computed());
    r.read = [row](ResourceData& d, const Meta& meta) { return dataSourceHooksRead(*row, d, meta); };
    return r;
}

}  // namespace bitbucket::hooks
