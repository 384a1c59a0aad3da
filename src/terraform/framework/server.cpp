/*
 * Answers the provider protocol's calls by translating them into calls on a Provider and on the
 * resources, data sources and ephemeral resources it makes. The catalogue of types is built once,
 * on the first call that needs it, and read without a lock afterwards. A typed call looks its type
 * up, makes a fresh instance, configures it with the provider's hand-over data, decodes the
 * protocol values, runs the instance and encodes the result. Problems travel back as diagnostics
 * in the response. The hand-over data can change between calls and sits behind a mutex;
 * configureProvider stores it, so instances made earlier receive none.
 */
#include "terraform/framework/server.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <typeinfo>
#include <nlohmann/json.hpp>

#include "terraform/values/codec.h"

namespace terraform::framework {

using namespace protocol;

namespace {
// Turns a mangled type name into its source spelling, for instance `i` into `int`. When demangling
// fails the mangled name itself is returned, so a message still has something to show.
std::string readableName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && demangled ? demangled : type.name();
    // __cxa_demangle allocates its result with malloc, so free has to release it, after the text
    // was copied into `out`. Freeing the null pointer of a failed call does nothing.
    std::free(demangled);
    return out;
}
}  // namespace

std::string heldTypeName(const std::any& data) {
    // type() of an empty any is typeid(void), which would read as `void`, so the empty case gets
    // its own text.
    if (!data.has_value()) return "<nil>";
    return readableName(data.type());
}

void importStatePassthroughId(const std::string& attribute, const ImportStateRequest& req,
                              ImportStateResponse& resp) {
    // The id goes in as a string value, whatever the attribute's kind. Problems that setAttribute
    // reports land in the response's diagnostics, and importResourceState imports nothing when
    // these hold an error.
    resp.state.setAttribute(attribute, Value::String(req.id), resp.diagnostics);
}

namespace {

const char* const kProviderIssue = "This is always an issue in the provider and should be reported to the provider developers.";

// Uses JSON string syntax, so a quote or control character inside the name comes out escaped. The
// replace handler matters because dump would otherwise throw on text that is not valid UTF-8.
std::string quoted(const std::string& s) { return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// One declared resource or data-source type: how to make instances and the
// schema every call of that type works with.
template <class Factory>
struct Declared {
    // Called again by prepare() for each typed call; the instance that declare() made to read the
    // schema is not kept.
    Factory factory;
    // Shared and const, because concurrent calls of the type hand this same schema to their Data
    // objects.
    std::shared_ptr<const Schema> schema;
    // Derived once from `schema`; the type's values are decoded and encoded with it.
    Type type;
    // Protocol form of `schema`, built up front so that getProviderSchema only has to copy it.
    protocol::Schema wire;
    Diagnostics schemaDiagnostics;  // mistakes in the schema; errors stop every call of the type
};

// Converts a protocol value to the given type, or adds an error and returns nullopt. `what`
// appears as given in the summary and in lower case in the detail: "Prior State" there reads
// "prior state". A null object is a successful result, so callers test for it separately.
std::optional<Value> decode(const DynamicValue& dv, const Type& type, const std::string& what, Diagnostics& diags) {
    auto v = dv.decode(type);
    if (!v) {
        std::string lower = what;
        // tolower is undefined for negative arguments other than EOF, hence the detour through
        // unsigned char.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        diags.push_back(Diagnostic::error("Unable to Convert " + what,
                                          "An unexpected error was encountered when converting the " + lower +
                                              " from the protocol type. " + kProviderIssue + "\n\n" + v.error()));
        return std::nullopt;
    }
    return std::move(*v);
}

DynamicValue encode(const Value& v, const Type& type) { return DynamicValue::fromValue(v, type); }

// Reads an attribute and gives a null of the attribute's type when the object has no value for it,
// as with the null prior state of a create. Callers can then test isNull() without looking at the
// object first.
Value attributeOf(const Value& object, const std::string& name, const Type& type) {
    if (const Value* v = object.attr(name)) return *v;
    return Value::Null(type);
}

