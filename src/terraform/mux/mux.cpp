/*
 * Presents several provider servers to Terraform as a single one. Calls that concern the provider
 * as a whole are fanned out to the servers in list order and their diagnostics merged, while calls
 * that name a resource, data source or ephemeral resource type go to the server that owns the
 * type. Ownership comes from discover(), which fetches the servers' schemas on first need, merges
 * them into one union and fills the routing tables; the owner lookups run it before they search.
 * When two servers declare the same type, the earlier one keeps it and the clash becomes an error
 * diagnostic. The schema comparison in the first half serves discover(), which demands identical
 * provider schemas and reports where they differ.
 */
#include "terraform/mux/mux.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace terraform::mux {

using namespace protocol;

namespace {

// ---------------------------------------------------------------- schema comparison

std::string quoted(const std::string& s) { return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
// The text overloads must stand ahead of Differ: its field template calls them, and for bool and
// int64_t only overloads already declared at that point are found. Strings have none here because
// they need quoting and go through stringField.
std::string text(bool b) { return b ? "true" : "false"; }
std::string text(StringKind k) { return k == StringKind::Markdown ? "markdown" : "plain"; }
std::string text(int64_t v) { return std::to_string(v); }

// Collects one line per difference while walking two schemas in parallel. It goes on after a
// mismatch, so a single run lists the differences together instead of stopping at the first. In
// each line the value of the first schema stands left of "!=" and that of the second right.
struct Differ {
    std::vector<std::string> lines;

    // T is deduced from both values, so they must have the same type, and that type needs == and a
    // text overload. Enums without an overload, such as the nesting modes, are cast to int64_t by
    // the callers and appear in the line as numbers.
    template <class T>
    void field(const std::string& where, const char* name, const T& a, const T& b) {
        if (a == b) return;
        lines.push_back(where + ": " + name + " " + text(a) + " != " + text(b));
    }
    // The values are printed as JSON string literals, so a line break inside a description shows
    // as \n and the difference stays on one line. Invalid UTF-8 is replaced in the output instead
    // of making the JSON library throw.
    void stringField(const std::string& where, const char* name, const std::string& a, const std::string& b) {
        if (a != b) lines.push_back(where + ": " + name + " " + quoted(a) + " != " + quoted(b));
    }

    // Here `where` is a prefix that is either empty or already ends in " > ", unlike in
    // attribute() and field(), which take a finished path and add ": " themselves.
    void attributes(const std::string& where, const std::vector<SchemaAttribute>& a,
                    const std::vector<SchemaAttribute>& b) {
        // Matching by name makes the declaration order irrelevant: {a, b} and {b, a} compare
        // equal. The maps also give the lines a stable order, sorted by name. They hold pointers
        // into the two vectors, which must outlive this call.
        std::map<std::string, const SchemaAttribute*> left, right;
        for (const auto& x : a) left[x.name] = &x;
        for (const auto& x : b) right[x.name] = &x;
        for (const auto& [name, x] : left) {
            std::string at = where + "attribute " + quoted(name);
            auto it = right.find(name);
            if (it == right.end()) {
                lines.push_back(at + ": only in the first schema");
                // With no counterpart there is nothing to compare field by field, so an attribute
                // on one side only yields exactly one line.
                continue;
            }
            attribute(at, *x, *it->second);
        }
        // The first loop has already compared the names found on both sides; this one adds only
        // those the first schema lacks.
        for (const auto& [name, x] : right)
            if (!left.count(name)) lines.push_back(where + "attribute " + quoted(name) + ": only in the second schema");
    }

    // Compares two attributes of the same name. The type check has three cases: both plain, just
    // one nested, both nested. The remaining fields are compared in any case, so a type mismatch
    // does not hide, say, a differing `sensitive` flag.
    void attribute(const std::string& at, const SchemaAttribute& a, const SchemaAttribute& b) {
        if (!a.nestedType && !b.nestedType) {
            // Types are printed in their JSON form, which shows the full structure of a collection
            // or object type in the line.
            if (!(a.type == b.type)) lines.push_back(at + ": type " + a.type.toJson() + " != " + b.type.toJson());
        } else if (!a.nestedType || !b.nestedType) {
            lines.push_back(at + ": nested type present in only one schema");
        } else {
            field(at, "nesting", static_cast<int64_t>(a.nestedType->nesting), static_cast<int64_t>(b.nestedType->nesting));
            // Recurses with the path extended. For an attribute "a" holding a nested "b", a
            // mismatch below reads: attribute "a" > attribute "b": required true != false.
            attributes(at + " > ", a.nestedType->attributes, b.nestedType->attributes);
        }
        stringField(at, "description", a.description, b.description);
        field(at, "description_kind", a.descriptionKind, b.descriptionKind);
        field(at, "required", a.required, b.required);
        field(at, "optional", a.optional, b.optional);
        field(at, "computed", a.computed, b.computed);
        field(at, "sensitive", a.sensitive, b.sensitive);
        field(at, "deprecated", a.deprecated, b.deprecated);
        field(at, "write_only", a.writeOnly, b.writeOnly);
    }

    // Compares two blocks and everything nested in them. An empty `where` means the root block:
    // its own fields are labelled "block", but its children get no prefix, so a top-level line
    // starts with attribute "x" rather than block > attribute "x".
    void block(const std::string& where, const SchemaBlock& a, const SchemaBlock& b) {
        std::string at = where.empty() ? "block" : where;
        field(at, "version", a.version, b.version);
        stringField(at, "description", a.description, b.description);
        field(at, "description_kind", a.descriptionKind, b.descriptionKind);
        field(at, "deprecated", a.deprecated, b.deprecated);
        std::string prefix = where.empty() ? "" : where + " > ";
        attributes(prefix, a.attributes, b.attributes);

        // Nested blocks are matched by type name in the same way as attributes, so their order
        // does not count either.
        std::map<std::string, const SchemaNestedBlock*> left, right;
        for (const auto& x : a.blockTypes) left[x.typeName] = &x;
        for (const auto& x : b.blockTypes) right[x.typeName] = &x;
        for (const auto& [name, x] : left) {
            std::string bt = prefix + "block " + quoted(name);
            auto it = right.find(name);
            if (it == right.end()) {
                lines.push_back(bt + ": only in the first schema");
                continue;
            }
            // Item limits are deliberately not compared.
            field(bt, "nesting", static_cast<int64_t>(x->nesting), static_cast<int64_t>(it->second->nesting));
            // `bt` is never empty, so the recursion takes the nested branch, and deeper lines
            // carry the whole path, as in block "a" > block "b": nesting 1 != 2.
            block(bt, x->block, it->second->block);
        }
        for (const auto& [name, x] : right)
            if (!left.count(name)) lines.push_back(prefix + "block " + quoted(name) + ": only in the second schema");
    }
};

// ---------------------------------------------------------------- diagnostics

const char* const kAlwaysIssue =
    "This is always an issue in the provider implementation and should be reported to the provider developers.";

Diagnostic combinationError(const std::string& detail) {
    return Diagnostic::error("Invalid Provider Server Combination", detail);
}

// The leading std::string in this and the following messages is needed: the literal and
// kAlwaysIssue are both character pointers, which + cannot join.
Diagnostic duplicateResource(const std::string& name) {
    return combinationError(
        std::string("The combined provider has multiple implementations of the same resource type across "
                    "underlying providers. Resource types must be implemented by only one underlying provider. ") +
        kAlwaysIssue + "\n\nDuplicate resource type: " + name);
}

Diagnostic duplicateDataSource(const std::string& name) {
    return combinationError(
        std::string("The combined provider has multiple implementations of the same data source type across "
                    "underlying providers. Data source types must be implemented by only one underlying provider. ") +
        kAlwaysIssue + "\n\nDuplicate data source type: " + name);
}

Diagnostic duplicateEphemeralResource(const std::string& name) {
    return combinationError(
        std::string("The combined provider has multiple implementations of the same ephemeral resource type across "
                    "underlying providers. Ephemeral resource types must be implemented by only one underlying "
                    "provider. ") +
        kAlwaysIssue + "\n\nDuplicate ephemeral resource type: " + name);
}

// Unlike the duplicate errors, which concern how the servers were combined, the missing-type
// errors answer a single call whose type no server declared.
Diagnostic missingEphemeralResource(const std::string& name) {
    return Diagnostic::error("Ephemeral Resource Not Implemented",
                             std::string("The combined provider does not implement the requested ephemeral resource "
                                         "type. ") +
                                 kAlwaysIssue + "\n\nMissing ephemeral resource type: " + name);
}

Diagnostic missingResource(const std::string& name) {
    return Diagnostic::error("Resource Not Implemented",
                             std::string("The combined provider does not implement the requested resource type. ") +
                                 kAlwaysIssue + "\n\nMissing resource type: " + name);
}

Diagnostic missingDataSource(const std::string& name) {
    return Diagnostic::error("Data Source Not Implemented",
                             std::string("The combined provider does not implement the requested data source type. ") +
                                 kAlwaysIssue + "\n\nMissing data source type: " + name);
}

// Advertised whatever the individual servers report. A server's own capabilities are kept in its
// Owner entries, where planResourceChange uses them to fill in for a server that does not plan
// destroys.
constexpr ServerCapabilities kCombinedCapabilities{true, true, true};

// Appends the name unless it is present, keeping the order of first appearance. A repeat is
// dropped without a diagnostic, unlike repeated resource, data source or ephemeral resource names.
void addUnique(std::vector<std::string>& to, const std::string& name) {
    if (std::find(to.begin(), to.end(), name) == to.end()) to.push_back(name);
}

// ---------------------------------------------------------------- the server

class CombinedServer final : public ProviderServer {
public:
    explicit CombinedServer(std::vector<std::shared_ptr<ProviderServer>> servers) : servers_(std::move(servers)) {}

    // Asks the servers anew on each call and neither uses nor fills the routing tables, so it does
    // not trigger the schema fetch in discover().
    GetMetadataResponse getMetadata(const GetMetadataRequest& req) override {
        GetMetadataResponse out;
        out.serverCapabilities = kCombinedCapabilities;
        for (const auto& s : servers_) {
            auto r = s->getMetadata(req);
            append(out.diagnostics, r.diagnostics);
            for (const auto& name : r.resources) {
                // The first server to report a name wins, the same rule by which discover()
                // assigns ownership. The name is listed once, and each further report of it adds
                // an error.
                if (std::find(out.resources.begin(), out.resources.end(), name) != out.resources.end()) {
                    out.diagnostics.push_back(duplicateResource(name));
                    continue;
                }
                out.resources.push_back(name);
            }
            for (const auto& name : r.dataSources) {
                if (std::find(out.dataSources.begin(), out.dataSources.end(), name) != out.dataSources.end()) {
                    out.diagnostics.push_back(duplicateDataSource(name));
                    continue;
                }
                out.dataSources.push_back(name);
            }
            for (const auto& name : r.functions) addUnique(out.functions, name);
            for (const auto& name : r.ephemeralResources) {
                if (std::find(out.ephemeralResources.begin(), out.ephemeralResources.end(), name) !=
                    out.ephemeralResources.end()) {
                    out.diagnostics.push_back(duplicateEphemeralResource(name));
                    continue;
                }
                out.ephemeralResources.push_back(name);
            }
        }
        return out;
    }

    // The request is not looked at. The answer is a copy of the stored union, so the errors found
    // during discovery come back on each call, not just the first.
    GetProviderSchemaResponse getProviderSchema(const GetProviderSchemaRequest&) override {
        discover();
        return union_;
    }

    ValidateProviderConfigResponse validateProviderConfig(const ValidateProviderConfigRequest& req) override {
        ValidateProviderConfigResponse out;
        for (const auto& s : servers_) append(out.diagnostics, s->validateProviderConfig(req).diagnostics);
        return out;
    }

    // Every provider is configured, even after an earlier one reported an
    // error, so that each one's diagnostics reach the user together.
    ConfigureProviderResponse configureProvider(const ConfigureProviderRequest& req) override {
        ConfigureProviderResponse out;
        for (const auto& s : servers_) append(out.diagnostics, s->configureProvider(req).diagnostics);
        return out;
    }

    // A server that reports an error does not keep the later ones from being stopped; the errors
    // are collected first and joined afterwards.
    StopProviderResponse stopProvider(const StopProviderRequest& req) override {
        std::vector<std::string> errors;
        for (const auto& s : servers_) {
            auto r = s->stopProvider(req);
            if (!r.error.empty()) errors.push_back(std::move(r.error));
        }
        StopProviderResponse out;
        // The separator goes in front of each error but the first: "a" and "b" become "a\nb". With
        // no errors the field stays empty, which is also how this loop's input marks success.
        for (size_t i = 0; i < errors.size(); ++i) out.error += (i ? "\n" : "") + errors[i];
        return out;
    }

    GetFunctionsResponse getFunctions(const GetFunctionsRequest& req) override {
        GetFunctionsResponse out;
        for (const auto& s : servers_) append(out.diagnostics, s->getFunctions(req).diagnostics);
        return out;
    }

    ValidateResourceConfigResponse validateResourceConfig(const ValidateResourceConfigRequest& req) override {
        return toResource<ValidateResourceConfigResponse>(req.typeName,
                                                          [&](ProviderServer& s) { return s.validateResourceConfig(req); });
    }

    UpgradeResourceStateResponse upgradeResourceState(const UpgradeResourceStateRequest& req) override {
        return toResource<UpgradeResourceStateResponse>(req.typeName,
                                                        [&](ProviderServer& s) { return s.upgradeResourceState(req); });
    }

    ReadResourceResponse readResource(const ReadResourceRequest& req) override {
        return toResource<ReadResourceResponse>(req.typeName, [&](ProviderServer& s) { return s.readResource(req); });
    }

    // Looks up the owner itself instead of using toResource, because it needs the owner's
    // capabilities as well as its server.
    PlanResourceChangeResponse planResourceChange(const PlanResourceChangeRequest& req) override {
        auto* s = resourceOwner(req.typeName);
        if (!s) return missing<PlanResourceChangeResponse>(missingResource(req.typeName));
        // We advertise destroy planning for every type; a provider that does
        // not plan destroys itself gets the destroy answered here.
        if (!s->capabilities.planDestroy && req.proposedNewState.isNull()) {
            PlanResourceChangeResponse out;
            // The planned state is the same null value, meaning the resource will be gone, and the
            // prior private data is handed on unchanged so that it is still there for the apply.
            out.plannedState = req.proposedNewState;
            out.plannedPrivate = req.priorPrivate;
            return out;
        }
        return s->server->planResourceChange(req);
    }

    ApplyResourceChangeResponse applyResourceChange(const ApplyResourceChangeRequest& req) override {
        return toResource<ApplyResourceChangeResponse>(req.typeName,
                                                       [&](ProviderServer& s) { return s.applyResourceChange(req); });
    }

    ImportResourceStateResponse importResourceState(const ImportResourceStateRequest& req) override {
        return toResource<ImportResourceStateResponse>(req.typeName,
                                                       [&](ProviderServer& s) { return s.importResourceState(req); });
    }

    // Routed by the target type, since the server owning that type has to produce the new state.
    // The source type plays no part in the lookup and need not be known here.
    MoveResourceStateResponse moveResourceState(const MoveResourceStateRequest& req) override {
        return toResource<MoveResourceStateResponse>(req.targetTypeName,
                                                     [&](ProviderServer& s) { return s.moveResourceState(req); });
    }

    // Data source and ephemeral resource calls follow one pattern: forward to the owner, or return
    // an otherwise default response carrying the missing-type error.
    ValidateDataResourceConfigResponse validateDataResourceConfig(const ValidateDataResourceConfigRequest& req) override {
        if (auto* s = dataSourceOwner(req.typeName)) return s->validateDataResourceConfig(req);
        return missing<ValidateDataResourceConfigResponse>(missingDataSource(req.typeName));
    }

    ReadDataSourceResponse readDataSource(const ReadDataSourceRequest& req) override {
        if (auto* s = dataSourceOwner(req.typeName)) return s->readDataSource(req);
        return missing<ReadDataSourceResponse>(missingDataSource(req.typeName));
    }

    ValidateEphemeralResourceConfigResponse validateEphemeralResourceConfig(
        const ValidateEphemeralResourceConfigRequest& req) override {
        if (auto* s = ephemeralOwner(req.typeName)) return s->validateEphemeralResourceConfig(req);
        return missing<ValidateEphemeralResourceConfigResponse>(missingEphemeralResource(req.typeName));
    }

    OpenEphemeralResourceResponse openEphemeralResource(const OpenEphemeralResourceRequest& req) override {
        if (auto* s = ephemeralOwner(req.typeName)) return s->openEphemeralResource(req);
        return missing<OpenEphemeralResourceResponse>(missingEphemeralResource(req.typeName));
    }

    RenewEphemeralResourceResponse renewEphemeralResource(const RenewEphemeralResourceRequest& req) override {
        if (auto* s = ephemeralOwner(req.typeName)) return s->renewEphemeralResource(req);
        return missing<RenewEphemeralResourceResponse>(missingEphemeralResource(req.typeName));
    }

    CloseEphemeralResourceResponse closeEphemeralResource(const CloseEphemeralResourceRequest& req) override {
        if (auto* s = ephemeralOwner(req.typeName)) return s->closeEphemeralResource(req);
        return missing<CloseEphemeralResourceResponse>(missingEphemeralResource(req.typeName));
    }

private:
    // Only resources need this pair; the other two tables store a bare server pointer because no
    // decision here depends on the capabilities of those owners.
    struct Owner {
        ProviderServer* server = nullptr;
        ServerCapabilities capabilities;
    };

    // Builds the schema union and the routing tables once per process. Any
    // call may come first: Terraform caches the schema across processes and
    // may never ask for it in this one.
    void discover() {
        // Concurrent first calls wait here until one of them has finished the work. Completion of
        // call_once also makes the results visible to the waiting threads, which is why the tables
        // can be read later without a lock.
        std::call_once(discovered_, [this] {
            GetProviderSchemaResponse& u = union_;
            u.serverCapabilities = kCombinedCapabilities;
            bool haveProvider = false;
            for (const auto& s : servers_) {
                auto r = s->getProviderSchema({});
                append(u.diagnostics, r.diagnostics);

                // The first server's provider schema becomes the reference, and the later ones are
                // compared with it, not with each other. A mismatch adds an error but does not
                // stop discovery, so the types of the differing server are still routed.
                if (!haveProvider) {
                    u.provider = r.provider;
                    haveProvider = true;
                } else if (auto diff = schemaDifference(u.provider, r.provider); !diff.empty()) {
                    u.diagnostics.push_back(combinationError(
                        std::string("The combined provider has differing provider schema implementations across "
                                    "providers. Provider schemas must be identical across providers. ") +
                        kAlwaysIssue + "\n\nProvider schema difference: " + diff));
                }

                // A provider meta schema is optional: a server without one is skipped and causes
                // no error. The reference is the first one found, which need not come from the
                // first server.
                if (r.providerMeta) {
                    if (!u.providerMeta) {
                        u.providerMeta = r.providerMeta;
                    } else if (auto diff = schemaDifference(*u.providerMeta, *r.providerMeta); !diff.empty()) {
                        u.diagnostics.push_back(combinationError(
                            std::string("The combined provider has differing provider meta schema implementations "
                                        "across providers. Provider meta schemas must be identical across providers. ") +
                            kAlwaysIssue + "\n\nProvider meta schema difference: " + diff));
                    }
                }

                for (auto& [name, schema] : r.resourceSchemas) {
                    // Checked before anything is stored, so a duplicate changes neither the owner
                    // nor the schema in the union. If servers 0 and 2 both declare type "x", calls
                    // for "x" go to server 0.
                    if (resources_.count(name)) {
                        u.diagnostics.push_back(duplicateResource(name));
                        continue;
                    }
                    // The table and the union are filled side by side, so the types listed in the
                    // schema are exactly those that can be routed. The schema is moved out of `r`,
                    // a local that is not read for it again.
                    resources_.emplace(name, Owner{s.get(), r.serverCapabilities});
                    u.resourceSchemas.emplace(name, std::move(schema));
                }
                for (auto& [name, schema] : r.dataSourceSchemas) {
                    if (dataSources_.count(name)) {
                        u.diagnostics.push_back(duplicateDataSource(name));
                        continue;
                    }
                    dataSources_.emplace(name, s.get());
                    u.dataSourceSchemas.emplace(name, std::move(schema));
                }
                for (auto& [name, schema] : r.ephemeralResourceSchemas) {
                    if (ephemeralResources_.count(name)) {
                        u.diagnostics.push_back(duplicateEphemeralResource(name));
                        continue;
                    }
                    ephemeralResources_.emplace(name, s.get());
                    u.ephemeralResourceSchemas.emplace(name, std::move(schema));
                }
            }
        });
    }

    // Works for any response type with a `diagnostics` list; the other fields keep their default
    // values.
    template <class Response>
    static Response missing(Diagnostic diagnostic) {
        Response out;
        out.diagnostics.push_back(std::move(diagnostic));
        return out;
    }

    // The call answered by the provider that owns the resource type, or the
    // unknown-type error.
    template <class Response, class Call>
    Response toResource(const std::string& typeName, Call call) {
        // The callable runs before this returns and is not stored, so the callers' lambdas may
        // capture the request by reference.
        if (auto* s = resourceOwner(typeName)) return call(*s->server);
        return missing<Response>(missingResource(typeName));
    }

    // Null means that no server declared the type, and callers must check for it. The pointer
    // refers into resources_ and stays valid because the map does not change once discover() is
    // done. Errors found during discovery are not reported from here; they reach the caller
    // through getProviderSchema.
    const Owner* resourceOwner(const std::string& type) {
        discover();
        auto it = resources_.find(type);
        return it == resources_.end() ? nullptr : &it->second;
    }

    ProviderServer* dataSourceOwner(const std::string& type) {
        discover();
        auto it = dataSources_.find(type);
        return it == dataSources_.end() ? nullptr : it->second;
    }

    ProviderServer* ephemeralOwner(const std::string& type) {
        discover();
        auto it = ephemeralResources_.find(type);
        return it == ephemeralResources_.end() ? nullptr : it->second;
    }

    // The order matters: it decides who owns a duplicated type and in which order diagnostics are
    // merged. These shared pointers also keep the servers alive for the raw pointers in the
    // routing tables below, so an entry must not be removed or replaced after discovery.
    std::vector<std::shared_ptr<ProviderServer>> servers_;
    std::once_flag discovered_;
    // Written once inside discover(), read-only afterwards.
    GetProviderSchemaResponse union_;
    std::map<std::string, Owner> resources_;
    std::map<std::string, ProviderServer*> dataSources_;
    std::map<std::string, ProviderServer*> ephemeralResources_;
};

}  // namespace

// Returns the differences as lines joined by line breaks, or an empty string when the schemas
// match, which callers test with empty(). `kept` is the left side: versions 1 and 2 give "schema:
// version 1 != 2".
std::string schemaDifference(const Schema& kept, const Schema& other) {
    Differ d;
    d.field("schema", "version", kept.version, other.version);
    // The empty path marks the root block.
    d.block("", kept.block, other.block);
    std::string out;
    for (size_t i = 0; i < d.lines.size(); ++i) out += (i ? "\n" : "") + d.lines[i];
    return out;
}

// The checks here let CombinedServer dereference its servers without testing them. Bad input comes
// back as an error text instead of an exception, and the index in it counts from zero: a list
// whose second entry is null gives "provider server 1 is missing". No server is called yet; schema
// conflicts show up only once discovery runs.
std::expected<std::shared_ptr<ProviderServer>, std::string> newCombinedServer(
    std::vector<std::shared_ptr<ProviderServer>> servers) {
    if (servers.empty()) return std::unexpected(std::string("a combined server needs at least one provider server"));
    for (size_t i = 0; i < servers.size(); ++i)
        if (!servers[i]) return std::unexpected("provider server " + std::to_string(i) + " is missing");
    return std::make_shared<CombinedServer>(std::move(servers));
}

}  // namespace terraform::mux
