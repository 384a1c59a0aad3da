// The combined server over small fake provider servers: schema union and
// its consistency checks, routing (also before any schema call), the
// fan-out of configuration and stop, and the destroy-plan short-cut.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "terraform/mux/mux.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace mux_test {

using namespace terraform::protocol;
using terraform::mux::newCombinedServer;

// Puts fake provider servers behind one combined server and checks what a caller sees and which
// fake was reached. A fake answers typed calls with a warning that carries its own name and also
// lists the call, so routing shows in both places. Tests set the fakes' public fields, combine
// them and then call the result. The combined server reads the schemas on first need and reuses
// them, so types must be added before that. The schema built here is the one each fake starts
// with, which keeps them compatible until a test changes one.
Schema providerSchema() {
    Schema s;
    SchemaAttribute server;
    server.name = "server";
    server.type = Type::String();
    server.optional = true;
    server.description = "The url";
    SchemaAttribute token;
    token.name = "token";
    token.type = Type::String();
    token.optional = true;
    token.sensitive = true;
    token.description = "Token";
    s.block.attributes = {server, token};
    SchemaNestedBlock nested;
    nested.typeName = "retry";
    nested.nesting = SchemaNestedBlock::Nesting::List;
    nested.maxItems = 1;
    s.block.blockTypes = {nested};
    return s;
}

// A lone computed id is enough, because the tests tell these schemas apart by type name and not by
// content.
Schema resourceSchema() {
    Schema s;
    SchemaAttribute id;
    id.name = "id";
    id.type = Type::String();
    id.computed = true;
    s.block.attributes = {id};
    return s;
}

// A provider server that records every call it receives.
class FakeServer : public ProviderServer {
public:
    // A new fake already has the common provider schema, but no resource or data source types.
    explicit FakeServer(std::string name) : name(std::move(name)) { schema.provider = providerSchema(); }

    std::string name;
    GetProviderSchemaResponse schema;
    Diagnostics configureDiagnostics;
    Diagnostics validateDiagnostics;
    std::string stopError;
    // Counted apart from the call list, and atomic because one test makes calls from eight
    // threads.
    std::atomic<int> schemaCalls{0};

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    void addResource(const std::string& type) { schema.resourceSchemas[type] = resourceSchema(); }
    void addDataSource(const std::string& type) { schema.dataSourceSchemas[type] = resourceSchema(); }