// Deprecation warnings, values configured for read-only attributes, int64
// range checks and the attribute validators, on the configuration as written.
void validateAttributes(const Schema& schema, const Value& config, Diagnostics& diags) {
    // Attributes are checked independently and findings accumulate, so one call reports the
    // problems of several attributes together.
    for (const auto& [name, a] : schema.attributes) {
        Value v = attributeOf(config, name, a.type());
        auto path = AttributePath::root(name);
        // Terraform itself accepts a configured value for a computed-only
        // attribute and would hand it over as the planned value; refuse it
        // here, where the user sees it against the configuration line.
        if (a.computed && !a.optional && !a.required && !v.isNull()) {
            diags.push_back(Diagnostic::error(
                "Invalid Configuration for Read-Only Attribute",
                "Cannot set a value for " + name +
                    ": the provider has marked this attribute as read-only. Remove the configuration line setting "
                    "the value.\n\nRefer to the provider documentation or contact the provider developers for "
                    "additional information about configurable and read-only attributes that are supported.",
                path));
            // Skips the remaining checks: a read-only attribute gets this one error, with no
            // deprecation warning and no validator run.
            continue;
        }
        if (!a.deprecationMessage.empty() && !v.isNull())
            diags.push_back(Diagnostic::warning("Attribute Deprecated", a.deprecationMessage, path));
        // Only a known value has a number to inspect. 1.5 fails as not an integer, while
        // 9223372036854775808, one above the largest signed 64-bit value, is an integer without a
        // toInt64 result and gets the second message.
        if (a.kind == Kind::Int64 && v.isKnown()) {
            const auto& n = v.asNumber();
            if (!n.isInteger())
                diags.push_back(conversionError(path, "Value " + n.text() + " is not an integer."));
            else if (!n.toInt64())
                diags.push_back(conversionError(path, "Value " + n.text() + " cannot be represented as a 64-bit integer."));
        }
        // Validators run even when the range check above failed, so one written for an Int64
        // attribute cannot assume a value that fits 64 bits.
        for (const auto& validator : a.validators)
            if (validator.validate) validator.validate(path, v, diags);
    }
}

