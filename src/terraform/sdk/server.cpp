/*
 * Answers Terraform's plugin protocol calls for a provider declared as schemas and callbacks. At
 * construction every resource and data-source type is turned into an entry holding its schema,
 * value type, wire form and any schema mistakes. A call looks up its entry, decodes the request
 * against that type, wraps the values in a ResourceData for the callback, then encodes what the
 * ResourceData gives back. Failures become diagnostics in the response. Configuring stores the
 * provider data that later callbacks receive. The only other thing carried from call to call is
 * the resource's notes, which travel in the private data Terraform hands back.
 */
#include "terraform/sdk/server.h"

#include <mutex>

#include "terraform/sdk/plan.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/values/codec.h"

#include <nlohmann/json.hpp>

namespace terraform::sdk {

using namespace terraform::protocol;
using values::Type;

namespace {

// What the engine keeps per resource or data-source type.
struct Entry {
    // Borrowed from the Provider's own map, so the Provider must outlive the entry; SdkServer
    // holds a shared pointer to it for that reason.
    const Resource* resource = nullptr;
    SchemaMap schema;  // with the implicit id
    // Must include `id` just as `schema` does, because states, plans and configurations are
    // decoded and encoded with this type while the checks walk `schema`.
    Type type;
    protocol::Schema wire;
    Diagnostics mistakes;  // a schema the engine refuses: every call of the type fails with these
};

// Keeps the address of `r`, so pass an element of a container that stays put, never a temporary.
Entry makeEntry(const std::string& name, const Resource& r, bool managed) {
    Entry e;
    e.resource = &r;
    e.schema = r.schema;
    // A resource that declares its own `id` keeps that declaration. The implicit one is optional
    // as well as computed, so validateConfig doesn't reject a configured `id` as unconfigurable.
    if (!e.schema.count("id")) e.schema.emplace("id", string().optional().computed());
    e.type = resourceType(r);
    e.wire = coreSchema(r);
    // The declared schema is checked, not the copy with the implicit `id`. Mistakes are collected
    // rather than thrown, so one bad type leaves the provider's other types usable.
    for (auto& m : schemaMistakes(r.schema, managed))
        e.mistakes.push_back(Diagnostic::error("Invalid schema of " + name,
                                               "The " + name + " schema is refused: " + m +
                                                   ". This is always a bug in the provider."));
    return e;
}

// The private data the engine stores with an object: nothing to record, or
// the resource's notes (see ResourceData::note) under "notes".
const char* const kNoPrivate = "null";
// Base text for the private data of a planned change; withNotes adds the notes beside its existing
// member.
const char* const kPlannedPrivate = R"({"_new_extra_shim":{}})";

// Reads leniently: anything that isn't an object with an object under "notes" gives an empty map,
// and entries that aren't strings are dropped. Parsing runs with exceptions off, so empty or
// malformed text also ends up as "no notes" instead of failing the call.
std::map<std::string, std::string> notesOf(const std::string& privateData) {
    std::map<std::string, std::string> out;
    auto j = nlohmann::json::parse(privateData, nullptr, false);
    if (!j.is_object()) return out;
    auto it = j.find("notes");
    if (it == j.end() || !it->is_object()) return out;
    for (const auto& [k, v] : it->items())
        if (v.is_string()) out.emplace(k, v.get<std::string>());
    return out;
}

// The private data holding `notes` (and `base`'s other members).
std::string withNotes(const std::map<std::string, std::string>& notes, const char* base) {
    // Without notes the base is returned untouched, with no empty "notes" member. With the note
    // a=1, the base "null" becomes {"notes":{"a":"1"}}.
    if (notes.empty()) return base;
    auto j = nlohmann::json::parse(base, nullptr, false);
    // kNoPrivate parses to a JSON null, which has no members to keep, so an empty object takes its
    // place.
    if (!j.is_object()) j = nlohmann::json::object();
    j["notes"] = notes;
    return j.dump();
}

Diagnostic errorDiag(std::string summary, std::string detail = {}) {
    return Diagnostic::error(std::move(summary), std::move(detail));
}

// A callback's outcome, failed when it wrote an attribute wrongly (a fault of
// the provider's code, reported once here rather than by every write).
template <class T>
T checked(T outcome, const ResourceData& d) {
    // An outcome that already failed passes through, so the callback's own error wins over the
    // misuse text. For an exists callback `outcome` tests for success, not for the answer: a
    // "false" from a misusing callback turns into an error and doesn't drop the resource from the
    // state.
    if (outcome && d.misuse()) return std::unexpected(Error{*d.misuse() + " (a bug in the provider)"});
    return outcome;
}

// `writeOnlyAllowed`: the client stores nothing of write-only attributes
// (Terraform 1.11 and later); an older one would keep them in its state.
Diagnostics validateConfig(const SchemaMap& schema, const Value& config, bool writeOnlyAllowed = true) {
    // Collects the problems of all attributes in one pass instead of stopping at the first. Within
    // one attribute, a `continue` skips the checks that would make no sense after the problem just
    // found.
    Diagnostics diags;
    // A configuration that is unknown as a whole has no attributes to look at yet.
    if (!config.isKnown()) return diags;
    for (const auto& [name, s] : schema) {
        const Value* v = config.attr(name);
        Value nullV;
        // An attribute missing from the object is handled like one set to null, so the code below
        // needs no pointer checks.
        if (!v) v = &nullV;
        auto path = AttributePath::root(name);
        if (s.writeOnly && !writeOnlyAllowed && !v->isNull()) {
            diags.push_back(writeOnlyNotAllowed(name));
            continue;
        }
        auto configured = [&](const std::string& other) {
            const Value* o = config.attr(other);
            return o && !o->isNull();
        };
        // A set of which exactly one must be given is reported once, at its
        // first attribute; unknown values may still be given later.
        if (!s.exactlyOneOf.empty() && name == s.exactlyOneOf.front()) {
            // Counts the non-null members of the group. With the group a, b and both set, `given`
            // is 2 and a single error is added on `a`; when the loop reaches `b` it is not the
            // front and adds nothing. The front name must itself be in the schema, or the group is
            // never checked.
            int given = 0;
            bool unknown = false;
            std::string list;
            for (const auto& other : s.exactlyOneOf) {
                given += configured(other) ? 1 : 0;
                if (const Value* o = config.attr(other); o && !o->isWhollyKnown()) unknown = true;
                list += (list.empty() ? "" : ",") + other;
            }
            if (given == 0 && !unknown)
                diags.push_back(Diagnostic::error("Invalid combination of arguments",
                                                  "\"" + name + "\": one of `" + list + "` must be specified", path));
            if (given > 1)
                diags.push_back(Diagnostic::error("Invalid combination of arguments",
                                                  "\"" + name + "\": only one of `" + list + "` can be specified, but `" +
                                                      list + "` were specified.",
                                                  path));
        }
        if (v->isNull()) {
            // Only a default function can stand in for a missing required argument here;
            // `defaultValue` isn't consulted. The function runs during validation as well as when
            // defaults are filled in, so it should be cheap and repeatable.
            bool present = false;
            if (s.defaultFunc) {
                auto d = s.defaultFunc();
                if (!d) {
                    diags.push_back(Diagnostic::error("Failed to determine default value", d.error(), path));
                    continue;
                }
                present = d->has_value();
            }
            if (s.required && !present)
                diags.push_back(Diagnostic::error(
                    "Missing required argument",
                    "The argument \"" + name + "\" is required, but no definition was found.", path));
            // An absent attribute is done: conflicts, item counts, the validate callback and the
            // deprecation warning concern configured values only.
            continue;
        }
        // Looks from this attribute's side only. If two attributes name each other and both are
        // set, each reports its own error.
        for (const auto& other : s.conflictsWith)
            if (configured(other))
                diags.push_back(Diagnostic::error("Conflicting configuration arguments",
                                                  "\"" + name + "\": conflicts with " + other, path));
        if (s.computed && !s.optional && !s.required) {
            diags.push_back(Diagnostic::error(
                "Value for unconfigurable attribute",
                "Can't configure a value for \"" + name +
                    "\": its value will be decided automatically based on the result of applying this configuration.",
                path));
            continue;
        }
        // Value checks wait until everything inside is known. A list with one unknown element
        // therefore skips the item limits and the validate callback too, which may rely on never
        // seeing an unknown value.
        if (!v->isWhollyKnown()) continue;
        // The wire carries one number type, so whole numbers are enforced here: 1.5 for an Int is
        // refused and, through the `continue`, never reaches the validate callback.
        if (s.type == ValueType::Int && v->isKnown() && !v->asNumber().isInteger()) {
            diags.push_back(Diagnostic::error(name + ": must be a whole number, got " + v->asNumber().text(), "", path));
            continue;
        }
        // A limit of 0 means no limit. With maxItems 1, two elements give an error, but the
        // validate callback still runs afterwards. Maps are not counted.
        if ((s.type == ValueType::List || s.type == ValueType::Set) && v->isKnown()) {
            auto n = static_cast<int>(v->elements().size());
            if (s.minItems > 0 && n < s.minItems)
                diags.push_back(Diagnostic::error(name + ": attribute supports " + std::to_string(s.minItems) +
                                                      " item minimum, config has " + std::to_string(n) + " declared",
                                                  "", path));
            if (s.maxItems > 0 && n > s.maxItems)
                diags.push_back(Diagnostic::error(name + ": attribute supports " + std::to_string(s.maxItems) +
                                                      " item maximum, config has " + std::to_string(n) + " declared",
                                                  "", path));
        }
        if (s.validate) {
            Validation r = s.validate(*v, name);
            for (auto& w : r.warnings) diags.push_back(Diagnostic::warning(std::move(w), "", path));
            for (auto& e : r.errors) diags.push_back(Diagnostic::error(std::move(e), "", path));
        }
        if (!s.deprecated.empty()) diags.push_back(Diagnostic::warning("Argument is deprecated", s.deprecated, path));
    }
    return diags;
}

// The configuration with every absent attribute given its default.
std::expected<Value, std::string> withDefaults(const SchemaMap& schema, const Type& type, const Value& config) {
    // Only null or missing attributes are filled; an unknown value counts as given and is kept.
    // Those without a default get a null of their own type, so the resulting object has a value
    // for every attribute of the schema.
    std::map<std::string, Value> attrs;
    for (const auto& [name, s] : schema) {
        const Value* v = config.attr(name);
        if (v && !v->isNull()) {
            attrs.emplace(name, *v);
            continue;
        }
        auto d = defaultFor(s);
        if (!d) return std::unexpected(d.error());
        attrs.emplace(name, d->has_value() ? **d : Value::Null(s.valueType()));
    }
    return Value::Object(type, std::move(attrs));
}

// The entries, types and mistakes are set in the constructor and only read afterwards. `meta_` is
// the one member that changes later, which is why it alone has a mutex.
class SdkServer final : public ProviderServer {
public:
    // The entries point into `provider_`'s maps, so they are built from the stored member and not
    // from the moved-from parameter.
    explicit SdkServer(std::shared_ptr<const Provider> provider) : provider_(std::move(provider)) {
        for (const auto& [name, r] : provider_->resources) resources_.emplace(name, makeEntry(name, r, true));
        for (const auto& [name, r] : provider_->dataSources) dataSources_.emplace(name, makeEntry(name, r, false));
        // The provider block isn't a managed resource, so `false` makes write-only attributes in
        // it a mistake.
        for (auto& m : schemaMistakes(provider_->schema, false))
            providerMistakes_.push_back(Diagnostic::error("Invalid provider schema", "The provider schema is refused: " + m +
                                                                                         ". This is always a bug in the provider."));
        std::map<std::string, Type> attrs;
        for (const auto& [name, s] : provider_->schema) attrs.emplace(name, s.valueType());
        // Built from the declared attributes alone: unlike a resource's type, the provider block
        // has no implicit `id`.
        providerType_ = Type::Object(std::move(attrs));
    }