    // Builds the name lists from the keys of the schema maps, so metadata and schema agree. It
    // touches neither the counter nor the call list.
    GetMetadataResponse getMetadata(const GetMetadataRequest&) override {
        GetMetadataResponse r;
        r.serverCapabilities = schema.serverCapabilities;
        for (const auto& [n, s] : schema.resourceSchemas) r.resources.push_back(n);
        for (const auto& [n, s] : schema.dataSourceSchemas) r.dataSources.push_back(n);
        return r;
    }
    // Not written to the call list: tests expect that list to stay empty for a server whose schema
    // was read but which got no typed call.
    GetProviderSchemaResponse getProviderSchema(const GetProviderSchemaRequest&) override {
        ++schemaCalls;
        return schema;
    }
    ValidateProviderConfigResponse validateProviderConfig(const ValidateProviderConfigRequest&) override {
        record("validateProviderConfig");
        return {validateDiagnostics};
    }
    ConfigureProviderResponse configureProvider(const ConfigureProviderRequest&) override {
        record("configureProvider");
        return {configureDiagnostics};
    }
    // The outer braces build the response and the inner ones a list with one diagnostic. The
    // responses below that start with another field need an empty pair of braces first.
    ValidateResourceConfigResponse validateResourceConfig(const ValidateResourceConfigRequest& r) override {
        return {{answer("validateResourceConfig", r.typeName)}};
    }
    ValidateDataResourceConfigResponse validateDataResourceConfig(const ValidateDataResourceConfigRequest& r) override {
        return {{answer("validateDataResourceConfig", r.typeName)}};
    }
    UpgradeResourceStateResponse upgradeResourceState(const UpgradeResourceStateRequest& r) override {
        return {{}, {answer("upgradeResourceState", r.typeName)}};
    }
    ReadResourceResponse readResource(const ReadResourceRequest& r) override {
        return {{}, {answer("readResource", r.typeName)}, {}};
    }
    PlanResourceChangeResponse planResourceChange(const PlanResourceChangeRequest& r) override {
        PlanResourceChangeResponse out;
        out.diagnostics.push_back(answer("planResourceChange", r.typeName));
        return out;
    }
    ApplyResourceChangeResponse applyResourceChange(const ApplyResourceChangeRequest& r) override {
        ApplyResourceChangeResponse out;
        out.diagnostics.push_back(answer("applyResourceChange", r.typeName));
        return out;
    }
    ImportResourceStateResponse importResourceState(const ImportResourceStateRequest& r) override {
        return {{}, {answer("importResourceState", r.typeName)}};
    }
    // A move carries two type names, and the target is the one recorded, since that is the type
    // the answering server must implement.
    MoveResourceStateResponse moveResourceState(const MoveResourceStateRequest& r) override {
        return {{}, {answer("moveResourceState", r.targetTypeName)}, {}};
    }
    ReadDataSourceResponse readDataSource(const ReadDataSourceRequest& r) override {
        return {{}, {answer("readDataSource", r.typeName)}};
    }
    GetFunctionsResponse getFunctions(const GetFunctionsRequest&) override { return {}; }
    // An empty stopError reports success; the call is recorded either way.
    StopProviderResponse stopProvider(const StopProviderRequest&) override {
        record("stopProvider");
        return {stopError};
    }

private:
    void record(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    // A warning naming who answered, so routing is visible in the response.
    Diagnostic answer(const std::string& call, const std::string& type) {
        // For readResource on gc_second the list gets "readResource gc_second", and the warning
        // from the fake named second has the summary "second readResource" with the type as its
        // detail.
        record(call + " " + type);
        return Diagnostic::warning(name + " " + call, type);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Keeps shared pointers to both fakes, so a test can still change them and read their calls after
// they are combined.
struct Pair {
    std::shared_ptr<FakeServer> first = std::make_shared<FakeServer>("first");
    std::shared_ptr<FakeServer> second = std::make_shared<FakeServer>("second");
    // Each call builds a new combined server with no schemas read yet. The result is unwrapped
    // without a check: conflicts between the fakes do not fail here but show up as diagnostics of
    // getProviderSchema.
    std::shared_ptr<ProviderServer> combined() { return *newCombinedServer({first, second}); }
};

// Sentence shared by the combined server's diagnostics; the tests compare it word for word.
const std::string kIssue =
    "This is always an issue in the provider implementation and should be reported to the provider developers.";

TEST(CombinedServer, RejectsAnEmptyList) {
    auto r = newCombinedServer({});
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
}

TEST(CombinedServer, SchemaIsTheUnionWithFixedCapabilities) {
    Pair p;
    p.first->addResource("gc_first");
    p.first->addDataSource("gc_first_data");
    // Set on the first fake alone. The combined server still reports the full set, so it does not
    // narrow its capabilities to what the servers have in common.
    p.first->schema.serverCapabilities = {true, true, true};
    p.second->addResource("gc_second");
    p.second->addDataSource("gc_second_data");
    // Same provider schema written differently: attribute order and nested
    // block item limits do not count.
    std::swap(p.second->schema.provider.block.attributes[0], p.second->schema.provider.block.attributes[1]);
    p.second->schema.provider.block.blockTypes[0].minItems = 1;
    p.second->schema.provider.block.blockTypes[0].maxItems = 5;

    auto mux = p.combined();
    auto r = mux->getProviderSchema({});
    EXPECT_TRUE(r.diagnostics.empty());
    EXPECT_EQ(r.provider, p.first->schema.provider);
    EXPECT_EQ(r.resourceSchemas.size(), 2u);
    EXPECT_TRUE(r.resourceSchemas.count("gc_first") && r.resourceSchemas.count("gc_second"));
    EXPECT_EQ(r.dataSourceSchemas.size(), 2u);
    EXPECT_EQ(r.serverCapabilities, (ServerCapabilities{true, true, true}));

    // The union is computed once and then served from the cache.
    mux->getProviderSchema({});
    // Checked before getMetadata is called, so the count covers the two schema calls above: one
    // read per server for both.
    EXPECT_EQ(p.first->schemaCalls, 1);
    EXPECT_EQ(p.second->schemaCalls, 1);

    auto meta = mux->getMetadata({});
    EXPECT_EQ(meta.serverCapabilities, (ServerCapabilities{true, true, true}));
    EXPECT_EQ(meta.resources, (std::vector<std::string>{"gc_first", "gc_second"}));
    EXPECT_EQ(meta.dataSources, (std::vector<std::string>{"gc_first_data", "gc_second_data"}));
}

TEST(CombinedServer, DifferingProviderSchemasAreReported) {
    struct Case {
        const char* name;
        // Applied to the second fake's schema only, so the first one serves as the reference.
        std::function<void(Schema&)> change;
        const char* mentioned;
    };
    // In these schemas attribute 0 is server and attribute 1 is token, so pop_back removes token.
    std::vector<Case> cases = {
        {"description", [](Schema& s) { s.block.attributes[0].description = "Other"; }, "description"},
        {"description kind",
         [](Schema& s) { s.block.attributes[0].descriptionKind = StringKind::Markdown; }, "description_kind"},
        {"sensitive flag", [](Schema& s) { s.block.attributes[0].sensitive = true; }, "sensitive"},
        {"type", [](Schema& s) { s.block.attributes[1].type = Type::Number(); }, "\"number\""},
        {"missing attribute", [](Schema& s) { s.block.attributes.pop_back(); }, "\"token\""},
        {"nested block nesting",
         [](Schema& s) { s.block.blockTypes[0].nesting = SchemaNestedBlock::Nesting::Set; }, "\"retry\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        c.change(p.second->schema.provider);
        auto r = p.combined()->getProviderSchema({});
        ASSERT_EQ(r.diagnostics.size(), 1u);
        const auto& d = r.diagnostics[0];
        EXPECT_EQ(d.severity, Diagnostic::Severity::Error);
        EXPECT_EQ(d.summary, "Invalid Provider Server Combination");
        // This prefix is fixed text. The search for the mentioned word starts behind it, so a
        // match must come from the reported difference itself.
        std::string prefix =
            "The combined provider has differing provider schema implementations across providers. Provider "
            "schemas must be identical across providers. " +
            kIssue + "\n\nProvider schema difference: ";
        EXPECT_EQ(d.detail.substr(0, prefix.size()), prefix);
        EXPECT_NE(d.detail.find(c.mentioned, prefix.size()), std::string::npos) << d.detail;
        EXPECT_EQ(r.provider, p.first->schema.provider);  // the first one is kept
    }

    // Provider meta schemas follow the same rule.
    Pair p;
    // The provider schemas stay equal here, so the one diagnostic can come only from the meta
    // schemas.
    p.first->schema.providerMeta = Schema{};
    p.second->schema.providerMeta = providerSchema();
    auto r = p.combined()->getProviderSchema({});
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].summary, "Invalid Provider Server Combination");
    EXPECT_NE(r.diagnostics[0].detail.find("Provider meta schema difference: "), std::string::npos);
    EXPECT_EQ(*r.providerMeta, Schema{});
}

TEST(CombinedServer, DuplicateTypesAreReportedAndTheFirstProviderKeepsThem) {
    Pair p;
    p.first->addResource("gc_dup");
    p.second->addResource("gc_dup");
    p.first->addDataSource("gc_dup_data");
    p.second->addDataSource("gc_dup_data");
    auto mux = p.combined();
    auto r = mux->getProviderSchema({});
    ASSERT_EQ(r.diagnostics.size(), 2u);
    EXPECT_EQ(r.diagnostics[0],
              Diagnostic::error("Invalid Provider Server Combination",
                                "The combined provider has multiple implementations of the same resource type across "
                                "underlying providers. Resource types must be implemented by only one underlying "
                                "provider. " +
                                    kIssue + "\n\nDuplicate resource type: gc_dup"));
    EXPECT_EQ(r.diagnostics[1],
              Diagnostic::error("Invalid Provider Server Combination",
                                "The combined provider has multiple implementations of the same data source type "
                                "across underlying providers. Data source types must be implemented by only one "
                                "underlying provider. " +
                                    kIssue + "\n\nDuplicate data source type: gc_dup_data"));
    // Despite the errors the server still works, and a type claimed twice goes to the server
    // listed first.
    EXPECT_EQ(mux->readResource({"gc_dup", {}, {}, {}, {}}).diagnostics[0].summary, "first readResource");
    EXPECT_EQ(mux->readDataSource({"gc_dup_data", {}, {}, {}}).diagnostics[0].summary, "first readDataSource");
}

TEST(CombinedServer, RoutesEveryTypedCallBeforeAnySchemaCall) {
    using Call = std::function<Diagnostics(ProviderServer&, const std::string&)>;
    // The names must match the ones the fake puts in its summaries, because the loop below
    // compares them. Data source calls are left out, as they need types of another kind, and
    // follow after the loop.
    std::vector<std::pair<std::string, Call>> calls = {
        {"validateResourceConfig",
         [](ProviderServer& s, const std::string& t) { return s.validateResourceConfig({t, {}, {}}).diagnostics; }},
        {"upgradeResourceState",
         [](ProviderServer& s, const std::string& t) { return s.upgradeResourceState({t, 0, {}}).diagnostics; }},
        {"readResource",
         [](ProviderServer& s, const std::string& t) { return s.readResource({t, {}, {}, {}, {}}).diagnostics; }},
        {"planResourceChange",
         [](ProviderServer& s, const std::string& t) {
             PlanResourceChangeRequest r;
             r.typeName = t;
             // Both fakes lack the ability to plan destroys, so with a null or absent proposed
             // state the combined server would answer by itself and no diagnostic would come back.
             r.proposedNewState.msgpack = "\x80";  // an (empty) object: not a destroy
             return s.planResourceChange(r).diagnostics;
         }},
        {"applyResourceChange",
         [](ProviderServer& s, const std::string& t) {
             ApplyResourceChangeRequest r;
             r.typeName = t;
             return s.applyResourceChange(r).diagnostics;
         }},
        {"importResourceState",
         [](ProviderServer& s, const std::string& t) { return s.importResourceState({t, "id", {}}).diagnostics; }},
        {"moveResourceState",
         [](ProviderServer& s, const std::string& t) {
             MoveResourceStateRequest r;
             // No fake implements this source type, which shows that the target decides the route.
             r.sourceTypeName = "gc_elsewhere";
             r.targetTypeName = t;
             return s.moveResourceState(r).diagnostics;
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        Pair p;
        p.first->addResource("gc_first");
        p.second->addResource("gc_second");
        auto mux = p.combined();  // fresh: no schema call in this process yet
        auto d = call(*mux, "gc_second");
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].summary, "second " + name);
        // The first fake was asked for its schema but must not see a call for a type it does not
        // have.
        EXPECT_EQ(p.first->calls(), std::vector<std::string>{});
        d = call(*mux, "gc_first");
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].summary, "first " + name);
        // Two typed calls, one schema read: the first call filled the cache.
        EXPECT_EQ(p.first->schemaCalls, 1);
    }