// Orders the paths by their text and drops repeats, which arise when several modifiers of one
// attribute ask for replacement. The sort has to come first because std::unique only removes
// neighbours: b, a, b becomes a, b, b and then a, b.
void sortRequiresReplace(std::vector<AttributePath>& paths) {
    std::stable_sort(paths.begin(), paths.end(),
                     [](const AttributePath& a, const AttributePath& b) { return a.toString() < b.toString(); });
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// Adapts one Provider to the protocol. A resource, data source or ephemeral resource instance
// lives for a single call, so nothing it stores in itself reaches the next one; lasting data has
// to go through the provider's hand-over, the state or the private data.
class FrameworkServer final : public ProviderServer {
public:
    explicit FrameworkServer(std::shared_ptr<Provider> provider) : provider_(std::move(provider)) {}

    GetMetadataResponse getMetadata(const GetMetadataRequest&) override {
        catalogue();
        GetMetadataResponse out;
        out.serverCapabilities = capabilities();
        // Holds the mistakes of the provider's own schema as well as those found while declaring
        // its types, since catalogue() merges both.
        out.diagnostics = catalogueDiagnostics_;
        // The maps are ordered by name, so the lists come out sorted. Types that declare()
        // rejected are absent.
        for (const auto& [name, r] : resources_) out.resources.push_back(name);
        for (const auto& [name, d] : dataSources_) out.dataSources.push_back(name);
        for (const auto& [name, e] : ephemeralResources_) out.ephemeralResources.push_back(name);
        return out;
    }

    GetProviderSchemaResponse getProviderSchema(const GetProviderSchemaRequest&) override {
        catalogue();
        GetProviderSchemaResponse out;
        out.provider = providerWire_;
        for (const auto& [name, r] : resources_) out.resourceSchemas.emplace(name, r.wire);
        for (const auto& [name, d] : dataSources_) out.dataSourceSchemas.emplace(name, d.wire);
        for (const auto& [name, e] : ephemeralResources_) out.ephemeralResourceSchemas.emplace(name, e.wire);
        out.diagnostics = catalogueDiagnostics_;
        out.serverCapabilities = capabilities();
        return out;
    }

    // Validators see the configuration only; values the provider falls back
    // to (environment variables) are not part of it and are never validated.
    ValidateProviderConfigResponse validateProviderConfig(const ValidateProviderConfigRequest& req) override {
        catalogue();
        ValidateProviderConfigResponse out;
        // Only mistakes in the provider's own schema stop this call; those in a resource's schema
        // are left to the calls of that type.
        append(out.diagnostics, providerSchemaDiagnostics_);
        if (hasError(out.diagnostics)) return out;
        auto config = decode(req.config, providerType_, "Configuration", out.diagnostics);
        if (!config) return out;
        // The provider's own check runs first, and the attribute checks follow even if it reported
        // errors, so the user gets both sets at once.
        provider_->validateConfig(ValidateProviderRequest{Data(providerSchema_, *config)}, out.diagnostics);
        validateAttributes(*providerSchema_, *config, out.diagnostics);
        return out;
    }

    ConfigureProviderResponse configureProvider(const ConfigureProviderRequest& req) override {
        catalogue();
        ConfigureProviderResponse out;
        append(out.diagnostics, providerSchemaDiagnostics_);
        if (hasError(out.diagnostics)) return out;
        // A configuration that cannot be decoded is reported, and the provider
        // still configures itself (from its fallbacks) with a null object.
        Value config = decode(req.config, providerType_, "Configuration", out.diagnostics)
                           .value_or(Value::Null(providerType_));
        ProviderConfigureRequest creq{req.terraformVersion, Data(providerSchema_, std::move(config))};
        ProviderConfigureResponse cresp;
        provider_->configure(creq, cresp);
        append(out.diagnostics, cresp.diagnostics);
        // Kept even when the diagnostics hold errors: Terraform stops the run
        // anyway, and later calls of this process see what was built.
        std::lock_guard lock(dataMutex_);
        // The lock is taken after provider_->configure() has returned, so that call does not run
        // under it. A repeated ConfigureProvider replaces the earlier data, including with empty
        // values where the provider set none.
        resourceData_ = std::move(cresp.resourceData);
        dataSourceData_ = std::move(cresp.dataSourceData);
        ephemeralResourceData_ = std::move(cresp.ephemeralResourceData);
        return out;
    }

    ValidateResourceConfigResponse validateResourceConfig(const ValidateResourceConfigRequest& req) override {
        ValidateResourceConfigResponse out;
        auto r = prepareResource(req.typeName, out.diagnostics);
        if (!r) return out;
        auto config = decode(req.config, r->type->type, "Configuration", out.diagnostics);
        if (!config) return out;
        // A client that does not announce support for write-only attributes may not configure one.
        // An unknown value counts as set, since only null passes. The first such attribute ends
        // the call before the resource's own validation runs.
        if (!req.clientCapabilities.writeOnlyAttributesAllowed)
            for (const auto& [name, a] : r->type->schema->attributes)
                if (a.writeOnly && !attributeOf(*config, name, a.type()).isNull()) {
                    out.diagnostics.push_back(writeOnlyNotAllowed(name));
                    return out;
                }
        r->instance->validateConfig(ValidateResourceRequest{Data(r->type->schema, *config)}, out.diagnostics);
        validateAttributes(*r->type->schema, *config, out.diagnostics);
        return out;
    }

    // Builds the plan in stages: static defaults, unknowns for computed attributes, the
    // attributes' plan modifiers, then the resource's modifyPlan. Each stage works on the result
    // of the one before. Write-only values are nulled only when the plan is encoded, so the
    // earlier stages can still see them.
    PlanResourceChangeResponse planResourceChange(const PlanResourceChangeRequest& req) override {
        PlanResourceChangeResponse out;
        auto r = prepareResource(req.typeName, out.diagnostics);
        if (!r) return out;
        const Schema& schema = *r->type->schema;
        const Type& type = r->type->type;
        auto prior = decode(req.priorState, type, "Prior State", out.diagnostics);
        auto proposed = decode(req.proposedNewState, type, "Proposed New State", out.diagnostics);
        auto config = decode(req.config, type, "Configuration", out.diagnostics);
        // Tested after all three conversions, so one response can report each one that failed.
        if (!prior || !proposed || !config) return out;

        Value planned = *proposed;
        // The prior private data is the starting point, so the early return after a modifier error
        // carries it too. Only modifyPlan can change it.
        out.plannedPrivate = req.priorPrivate;
        std::vector<AttributePath> replace;

        // Defaults must go in before the comparison with the prior state. If the configuration
        // omits an attribute with default 5 and the state holds 5, the filled plan can equal the
        // prior state and computed attributes keep their values. With the default raised to 6 the
        // two differ, and computed attributes that have neither a default nor a configured value
        // turn unknown.
        if (planned.isKnown()) {
            // Static defaults fill attributes the configuration leaves null.
            for (const auto& [name, a] : schema.attributes)
                if (a.defaultValue && attributeOf(*config, name, a.type()).isNull())
                    planned.setAttr(name, *a.defaultValue);

            // A change is coming: computed attributes the configuration leaves
            // to the provider become unknown. An unchanged plan stays a no-op.
            if (planned != *prior)
                for (const auto& [name, a] : schema.attributes)
                    if (a.computed && !a.defaultValue && attributeOf(*config, name, a.type()).isNull())
                        planned.setAttr(name, Value::Unknown(a.type()));

            // Modifiers come after the marking above because some, like useStateForUnknown, act on
            // an unknown plan. When an update changes `name`, a computed `id` absent from the
            // configuration arrives here as unknown, and that modifier can put the prior id back.
            for (const auto& [name, a] : schema.attributes) {
                if (a.planModifiers.empty()) continue;
                auto path = AttributePath::root(name);
                Type at = a.type();
                Value configValue = attributeOf(*config, name, at);
                Value stateValue = attributeOf(*prior, name, at);
                for (const auto& m : a.planModifiers) {
                    if (!m.modify) continue;
                    // Read again on each pass, so a modifier starts from what the previous one
                    // planned, while the configuration and state values stay fixed.
                    Value planValue = attributeOf(planned, name, at);
                    PlanModifierResponse mresp{planValue, false, {}};
                    // Attributes are visited in name order. The whole plan passed here therefore
                    // holds the modified values of earlier names and the still unmodified ones of
                    // later names.
                    m.modify(PlanModifierRequest{path, configValue, stateValue, planValue, *config, *prior, planned},
                             mresp);
                    append(out.diagnostics, mresp.diagnostics);
                    // Each modifier gets a fresh response, so a request for replacement is
                    // recorded at once and a later modifier cannot withdraw it.
                    if (mresp.requiresReplace) replace.push_back(path);
                    // The value has to fit the attribute's type. A dynamically typed one is
                    // refused as well unless it is null, because a null can be given the right
                    // type below.
                    if (!values::conforms(mresp.planValue, at) ||
                        (mresp.planValue.type().kind() == Type::Kind::Dynamic && !mresp.planValue.isNull())) {
                        out.diagnostics.push_back(Diagnostic::error(
                            "Invalid Plan Modification",
                            "A plan modifier of attribute " + quoted(name) + " planned a value of type " +
                                mresp.planValue.type().friendlyName() + " for an attribute of type " +
                                at.friendlyName() + ". " + kProviderIssue,
                            path));
                        // The rejected value is dropped and the next modifier works on the plan as
                        // it was. The error ends the call once the loop is done.
                        continue;
                    }
                    // Rebuilding null and unknown gives them the attribute's declared type in
                    // place of the type the modifier's value carried.
                    Value next = mresp.planValue.isNull()      ? Value::Null(at)
                                 : mresp.planValue.isUnknown() ? Value::Unknown(at)
                                                               : mresp.planValue;
                    planned.setAttr(name, std::move(next));
                }
            }
            // An error from a modifier keeps the resource's modifyPlan from running, but the plan
            // built so far is still sent back.
            if (hasError(out.diagnostics)) {
                out.plannedState = encode(schema.withoutWriteOnly(planned), type);
                return out;
            }
        }

        // Reached for creates, where the prior state is null, and for destroys, where the proposed
        // state is null, so a resource's modifyPlan has to allow for both.
        ModifyPlanRequest mreq{Data(r->type->schema, *config), Data(r->type->schema, *prior),
                               Data(r->type->schema, planned)};
        // The response starts with the current plan, the paths gathered from the modifiers and the
        // prior private data, so a modifyPlan that does nothing keeps them. It can also add to the
        // paths, which is why sorting waits until afterwards.
        ModifyPlanResponse mresp{mreq.plan, std::move(replace), out.plannedPrivate, {}};
        r->instance->modifyPlan(mreq, mresp);
        append(out.diagnostics, mresp.diagnostics);
        planned = mresp.plan.raw();
        out.plannedPrivate = std::move(mresp.privateData);
        out.requiresReplace = std::move(mresp.requiresReplace);
        sortRequiresReplace(out.requiresReplace);

        // Tests the proposal because `planned` now holds what modifyPlan returned. A destroy has
        // to stay null.
        if (proposed->isNull() && !planned.isNull()) {
            out.diagnostics.push_back(Diagnostic::error(
                "Unexpected Planned Resource State on Destroy",
                std::string("The Terraform Provider unexpectedly returned resource state data when the resource was "
                            "planned for destruction. ") +
                    kProviderIssue +
                    "\n\nEnsure all resource plan modifiers do not attempt to change resource plan data from being "
                    "a null value if the request plan is a null value."));
        }
        out.plannedState = encode(schema.withoutWriteOnly(planned), type);
        return out;
    }

    // The null states pick the operation: a null prior state means create, a null planned state
    // means delete, and two objects mean update. Terraform carries out a replacement as separate
    // delete and create calls, so no branch handles it here.
    ApplyResourceChangeResponse applyResourceChange(const ApplyResourceChangeRequest& req) override {
        ApplyResourceChangeResponse out;
        auto r = prepareResource(req.typeName, out.diagnostics);
        if (!r) return out;
        const auto& schema = r->type->schema;
        const Type& type = r->type->type;
        auto prior = decode(req.priorState, type, "Prior State", out.diagnostics);
        auto planned = decode(req.plannedState, type, "Planned State", out.diagnostics);
        auto config = decode(req.config, type, "Configuration", out.diagnostics);
        if (!prior || !planned || !config) return out;

        if (prior->isNull()) {
            CreateRequest creq{Data(schema, *config), Data(schema, *planned), req.plannedPrivate};
            // Starts as null, so a create that fails before setting a state leaves nothing
            // tracked. One that sets a partial state and then fails has that state returned next
            // to its error.
            CreateResponse cresp{Data(schema, Value::Null(type)), req.plannedPrivate, {}};
            r->instance->create(creq, cresp);
            out.diagnostics = std::move(cresp.diagnostics);
            // A null state is wrong only after success; a failed create may well have nothing to
            // record.
            if (!hasError(out.diagnostics) && cresp.state.isNull())
                out.diagnostics.push_back(Diagnostic::error(
                    "Missing Resource State After Create",
                    std::string("The Terraform Provider unexpectedly returned no resource state after having no "
                                "errors in the resource creation. ") +
                        kProviderIssue +
                        "\n\nThe resource may have been successfully created, but Terraform is not tracking it. "
                        "Applying the configuration again with no other action may result in duplicate resource "
                        "errors."));
            // Write-only values are nulled on the way out, so a resource that copies its plan or
            // configuration into the state does not get them stored.
            out.newState = encode(schema->withoutWriteOnly(cresp.state.raw()), type);
            out.privateData = std::move(cresp.privateData);
            return out;
        }

        if (planned->isNull()) {
            DeleteRequest dreq{Data(schema, *prior), req.plannedPrivate};
            // Starting from the prior state keeps the object tracked when remove() fails. On
            // success the state is cleared below, so remove() need not do it.
            DeleteResponse dresp{Data(schema, *prior), {}};
            r->instance->remove(dreq, dresp);
            out.diagnostics = std::move(dresp.diagnostics);
            if (!hasError(out.diagnostics)) {
                dresp.state.removeResource();
            } else {
                out.privateData = req.plannedPrivate;  // the object stays, and so does its private data
            }
            out.newState = encode(dresp.state.raw(), type);
            return out;
        }

        UpdateRequest ureq{Data(schema, *config), Data(schema, *planned), Data(schema, *prior), req.plannedPrivate};
        // Starts from the prior state and not from the plan: if update() fails before setting a
        // state, the old values stay recorded. New values are recorded only once update() sets
        // them.
        UpdateResponse uresp{Data(schema, *prior), req.plannedPrivate, {}};
        r->instance->update(ureq, uresp);
        out.diagnostics = std::move(uresp.diagnostics);
        if (!hasError(out.diagnostics) && uresp.state.isNull())
            out.diagnostics.push_back(Diagnostic::error(
                "Missing Resource State After Update",
                std::string("The Terraform Provider unexpectedly returned no resource state after having no errors "
                            "in the resource update. ") +
                    kProviderIssue));
        out.newState = encode(schema->withoutWriteOnly(uresp.state.raw()), type);
        out.privateData = std::move(uresp.privateData);
        return out;
    }

    ReadResourceResponse readResource(const ReadResourceRequest& req) override {
        ReadResourceResponse out;
        // Set before anything can fail, so an early return still hands the caller's private data
        // back.
        out.privateData = req.privateData;
        auto r = prepareResource(req.typeName, out.diagnostics);
        if (!r) return out;
        const Type& type = r->type->type;
        auto current = decode(req.currentState, type, "Current State", out.diagnostics);
        if (!current) return out;
        // There is no object to refresh, so the null goes back without a call to read().
        if (current->isNull()) {
            out.newState = encode(*current, type);
            return out;
        }
        ReadRequest rreq{Data(r->type->schema, *current), req.privateData};
        // A read() that leaves the state alone reports no change. A null state is accepted without
        // an error, unlike after create and update, which is how a resource reports that its
        // object is gone.
        ReadResponse rresp{Data(r->type->schema, *current), req.privateData, {}};
        r->instance->read(rreq, rresp);
        out.diagnostics = std::move(rresp.diagnostics);
        out.newState = encode(r->type->schema->withoutWriteOnly(rresp.state.raw()), type);
        out.privateData = std::move(rresp.privateData);
        return out;
    }

    ImportResourceStateResponse importResourceState(const ImportResourceStateRequest& req) override {
        ImportResourceStateResponse out;
        auto r = prepareResource(req.typeName, out.diagnostics);
        if (!r) return out;
        // Import is an optional interface: a resource supports it by also deriving from
        // ResourceWithImportState, and the cast yields null for those that do not.
        auto* importer = dynamic_cast<ResourceWithImportState*>(r->instance.get());
        if (!importer) {
            out.diagnostics.push_back(Diagnostic::error(
                "Resource Import Not Implemented",
                "This resource does not support import. Please contact the provider developer for additional "
                "information."));
            return out;
        }
        const Type& type = r->type->type;
        // An object with no attributes given instead of a null, for the importer to fill in. The
        // same value is the yardstick below for noticing an importer that succeeded without
        // setting anything.
        Value empty = Value::Object(type, {});
        ImportStateResponse iresp{Data(r->type->schema, empty), {}, {}};
        importer->importState(ImportStateRequest{req.id}, iresp);
        out.diagnostics = std::move(iresp.diagnostics);
        if (hasError(out.diagnostics)) return out;
        if (iresp.state.raw() == empty) {
            out.diagnostics.push_back(Diagnostic::error(
                "Missing Resource Import State",
                "An unexpected error was encountered when importing the resource. This is always a problem with "
                "the provider. Please give the following information to the provider developer:\n\nThe resource "
                "did not return an import state."));
            return out;
        }
        // An imported state may hold little more than the id, since Terraform follows an import
        // with a read that fills in the rest.
        out.importedResources.push_back(ImportedResource{req.typeName, encode(r->type->schema->withoutWriteOnly(iresp.state.raw()), type), iresp.privateData});
        return out;
    }

    UpgradeResourceStateResponse upgradeResourceState(const UpgradeResourceStateRequest& req) override {
        UpgradeResourceStateResponse out;
        auto r = prepareResource(req.typeName, out.diagnostics);
        if (!r) return out;
        const Type& type = r->type->type;
        // With no saved state in either form the answer is an empty response and no error.
        if (req.rawState.json.empty() && req.rawState.flatmap.empty()) return out;
        // Only a state saved under the current schema version is accepted. Once Schema::version
        // goes from 0 to 1, a state saved as version 0 ends here, so raising the number has
        // consequences for existing states.
        if (req.version != r->type->schema->version) {
            out.diagnostics.push_back(Diagnostic::error(
                "Unable to Upgrade Resource State",
                "This resource was implemented without state upgraders, however Terraform was expecting an "
                "implementation for version " +
                    std::to_string(req.version) + " upgrade.\n\n" + kProviderIssue));
            return out;
        }
        // A state that comes only as a flatmap becomes an error value and shares the report below.
        // Unknown attributes are ignored, so a saved state that still holds an attribute since
        // dropped from the schema remains readable.
        std::expected<Value, std::string> state =
            req.rawState.json.empty()
                ? std::unexpected(std::string("flatmap states cannot be read, only states written by Terraform 0.12 "
                                              "and higher can be read"))
                : values::decodeJson(req.rawState.json, type, values::JsonDecodeOptions{.ignoreUnknownAttributes = true});
        if (!state) {
            out.diagnostics.push_back(Diagnostic::error(
                "Unable to Read Previously Saved State for UpgradeResourceState",
                "There was an error reading the saved resource state using the current resource schema.\n\nIf this "
                "resource state was last refreshed with Terraform CLI 0.11 and earlier, it must be refreshed or "
                "applied with an older provider version first. If you manually modified the resource state, you will "
                "need to manually modify it to match the current resource schema. Otherwise, please report this to "
                "the provider developer:\n\n" +
                    state.error()));
            return out;
        }
        out.upgradedState = encode(r->type->schema->withoutWriteOnly(*state), type);
        return out;
    }

    MoveResourceStateResponse moveResourceState(const MoveResourceStateRequest& req) override {
        MoveResourceStateResponse out;
        auto r = prepareResource(req.targetTypeName, out.diagnostics);
        if (!r) return out;
        // Every move is refused, but only after prepareResource, so an undeclared target type is
        // reported as such instead.
        out.diagnostics.push_back(Diagnostic::error(
            "Unable to Move Resource State",
            std::string("The target resource implementation does not support moving resource state from another "
                        "resource type. ") +
                kProviderIssue));
        return out;
    }

    ValidateDataResourceConfigResponse validateDataResourceConfig(const ValidateDataResourceConfigRequest& req) override {
        ValidateDataResourceConfigResponse out;
        auto d = prepareDataSource(req.typeName, out.diagnostics);
        if (!d) return out;
        auto config = decode(req.config, d->type->type, "Configuration", out.diagnostics);
        if (!config) return out;
        d->instance->validateConfig(ValidateDataSourceRequest{Data(d->type->schema, *config)}, out.diagnostics);
        validateAttributes(*d->type->schema, *config, out.diagnostics);
        return out;
    }

    ReadDataSourceResponse readDataSource(const ReadDataSourceRequest& req) override {
        ReadDataSourceResponse out;
        auto d = prepareDataSource(req.typeName, out.diagnostics);
        if (!d) return out;
        const Type& type = d->type->type;
        auto config = decode(req.config, type, "Configuration", out.diagnostics);
        if (!config) return out;
        // The result starts as the configuration, so read() only has to add the values it
        // computes.
        DataSourceReadResponse rresp{Data(d->type->schema, *config), {}};
        d->instance->read(DataSourceReadRequest{Data(d->type->schema, *config)}, rresp);
        out.diagnostics = std::move(rresp.diagnostics);
        // Needs no withoutWriteOnly: a write-only attribute is a schema error outside managed
        // resources, and prepare() stops on those.
        out.state = encode(rresp.state.raw(), type);
        return out;
    }

    ValidateEphemeralResourceConfigResponse validateEphemeralResourceConfig(
        const ValidateEphemeralResourceConfigRequest& req) override {
        ValidateEphemeralResourceConfigResponse out;
        auto e = prepareEphemeral(req.typeName, out.diagnostics);
        if (!e) return out;
        auto config = decode(req.config, e->type->type, "Configuration", out.diagnostics);
        if (!config) return out;
        e->instance->validateConfig(ValidateResourceRequest{Data(e->type->schema, *config)}, out.diagnostics);
        validateAttributes(*e->type->schema, *config, out.diagnostics);
        return out;
    }

    OpenEphemeralResourceResponse openEphemeralResource(const OpenEphemeralResourceRequest& req) override {
        OpenEphemeralResourceResponse out;
        auto e = prepareEphemeral(req.typeName, out.diagnostics);
        if (!e) return out;
        const Type& type = e->type->type;
        auto config = decode(req.config, type, "Configuration", out.diagnostics);
        if (!config) return out;
        // The result starts as the configuration, while the renewal time and private data start
        // unset. Without a renewal time Terraform does not schedule a renewal.
        OpenResponse oresp{Data(e->type->schema, *config), std::nullopt, std::nullopt, {}};
        e->instance->open(OpenRequest{Data(e->type->schema, *config)}, oresp);
        out.diagnostics = std::move(oresp.diagnostics);
        // Unlike a failed create, a failed open returns nothing but its diagnostics, even if
        // open() had already filled in a result.
        if (hasError(out.diagnostics)) return out;
        out.result = encode(oresp.result.raw(), type);
        out.renewAt = oresp.renewAt;
        out.privateData = std::move(oresp.privateData);
        return out;
    }

    RenewEphemeralResourceResponse renewEphemeralResource(const RenewEphemeralResourceRequest& req) override {
        RenewEphemeralResourceResponse out;
        auto e = prepareEphemeral(req.typeName, out.diagnostics);
        if (!e) return out;
        // The private data carries over unless renew() replaces it, but the renewal time starts
        // unset, so renew() has to set it again whenever a further renewal is wanted.
        RenewResponse rresp{std::nullopt, req.privateData, {}};
        // This is not the instance that ran open(). What renew() and close() need to know about
        // the opened object has to come from the private data.
        e->instance->renew(RenewRequest{req.privateData}, rresp);
        out.diagnostics = std::move(rresp.diagnostics);
        out.renewAt = rresp.renewAt;
        out.privateData = std::move(rresp.privateData);
        return out;
    }

    CloseEphemeralResourceResponse closeEphemeralResource(const CloseEphemeralResourceRequest& req) override {
        CloseEphemeralResourceResponse out;
        auto e = prepareEphemeral(req.typeName, out.diagnostics);
        if (!e) return out;
        CloseResponse cresp;
        e->instance->close(CloseRequest{req.privateData}, cresp);
        out.diagnostics = std::move(cresp.diagnostics);
        return out;
    }

    // No provider functions are offered, so the response is empty.
    GetFunctionsResponse getFunctions(const GetFunctionsRequest&) override { return {}; }
    StopProviderResponse stopProvider(const StopProviderRequest&) override {
        // Goes straight to the provider without building the catalogue. Terraform sends this to
        // interrupt work, so it can arrive while other calls are still running.
        provider_->stop();
        return {};
    }

private:
    // Shared by getMetadata and getProviderSchema, so both announce the same capabilities.
    static ServerCapabilities capabilities() { return ServerCapabilities{true, true, true}; }

    template <class Instance, class Factory>
    struct Prepared {
        // Points into a catalogue map without owning the entry. It stays valid because entries are
        // neither moved nor erased once catalogue() has filled the maps.
        const Declared<Factory>* type;
        std::unique_ptr<Instance> instance;
    };

    // Reads the provider's type name, schema and catalogue once per process.
    void catalogue() {
        // Concurrent first calls wait here until the catalogue is complete, which is what lets
        // later reads do without a lock.
        std::call_once(catalogued_, [this] {
            // Has to be read before the declare() calls, which pass it to each instance's
            // typeName().
            providerTypeName_ = provider_->typeName();
            providerSchema_ = std::make_shared<const Schema>(provider_->schema());
            providerType_ = providerSchema_->type();
            providerWire_ = providerSchema_->toProtocol();
            // The provider's schema is not that of a managed resource, so false makes a write-only
            // attribute in it an error.
            providerSchemaDiagnostics_ = providerSchema_->validateImplementation(false);
            append(catalogueDiagnostics_, providerSchemaDiagnostics_);
            declare(provider_->resources(), resources_, "Resource", "resource", true);
            declare(provider_->dataSources(), dataSources_, "Data Source", "data source", false);
            declare(provider_->ephemeralResources(), ephemeralResources_, "Ephemeral Resource", "ephemeral resource",
                    false);
        });
    }

    // Fills one catalogue map from the provider's factories. A factory that fails a check is
    // reported and skipped, which leaves the other types usable. `managed` goes to the schema
    // checks, where it decides whether write-only attributes are allowed.
    template <class Factory>
    void declare(const std::vector<Factory>& factories, std::map<std::string, Declared<Factory>>& into,
                 const std::string& title, const std::string& noun, bool managed) {
        for (const auto& factory : factories) {
            // An empty factory is not called and gets the same error as one that returns null.
            auto instance = factory ? factory() : nullptr;
            if (!instance) {
                catalogueDiagnostics_.push_back(Diagnostic::error(
                    title + " Factory Returned Nothing",
                    "A " + noun + " factory of the provider returned no " + noun + ". " + kProviderIssue));
                continue;
            }
            // This instance only supplies its name and schema and is not configured, so typeName()
            // and schema() must work without the provider's hand-over data.
            std::string name = instance->typeName(providerTypeName_);
            if (name.empty()) {
                catalogueDiagnostics_.push_back(Diagnostic::error(
                    title + " Type Name Missing",
                    "The " + readableName(typeid(*instance)) + " " + noun +
                        " returned an empty type name. " + kProviderIssue));
                continue;
            }
            // The first declaration of a name wins; later ones are reported and dropped.
            if (into.count(name)) {
                catalogueDiagnostics_.push_back(Diagnostic::error(
                    "Duplicate " + title + " Type Defined",
                    "The " + name + " " + noun + " type name was returned for multiple " + noun + "s. " + title +
                        " type names must be unique. " + kProviderIssue));
                continue;
            }
            Declared<Factory> d;
            d.factory = factory;
            d.schema = std::make_shared<const Schema>(instance->schema());
            d.type = d.schema->type();
            d.wire = d.schema->toProtocol();
            d.schemaDiagnostics = d.schema->validateImplementation(managed);
            append(catalogueDiagnostics_, d.schemaDiagnostics);
            // A type with schema errors is added all the same. It is therefore listed with its
            // schema, and a call that uses it gets the specific errors from prepare() instead of
            // "not found".
            into.emplace(std::move(name), std::move(d));
        }
    }

    // The provider's hand-over of one kind (absent until ConfigureProvider ran).
    std::any handOver(const std::any FrameworkServer::*data) {
        // The any is copied under the lock, so a concurrent configureProvider cannot change it
        // midway. If it holds a shared_ptr, the copies still lead every instance to the same
        // object.
        std::lock_guard lock(dataMutex_);
        return this->*data;
    }

    // Looks the type up, makes a fresh instance and configures it with the
    // provider's hand-over for its kind. `title` and `noun` name the kind in
    // messages ("Data Source", "data source").
    template <class Instance, class Factory, class ConfigureRequest>
    std::optional<Prepared<Instance, Factory>> prepare(const std::map<std::string, Declared<Factory>>& types,
                                                       const std::string& typeName, const std::string& title,
                                                       const std::string& noun, const std::any FrameworkServer::*data,
                                                       Diagnostics& diags) {
        catalogue();
        auto it = types.find(typeName);
        if (it == types.end()) {
            diags.push_back(Diagnostic::error(title + " Type Not Found", "No " + noun + " type named " +
                                                                             quoted(typeName) +
                                                                             " was found in the provider."));
            return std::nullopt;
        }
        // Schema warnings are passed on with each call of the type; only errors stop it. The test
        // covers the whole of `diags`, so callers have to pass a list without earlier errors.
        append(diags, it->second.schemaDiagnostics);
        if (hasError(diags)) return std::nullopt;
        auto instance = it->second.factory();
        if (!instance) {
            diags.push_back(Diagnostic::error(title + " Factory Returned Nothing",
                                              "The factory of " + typeName + " returned no " + noun + ". " +
                                                  kProviderIssue));
            return std::nullopt;
        }
        // Runs for validation calls too, which Terraform can make before ConfigureProvider. The
        // hand-over is then an empty any, and configure() has to accept that.
        instance->configure(ConfigureRequest{handOver(data)}, diags);
        if (hasError(diags)) return std::nullopt;
        return Prepared<Instance, Factory>{&it->second, std::move(instance)};
    }

    std::optional<Prepared<Resource, ResourceFactory>> prepareResource(const std::string& typeName, Diagnostics& diags) {
        // The map, the request type and the hand-over member must belong to the same kind; these
        // three wrappers are where they are paired.
        return prepare<Resource, ResourceFactory, ResourceConfigureRequest>(resources_, typeName, "Resource",
                                                                            "resource", &FrameworkServer::resourceData_,
                                                                            diags);
    }
    std::optional<Prepared<DataSource, DataSourceFactory>> prepareDataSource(const std::string& typeName,
                                                                             Diagnostics& diags) {
        return prepare<DataSource, DataSourceFactory, DataSourceConfigureRequest>(
            dataSources_, typeName, "Data Source", "data source", &FrameworkServer::dataSourceData_, diags);
    }
    std::optional<Prepared<EphemeralResource, EphemeralResourceFactory>> prepareEphemeral(const std::string& typeName,
                                                                                          Diagnostics& diags) {
        // Ephemeral resources are configured with the same request type as managed ones, but from
        // their own hand-over data.
        return prepare<EphemeralResource, EphemeralResourceFactory, ResourceConfigureRequest>(
            ephemeralResources_, typeName, "Ephemeral Resource", "ephemeral resource",
            &FrameworkServer::ephemeralResourceData_, diags);
    }

    // The server takes no lock of its own around calls to the provider.
    std::shared_ptr<Provider> provider_;

    std::once_flag catalogued_;
    // Written once inside catalogue(), read-only afterwards.
    std::string providerTypeName_;
    std::shared_ptr<const Schema> providerSchema_;
    Type providerType_;
    protocol::Schema providerWire_;
    Diagnostics providerSchemaDiagnostics_;
    // Sent with the metadata and schema responses. Typed calls use the diagnostics of their own
    // type instead, so one faulty type does not block the others.
    Diagnostics catalogueDiagnostics_;
    std::map<std::string, Declared<ResourceFactory>> resources_;
    std::map<std::string, Declared<DataSourceFactory>> dataSources_;
    std::map<std::string, Declared<EphemeralResourceFactory>> ephemeralResources_;

    // Guards the three hand-over values below, which configureProvider may replace while other
    // calls read them through handOver().
    std::mutex dataMutex_;
    std::any resourceData_;
    std::any dataSourceData_;
    std::any ephemeralResourceData_;
};

}  // namespace

// Does not call the provider yet. Its schema and types are read on the first call that needs them,
// so mistakes in them surface as diagnostics there and not here.
std::shared_ptr<ProviderServer> newProviderServer(std::shared_ptr<Provider> provider) {
    return std::make_shared<FrameworkServer>(std::move(provider));
}

}  // namespace terraform::framework