    // Names every type, refused ones included, without diagnostics; the mistakes surface once the
    // schema is fetched or the type is used.
    GetMetadataResponse getMetadata(const GetMetadataRequest&) override {
        GetMetadataResponse resp;
        resp.serverCapabilities = capabilities();
        for (const auto& [name, e] : resources_) resp.resources.push_back(name);
        for (const auto& [name, e] : dataSources_) resp.dataSources.push_back(name);
        return resp;
    }

    // Gathers the mistakes of the provider block and of all types into one response, so a single
    // call shows everything wrong with the schemas. A refused type's wire schema is still sent
    // along with them.
    GetProviderSchemaResponse getProviderSchema(const GetProviderSchemaRequest&) override {
        GetProviderSchemaResponse resp;
        resp.provider = coreProviderSchema(provider_->schema);
        resp.diagnostics = providerMistakes_;
        for (const auto& [name, e] : resources_) {
            resp.resourceSchemas.emplace(name, e.wire);
            append(resp.diagnostics, e.mistakes);
        }
        for (const auto& [name, e] : dataSources_) {
            resp.dataSourceSchemas.emplace(name, e.wire);
            append(resp.diagnostics, e.mistakes);
        }
        resp.serverCapabilities = capabilities();
        return resp;
    }

    ValidateProviderConfigResponse validateProviderConfig(const ValidateProviderConfigRequest& req) override {
        ValidateProviderConfigResponse resp;
        auto config = req.config.decode(providerType_);
        if (!config) {
            resp.diagnostics.push_back(errorDiag("Invalid provider configuration", config.error()));
            return resp;
        }
        resp.diagnostics = validateConfig(provider_->schema, *config);
        return resp;
    }