    Pair p;
    p.second->addDataSource("gc_second_data");
    auto mux = p.combined();
    EXPECT_EQ(mux->validateDataResourceConfig({"gc_second_data", {}}).diagnostics[0].summary,
              "second validateDataResourceConfig");
    EXPECT_EQ(mux->readDataSource({"gc_second_data", {}, {}, {}}).diagnostics[0].summary, "second readDataSource");
}

TEST(CombinedServer, LazyDiscoveryHappensOnceUnderConcurrentCalls) {
    Pair p;
    p.second->addResource("gc_second");
    auto mux = p.combined();
    std::vector<std::thread> threads;
    std::atomic<int> routed{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Eight threads with 50 calls each give the 400 counted below. at(0) throws on an
            // empty list instead of reading past its end.
            for (int j = 0; j < 50; ++j)
                if (mux->readResource({"gc_second", {}, {}, {}, {}}).diagnostics.at(0).summary == "second readResource")
                    ++routed;
        });
    // The threads use mux and routed by reference, so they must end before the checks and before
    // those variables go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(routed, 400);
    EXPECT_EQ(p.first->schemaCalls, 1);
    EXPECT_EQ(p.second->schemaCalls, 1);
}

TEST(CombinedServer, UnknownTypesAreDiagnosed) {
    Pair p;
    p.first->addResource("gc_first");
    auto mux = p.combined();
    // The whole list is compared, so an unknown type gives exactly this one error and no warning
    // from a fake.
    EXPECT_EQ(mux->readResource({"gc_nope", {}, {}, {}, {}}).diagnostics,
              (Diagnostics{Diagnostic::error("Resource Not Implemented",
                                             "The combined provider does not implement the requested resource type. " +
                                                 kIssue + "\n\nMissing resource type: gc_nope")}));
    EXPECT_EQ(mux->readDataSource({"gc_nope_data", {}, {}, {}}).diagnostics,
              (Diagnostics{Diagnostic::error("Data Source Not Implemented",
                                             "The combined provider does not implement the requested data source "
                                             "type. " +
                                                 kIssue + "\n\nMissing data source type: gc_nope_data")}));
    // Resource and data source types are looked up separately: gc_first exists, but as a resource.
    EXPECT_EQ(mux->validateDataResourceConfig({"gc_first", {}}).diagnostics[0].summary, "Data Source Not Implemented");
    MoveResourceStateRequest move;
    // The source type is known and the target is not; the error names the target.
    move.sourceTypeName = "gc_first";
    move.targetTypeName = "gc_nope";
    auto moved = mux->moveResourceState(move);
    ASSERT_EQ(moved.diagnostics.size(), 1u);
    EXPECT_TRUE(moved.diagnostics[0].detail.ends_with("\n\nMissing resource type: gc_nope"));
}