    ValidateResourceConfigResponse validateResourceConfig(const ValidateResourceConfigRequest& req) override {
        ValidateResourceConfigResponse resp;
        // Only managed resources may have write-only attributes, so only this call passes on
        // whether the client can handle them.
        resp.diagnostics = validate(resources_, req.typeName, req.config, "resource",
                                    req.clientCapabilities.writeOnlyAttributesAllowed);
        return resp;
    }

    ValidateDataResourceConfigResponse validateDataResourceConfig(const ValidateDataResourceConfigRequest& req) override {
        ValidateDataResourceConfigResponse resp;
        // The client's write-only capability isn't needed: a data source with such attributes
        // already fails on its entry's mistakes.
        resp.diagnostics = validate(dataSources_, req.typeName, req.config, "data source");
        return resp;
    }

    UpgradeResourceStateResponse upgradeResourceState(const UpgradeResourceStateRequest& req) override {
        UpgradeResourceStateResponse resp;
        const Entry* e = resource(req.typeName, resp.diagnostics);
        if (!e) return resp;
        // Terraform sends either JSON or the old flat map. With neither there is nothing to
        // upgrade, and the response stays empty without an error.
        if (req.rawState.json.empty()) {
            if (!req.rawState.flatmap.empty())
                resp.diagnostics.push_back(errorDiag(
                    "Unsupported state format",
                    "The state of this " + req.typeName +
                        " was written by a Terraform version before 0.12; refresh it with a newer Terraform first."));
            return resp;
        }
        // There are no version-by-version migrations: the stored JSON is decoded straight against
        // the current type. Ignoring unknown attributes lets a state written before an attribute
        // was removed from the schema still load.
        auto state = values::decodeJson(req.rawState.json, e->type, {.ignoreUnknownAttributes = true});
        if (!state) {
            resp.diagnostics.push_back(errorDiag("Unable to read the stored state of " + req.typeName, state.error()));
            return resp;
        }
        // Write-only attributes are never stored, whatever an older state holds.
        for (const auto& [name, sc] : e->schema)
            if (sc.writeOnly && state->isKnown() && state->attr(name)) state->setAttr(name, Value::Null(sc.valueType()));
        resp.upgradedState = DynamicValue::fromValue(*state, e->type);
        return resp;
    }

    ConfigureProviderResponse configureProvider(const ConfigureProviderRequest& req) override {
        ConfigureProviderResponse resp;
        auto config = req.config.decode(providerType_);
        if (!config) {
            resp.diagnostics.push_back(errorDiag("Invalid provider configuration", config.error()));
            return resp;
        }
        // Without a configure callback nothing is stored, so later callbacks receive an empty
        // Meta.
        if (!provider_->configure) return resp;
        auto planned = withDefaults(provider_->schema, providerType_, *config);
        if (!planned) {
            resp.diagnostics.push_back(errorDiag("Failed to determine default value", planned.error()));
            return resp;
        }
        // The provider block is presented like an object being created: the prior is null and the
        // configuration with its defaults is the planned value.
        ResourceData d(provider_->schema, Value::Null(providerType_), *planned, true);
        ConfigureResult result = provider_->configure(d);
        resp.diagnostics = std::move(result.diagnostics);
        // Data is stored whenever the callback returned some, even beside diagnostics. When it
        // returned none, data from an earlier configure call stays in place.
        if (result.meta) {
            // The new data is built before the lock is taken, which then covers only the pointer
            // swap. Callbacks already running keep the object they got from currentMeta.
            auto meta = std::make_shared<const Meta>(std::move(*result.meta));
            std::lock_guard lock(metaMutex_);
            meta_ = std::move(meta);
        }
        return resp;
    }