TEST(CombinedServer, ConfigurationReachesEveryProviderAndAllDiagnosticsReturn) {
    Pair p;
    p.first->configureDiagnostics = {Diagnostic::error("server is required", "first")};
    // An empty summary is kept as it is, and an error from the first server does not stop the
    // second from being asked.
    p.second->configureDiagnostics = {Diagnostic::error("", "second"), Diagnostic::warning("w", "second")};
    p.first->validateDiagnostics = {Diagnostic::error("Invalid Attribute Value Match", "first")};
    p.second->validateDiagnostics = {Diagnostic::warning("x", "second")};
    auto mux = p.combined();

    auto c = mux->configureProvider({"1.11.4", {}, {}});
    // Diagnostics are joined in server order, and within a server in its own order.
    EXPECT_EQ(c.diagnostics, (Diagnostics{Diagnostic::error("server is required", "first"),
                                          Diagnostic::error("", "second"), Diagnostic::warning("w", "second")}));
    EXPECT_EQ(p.first->calls(), std::vector<std::string>{"configureProvider"});
    EXPECT_EQ(p.second->calls(), std::vector<std::string>{"configureProvider"});

    auto v = mux->validateProviderConfig({});
    EXPECT_EQ(v.diagnostics, (Diagnostics{Diagnostic::error("Invalid Attribute Value Match", "first"),
                                          Diagnostic::warning("x", "second")}));
}