    ReadResourceResponse readResource(const ReadResourceRequest& req) override {
        ReadResourceResponse resp;
        // Copied first so that the early returns below hand the resource's notes back unchanged.
        resp.privateData = req.privateData;
        const Entry* e = resource(req.typeName, resp.diagnostics);
        if (!e) return resp;
        // The default answer is the current state, so a failed decode or callback leaves the
        // recorded resource as it was.
        resp.newState = req.currentState;
        auto current = req.currentState.decode(e->type);
        if (!current) {
            resp.diagnostics.push_back(errorDiag("Invalid state of " + req.typeName, current.error()));
            return resp;
        }
        if (current->isNull()) return resp;
        ResourceData d(e->schema, std::move(*current), std::nullopt, false, Value(), notesOf(req.privateData));
        // An empty ID means there is no object to look up; answering null makes Terraform drop it
        // from the state without calling the provider.
        if (d.id().empty()) {
            resp.newState = DynamicValue::null();
            return resp;
        }
        auto meta = currentMeta();
        // Runs before the read so that a vanished object is reported as gone, while a failure to
        // find out is an error that keeps the state. Both callbacks share `d`, so what exists sets
        // is visible to read.
        if (e->resource->exists) {
            auto exists = checked(e->resource->exists(d, *meta), d);
            if (!exists) {
                resp.diagnostics.push_back(errorDiag(exists.error().message));
                return resp;
            }
            if (!*exists) {
                resp.newState = DynamicValue::null();
                return resp;
            }
        }
        if (e->resource->read) {
            auto status = checked(e->resource->read(d, *meta), d);
            if (!status) {
                resp.diagnostics.push_back(errorDiag(status.error().message));
                return resp;
            }
        }
        resp.newState = DynamicValue::fromValue(d.readResult(e->type), e->type);
        // Unless the notes changed, the private data goes back exactly as received, other members
        // included. When they did change it is rebuilt from the notes alone, and removing the last
        // note gives "null".
        if (d.notes() != notesOf(req.privateData)) resp.privateData = withNotes(d.notes(), kNoPrivate);
        return resp;
    }

    PlanResourceChangeResponse planResourceChange(const PlanResourceChangeRequest& req) override {
        PlanResourceChangeResponse resp;
        const Entry* e = resource(req.typeName, resp.diagnostics);
        if (!e) return resp;
        // Tells Terraform Core to tolerate small differences between configuration, plan and
        // result that it would otherwise reject as provider errors.
        resp.legacyTypeSystem = true;
        // A null proposal is a planned destroy, which needs no planning here. An `empty` value
        // carries no encoding at all, so a proper encoded null replaces it.
        if (req.proposedNewState.isNull()) {
            resp.plannedState = req.proposedNewState.empty() ? DynamicValue::null() : req.proposedNewState;
            resp.plannedPrivate = req.priorPrivate;
            return resp;
        }
        auto prior = req.priorState.decode(e->type);
        auto proposed = req.proposedNewState.decode(e->type);
        auto config = req.config.decode(e->type);
        for (const auto* v : {&prior, &proposed, &config}) {
            if (!*v) {
                resp.diagnostics.push_back(errorDiag("Invalid plan request for " + req.typeName, v->error()));
                return resp;
            }
        }
        // A null configuration gets the resource's type before planning. It lives in a named local
        // because `cfg` is a reference to it.
        const Value nullConfig = config->isNull() ? Value::Null(e->type) : Value();
        const Value& cfg = config->isNull() ? nullConfig : *config;
        auto plan = planChange(e->schema, e->type, *prior, *proposed, cfg);
        if (!plan) {
            resp.diagnostics.push_back(errorDiag("Failed to determine default value", plan.error()));
            return resp;
        }
        // Returns the prior state's own bytes instead of encoding it again, so a difference in
        // encoding can't show up as a change.
        if (plan->noChange) {
            resp.plannedState = req.priorState;
            resp.plannedPrivate = req.priorPrivate;
            return resp;
        }
        resp.plannedState = DynamicValue::fromValue(plan->planned, e->type);
        // Carries the prior notes into the plan, because apply reads them from the planned private
        // data and not from the prior.
        resp.plannedPrivate = withNotes(notesOf(req.priorPrivate), kPlannedPrivate);
        for (const auto& name : plan->requiresReplace) resp.requiresReplace.push_back(AttributePath::root(name));
        return resp;
    }

    // The null values decide the operation: a null plan is a destroy, a null prior is a create,
    // and anything else is an update. Terraform carries out a replacement as separate destroy and
    // create calls, so there is no case for it here.
    ApplyResourceChangeResponse applyResourceChange(const ApplyResourceChangeRequest& req) override {
        ApplyResourceChangeResponse resp;
        const Entry* e = resource(req.typeName, resp.diagnostics);
        if (!e) return resp;
        auto prior = req.priorState.decode(e->type);
        auto planned = req.plannedState.decode(e->type);
        auto config = req.config.decode(e->type);
        if (!prior || !planned || !config) {
            resp.diagnostics.push_back(errorDiag("Invalid apply request for " + req.typeName,
                                                 !prior ? prior.error() : !planned ? planned.error() : config.error()));
            // Hands the prior state back, so a request that couldn't be read doesn't erase the
            // recorded resource.
            resp.newState = req.priorState;
            return resp;
        }
        auto meta = currentMeta();
        const Resource& r = *e->resource;

        if (planned->isNull()) {
            resp.newState = DynamicValue::null();
            // `prior` is copied here, not moved, because the next line still asks whether it is
            // null. A resource without an ID or without a delete callback is only removed from the
            // state.
            ResourceData d(e->schema, *prior, std::nullopt, false);
            if (!prior->isNull() && !d.id().empty() && r.del) {
                auto status = checked(r.del(d, *meta), d);
                if (!status) resp.diagnostics.push_back(errorDiag(status.error().message));
            }
            return resp;
        }

        // Must be worked out before `prior` is moved into the ResourceData just below.
        const bool create = prior->isNull();
        // Kept as a separate copy because a failed update must restore the notes as they were
        // before the callback ran.
        const auto notes = notesOf(req.plannedPrivate);
        ResourceData d(e->schema, std::move(*prior), std::move(*planned), create, std::move(*config), notes);
        Status status;
        if (create) {
            // A missing callback is reported like a failed one, so it takes the same paths below.
            status = r.create ? checked(r.create(d, *meta), d) : fail("doesn't support create");
        } else if (!r.update) {
            status = fail("doesn't support update");
        } else {
            status = checked(r.update(d, *meta), d);
        }
        if (!status) {
            resp.diagnostics.push_back(errorDiag(status.error().message));
            // A failed create doesn't return here but goes on to applyResult. What the callback
            // had set before failing is then reported next to the error, so an object that was
            // partly created isn't lost track of.
            if (!create) {
                // A failed update changes nothing that is recorded.
                resp.newState = req.priorState;
                resp.legacyTypeSystem = true;
                // Uses the notes from before the callback, so those written by the failed update
                // are dropped along with its attribute changes.
                resp.privateData = withNotes(notes, kNoPrivate);
                return resp;
            }
        }
        Value result = d.applyResult(e->type);
        resp.newState = DynamicValue::fromValue(result, e->type);
        // A null result means no object is recorded, so there are no notes to keep with it.
        if (!result.isNull()) {
            resp.legacyTypeSystem = true;
            resp.privateData = withNotes(d.notes(), kNoPrivate);
        }
        return resp;
    }