TEST(CombinedServer, DestroyPlanIsAnsweredForProvidersThatDoNotPlanDestroys) {
    Pair p;
    p.first->addResource("gc_first");
    // Only this fake states that it plans destroys, which is what separates the two halves of the
    // test.
    p.first->schema.serverCapabilities = {true, true, true};
    p.second->addResource("gc_second");  // no plan_destroy
    auto mux = p.combined();

    PlanResourceChangeRequest destroy;
    destroy.typeName = "gc_second";
    // MessagePack for a map with one entry, id = x: 0x81 opens the map, 0xa2 and 0xa1 announce
    // strings of two and one bytes.
    destroy.priorState.msgpack = "\x81\xa2id\xa1x";
    // A null proposed state is what marks the plan as a destroy.
    destroy.proposedNewState = DynamicValue::null();
    destroy.config = DynamicValue::null();
    // Must come back as the planned private data, or what the provider stored would be missing
    // from the plan.
    destroy.priorPrivate = "{\"meta\":1}";
    auto r = mux->planResourceChange(destroy);
    EXPECT_TRUE(r.diagnostics.empty());
    EXPECT_EQ(r.plannedState, destroy.proposedNewState);
    EXPECT_EQ(r.plannedPrivate, "{\"meta\":1}");
    EXPECT_FALSE(r.legacyTypeSystem);
    // The answer was made without passing the plan to the second server; a schema read would not
    // appear in this list.
    EXPECT_EQ(p.second->calls(), std::vector<std::string>{});

    // An absent proposed state is null too.
    destroy.proposedNewState = {};
    EXPECT_TRUE(mux->planResourceChange(destroy).diagnostics.empty());

    // A provider that plans destroys gets them.
    destroy.typeName = "gc_first";
    destroy.proposedNewState = DynamicValue::null();
    EXPECT_EQ(mux->planResourceChange(destroy).diagnostics.at(0).summary, "first planResourceChange");
}

TEST(CombinedServer, StopReachesEveryProviderAndJoinsErrors) {
    auto a = std::make_shared<FakeServer>("a");
    auto b = std::make_shared<FakeServer>("b");
    auto c = std::make_shared<FakeServer>("c");
    // b has no error, so the join must skip it: the two texts are separated by one line break with
    // no empty line between.
    a->stopError = "a could not stop";
    c->stopError = "c could not stop";
    auto mux = *newCombinedServer({a, b, c});
    EXPECT_EQ(mux->stopProvider({}).error, "a could not stop\nc could not stop");
    EXPECT_EQ(b->calls(), std::vector<std::string>{"stopProvider"});

    // The fakes read stopError at each call, so the same combined server can serve the next cases:
    // one error has no line break, and none gives an empty string.
    c->stopError.clear();
    EXPECT_EQ(mux->stopProvider({}).error, "a could not stop");
    a->stopError.clear();
    EXPECT_EQ(mux->stopProvider({}).error, "");
}

}  // namespace mux_test