    ImportResourceStateResponse importResourceState(const ImportResourceStateRequest& req) override {
        ImportResourceStateResponse resp;
        const Entry* e = resource(req.typeName, resp.diagnostics);
        if (!e) return resp;
        if (!e->resource->importable) {
            resp.diagnostics.push_back(errorDiag("resource " + req.typeName + " doesn't support import"));
            return resp;
        }
        // Only the ID is known at this point. Terraform follows an import with a read, which fills
        // in the other attributes.
        Value state = Value::Object(e->type, {{"id", Value::String(req.id)}});
        if (e->resource->importState) {
            ResourceData d(e->schema, state, std::nullopt, false);
            auto meta = currentMeta();
            auto status = checked(e->resource->importState(d, *meta), d);
            if (!status) {
                resp.diagnostics.push_back(errorDiag(status.error().message));
                return resp;
            }
            // The callback may have changed the ID or set attributes, so the state is rebuilt from
            // `d`. A null result means the ID was left empty, which refuses the import.
            state = d.readResult(e->type);
            if (state.isNull()) {
                resp.diagnostics.push_back(errorDiag("import of " + req.typeName + " with ID \"" + req.id +
                                                     "\" gave no resource ID"));
                return resp;
            }
        }
        // No private data is passed on, so the read that follows starts without notes.
        resp.importedResources.push_back({req.typeName, DynamicValue::fromValue(state, e->type), {}});
        return resp;
    }

    MoveResourceStateResponse moveResourceState(const MoveResourceStateRequest& req) override {
        MoveResourceStateResponse resp;
        resp.diagnostics.push_back(errorDiag(
            "Move Resource State Not Supported",
            "The \"" + req.targetTypeName + "\" resource type does not support moving resource state across resource types."));
        return resp;
    }

    ReadDataSourceResponse readDataSource(const ReadDataSourceRequest& req) override {
        ReadDataSourceResponse resp;
        const Entry* e = dataSource(req.typeName, resp.diagnostics);
        if (!e) return resp;
        auto config = req.config.decode(e->type);
        if (!config || config->isNull()) {
            resp.diagnostics.push_back(
                errorDiag("Invalid data source configuration for " + req.typeName, config ? "null" : config.error()));
            return resp;
        }
        // Data sources reuse the resource planner to fill in defaults: with a null prior, and the
        // configuration serving also as the proposal, everything is planned as new.
        auto plan = planChange(e->schema, e->type, Value::Null(e->type), *config, *config);
        if (!plan) {
            resp.diagnostics.push_back(errorDiag("Failed to determine default value", plan.error()));
            return resp;
        }
        // Marked as a create, since a data source has no earlier state to compare with.
        ResourceData d(e->schema, Value::Null(e->type), std::move(plan->planned), true);
        auto meta = currentMeta();
        // Without a read callback the planned values themselves become the result.
        if (e->resource->read) {
            auto status = checked(e->resource->read(d, *meta), d);
            if (!status) {
                resp.diagnostics.push_back(errorDiag(status.error().message));
                return resp;
            }
        }
        resp.state = DynamicValue::fromValue(d.applyResult(e->type), e->type);
        return resp;
    }

    GetFunctionsResponse getFunctions(const GetFunctionsRequest&) override { return {}; }

    // Runs on the calling thread without taking `metaMutex_`, so a slow stop callback doesn't
    // block other calls from fetching the provider data.
    StopProviderResponse stopProvider(const StopProviderRequest&) override {
        if (provider_->stop) provider_->stop();
        return {};
    }

private:
    static ServerCapabilities capabilities() {
        ServerCapabilities c;
        // Lets Terraform skip GetProviderSchema when it has the schema cached. That works because
        // the constructor, not that call, prepares the entries.
        c.getProviderSchemaOptional = true;
        return c;
    }

    // The pointer stays valid for the server's lifetime, as the maps don't change after
    // construction.
    static const Entry* find(const std::map<std::string, Entry>& m, const std::string& name) {
        auto it = m.find(name);
        return it == m.end() ? nullptr : &it->second;
    }

    // The entry of a type, or nullptr with the unknown-type diagnostic (or
    // the refused schema's) added.
    const Entry* resource(const std::string& typeName, Diagnostics& diags) const {
        const Entry* e = find(resources_, typeName);
        if (!e) diags.push_back(errorDiag("unknown resource type: " + typeName));
        return usable(e, diags);
    }
    const Entry* dataSource(const std::string& typeName, Diagnostics& diags) const {
        const Entry* e = find(dataSources_, typeName);
        if (!e) diags.push_back(errorDiag("unknown data source type: " + typeName));
        return usable(e, diags);
    }
    // Passes nullptr through, since the caller has already added the unknown-type diagnostic. A
    // null result therefore always comes with a diagnostic, and callers can simply return.
    static const Entry* usable(const Entry* e, Diagnostics& diags) {
        if (!e || e->mistakes.empty()) return e;
        append(diags, e->mistakes);
        return nullptr;
    }

    // Shared by resources and data sources; `kind` only words the unknown-type error. Each failure
    // replaces the whole list, since nothing further can be checked without a usable entry and a
    // decoded value.
    Diagnostics validate(const std::map<std::string, Entry>& m, const std::string& typeName,
                         const DynamicValue& raw, const char* kind, bool writeOnlyAllowed = true) {
        const Entry* e = find(m, typeName);
        if (!e) return {errorDiag(std::string("unknown ") + kind + " type: " + typeName)};
        if (!e->mistakes.empty()) return e->mistakes;
        auto config = raw.decode(e->type);
        if (!config) return {errorDiag("Invalid configuration for " + typeName, config.error())};
        return validateConfig(e->schema, *config, writeOnlyAllowed);
    }

    // Never returns nullptr, so callers may dereference it unchecked. Before configuration it
    // gives an empty Meta, on which a TypedResource's cast fails and yields kNotConfigured.
    // Holding the returned pointer keeps the data alive through a callback even if the provider is
    // configured again meanwhile.
    std::shared_ptr<const Meta> currentMeta() {
        std::lock_guard lock(metaMutex_);
        if (!meta_) return std::make_shared<const Meta>();
        return meta_;
    }

    std::shared_ptr<const Provider> provider_;
    Diagnostics providerMistakes_;
    std::map<std::string, Entry> resources_;
    std::map<std::string, Entry> dataSources_;
    Type providerType_;
    std::mutex metaMutex_;
    // Null until a configure callback has returned provider data; read and replaced only under
    // `metaMutex_`.
    std::shared_ptr<const Meta> meta_;
};

}  // namespace

// Schema mistakes don't make this fail: the server is still created and reports them as
// diagnostics when called.
std::shared_ptr<ProviderServer> newProviderServer(std::shared_ptr<const Provider> provider) {
    return std::make_shared<SdkServer>(std::move(provider));
}

}  // namespace terraform::sdk
