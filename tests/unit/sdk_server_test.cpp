// The schema-based engine through the provider-server interface: schemas,
// validation, plan/apply/read/import/upgrade and data sources, with a toy
// resource whose remote side is a map in the test.
#include <gtest/gtest.h>

#include <mutex>

#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/server.h"
#include "terraform/sdk/validation.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace sdk_server_test {

using namespace terraform::sdk;
using namespace terraform::protocol;
using terraform::values::Type;

// The fake remote side and the switches a test flips to steer the callbacks. The provider's
// lambdas keep a reference to it, so a flag changed between two server calls takes effect at the
// next call, and the object has to outlive every server built on it.
struct Remote {
    std::map<std::string, std::string> objects;  // id → name
    // With "before-id" create fails before it sets an ID or stores anything, with "after-id" once
    // both have happened. Any other text, the initial empty one included, lets create succeed.
    std::string failCreate;                      // "before-id" / "after-id"
    bool failUpdate = false;
    // What the exists callback answers for whatever ID it is given. It isn't derived from the map,
    // so a test can declare an object gone without erasing it.
    bool exists = true;
    bool clearOnRead = false;
};

// Registers three resources cut from one template: toy_thing is complete, toy_plain lacks update
// and import, and toy_split brings its own importer. Each copy takes the callbacks it finds in
// thing at that moment, so a callback added to thing further down wouldn't reach copies made
// earlier.
std::shared_ptr<Provider> toyProvider(Remote& remote) {
    auto p = std::make_shared<Provider>();
    p->schema = {{"endpoint", string().optional().environmentDefault("SDK_TEST_ENDPOINT")}};
    p->configure = [](ResourceData& d) {
        ConfigureResult r;
        // The provider data has to hold a std::string: read and the toy_split importer look for
        // that type and fail with "no provider data" when they find another.
        r.meta = Meta(d.getString("endpoint"));
        return r;
    };
    auto node = std::make_shared<Resource>();
    node->schema = {{"secret", string().computed().sensitive()}, {"port", integer().computed()}};

    Resource thing;
    // Each attribute is there for its own rule: name forces replacement, kind and size are
    // validated, enabled has a default, note shows null against "", and server_side and nodes are
    // computed. There is no id here; the engine adds it, as SchemaWireForm checks.
    thing.schema = {
        {"name", string().required().forceNew()},
        {"kind", string().optional().validate(StringInSlice({"a", "b"}))},
        {"size", integer().optional().validate(IntBetween(1, 10))},
        {"enabled", boolean().optional().defaultValue(Value::Bool(true))},
        {"note", string().optional()},
        {"server_side", string().computed()},
        {"nodes", listOfObjects(node).computed()},
    };
    thing.create = [&remote](ResourceData& d, const Meta&) -> Status {
        if (remote.failCreate == "before-id") return fail("create refused");
        // The ID comes first because the next line uses it as the map key. For the name "n" the
        // entry "id-n" holds "n".
        d.setId("id-" + d.getString("name"));
        remote.objects[d.id()] = d.getString("name");
        if (remote.failCreate == "after-id") return fail("read after create failed");
        d.set("server_side", "assigned");
        return ok();
    };
    thing.read = [&remote](ResourceData& d, const Meta& meta) -> Status {
        if (remote.clearOnRead) {
            d.setId("");
            return ok();
        }
        if (std::any_cast<std::string>(&meta) == nullptr) return fail("no provider data");
        d.set("note", Value::Null(Type::String()));
        return ok();
    };
    thing.update = [&remote](ResourceData&, const Meta&) -> Status {
        if (remote.failUpdate) return fail("update refused");
        return ok();
    };
    thing.del = [&remote](ResourceData& d, const Meta&) -> Status {
        remote.objects.erase(d.id());
        return ok();
    };
    thing.exists = [&remote](ResourceData&, const Meta&) -> std::expected<bool, Error> { return remote.exists; };
    thing.importable = true;
    p->resources.emplace("toy_thing", thing);

    Resource plain = thing;
    plain.importable = false;
    // A null callback means the resource can't be updated in place; the engine answers such a
    // change with an error instead of calling it.
    plain.update = nullptr;
    p->resources.emplace("toy_plain", plain);

    // Import IDs "name/id": the name goes into its attribute, the rest is the ID.
    Resource split = thing;
    // Only the first slash splits: "n/x" gives the name "n" and the ID "x", and "a/b/c" would give
    // "a" and "b/c". An ID such as "n/" passes here and leaves the resource ID empty, which the
    // engine then refuses.
    split.importState = [](ResourceData& d, const Meta& meta) -> Status {
        if (std::any_cast<std::string>(&meta) == nullptr) return fail("no provider data");
        std::string id = d.id();
        auto slash = id.find('/');
        if (slash == std::string::npos) return fail("expected name/id, got " + id);
        d.set("name", id.substr(0, slash));
        d.setId(id.substr(slash + 1));
        return ok();
    };
    p->resources.emplace("toy_split", split);

    Resource data;
    data.schema = {{"filter", string().optional()}, {"result", string().computed()}, {"count", integer().computed()}};
    data.read = [](ResourceData& d, const Meta&) -> Status {
        if (d.getString("filter") == "none") return ok();  // no id: a null object
        d.setId("data");
        d.set("result", "found " + d.getString("filter"));
        return ok();
    };
    p->dataSources.emplace("toy_data", data);
    return p;
}

// Gives each test its own Remote and a server already configured, so no object or flag carries
// over from one test to the next.
class SdkServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = newProviderServer(toyProvider(remote));
        auto schema = server->getProviderSchema({});
        // Taken from the published schema and not written out by hand, so the type includes the id
        // that the engine adds. toy_plain and toy_split have the same schema, and the same type
        // fits their states.
        thingType = schema.resourceSchemas.at("toy_thing").block.impliedType();
        dataType = schema.dataSourceSchemas.at("toy_data").block.impliedType();
        ConfigureProviderRequest configure;
        configure.config = DynamicValue::fromValue(
            Value::Object(schema.provider.block.impliedType(), {}), schema.provider.block.impliedType());
        ASSERT_TRUE(server->configureProvider(configure).diagnostics.empty());
    }

    Value object(std::map<std::string, Value> attrs) const { return Value::Object(thingType, std::move(attrs)); }
    DynamicValue dv(const Value& v) const { return DynamicValue::fromValue(v, thingType); }
    Value decode(const DynamicValue& d) const { return d.decode(thingType).value(); }

    // Plans and applies a create of name/kind through the engine.
    Value create(const std::string& name) {
        Value config = object({{"name", Value::String(name)}});
        PlanResourceChangeRequest plan{"toy_thing", DynamicValue::null(), dv(config), dv(config), {}, {}, {}};
        auto planned = server->planResourceChange(plan);
        EXPECT_TRUE(planned.diagnostics.empty());
        // The planned state and private data go into apply just as plan returned them, the way
        // Terraform hands them over.
        ApplyResourceChangeRequest apply{"toy_thing", DynamicValue::null(), planned.plannedState, dv(config),
                                         planned.plannedPrivate, {}};
        auto applied = server->applyResourceChange(apply);
        // Kept and not asserted, because the tests of failing creates come through here too. Each
        // call overwrites the diagnostics of the one before.
        lastDiagnostics = applied.diagnostics;
        return decode(applied.newState);
    }

    // Declared before server and therefore destroyed after it, which keeps the reference in the
    // callbacks valid until the fixture lets go of the server.
    Remote remote;
    std::shared_ptr<ProviderServer> server;
    Type thingType;
    Type dataType;
    Diagnostics lastDiagnostics;
};

TEST_F(SdkServerTest, SchemaWireForm) {
    auto schema = server->getProviderSchema({});
    EXPECT_TRUE(schema.serverCapabilities.getProviderSchemaOptional);
    EXPECT_FALSE(schema.serverCapabilities.planDestroy);
    EXPECT_EQ(schema.provider.block.findAttribute("id"), nullptr);
    const auto& block = schema.resourceSchemas.at("toy_thing").block;
    const auto* id = block.findAttribute("id");
    ASSERT_NE(id, nullptr);
    EXPECT_TRUE(id->optional && id->computed);
    const auto* nodes = block.findAttribute("nodes");
    ASSERT_NE(nodes, nullptr);
    ASSERT_TRUE(nodes->nestedType);
    EXPECT_EQ(nodes->nestedType->nesting, SchemaObject::Nesting::List);
    EXPECT_TRUE(nodes->computed && !nodes->optional);
    bool secretSensitive = false;
    for (const auto& a : nodes->nestedType->attributes)
        if (a.name == "secret") secretSensitive = a.sensitive && a.computed;
    EXPECT_TRUE(secretSensitive);
    EXPECT_EQ(block.findAttribute("size")->type, Type::Number());
}

TEST_F(SdkServerTest, ValidationMessagesCarryTheAttributePath) {
    auto validate = [&](std::map<std::string, Value> attrs) {
        return server->validateResourceConfig({"toy_thing", dv(object(std::move(attrs))), {}}).diagnostics;
    };
    // "A" fails because the choice is case-sensitive, and 11 lies just above the upper bound of
    // 10. name is given, so no third diagnostic joins these two.
    auto d = validate({{"name", Value::String("x")}, {"kind", Value::String("A")}, {"size", Value::Int(11)}});
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].summary, "expected kind to be one of [\"a\" \"b\"], got A");
    EXPECT_EQ(d[0].attribute, AttributePath::root("kind"));
    EXPECT_EQ(d[1].summary, "expected size to be in the range (1 - 10), got 11");
    EXPECT_TRUE(d[1].detail.empty());

    // Only the missing name is reported. The unknown kind gets past StringInSlice for now, since
    // its value can't be checked before it is known.
    d = validate({{"kind", Value::Unknown(Type::String())}});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].summary, "Missing required argument");

    d = validate({{"name", Value::String("x")}, {"server_side", Value::String("mine")}});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].summary, "Value for unconfigurable attribute");

    auto unknownType = server->validateResourceConfig({"toy_nope", DynamicValue::null(), {}}).diagnostics;
    ASSERT_EQ(unknownType.size(), 1u);
    EXPECT_EQ(unknownType[0].summary, "unknown resource type: toy_nope");
}

TEST_F(SdkServerTest, CreatePlansUnknownsAndApplyLeavesNone) {
    Value config = object({{"name", Value::String("n")}});
    auto plan = server->planResourceChange({"toy_thing", DynamicValue::null(), dv(config), dv(config), {}, {}, {}});
    // This flag makes Terraform tolerate small differences between plan and result, such as null
    // against "", that it would otherwise reject.
    EXPECT_TRUE(plan.legacyTypeSystem);
    Value planned = decode(plan.plannedState);
    EXPECT_TRUE(planned.attr("id")->isUnknown());
    EXPECT_TRUE(planned.attr("server_side")->isUnknown());
    EXPECT_EQ(*planned.attr("enabled"), Value::Bool(true));
    // On a create the list holds id but not name, although name is the attribute marked forceNew.
    EXPECT_EQ(plan.requiresReplace, std::vector<AttributePath>{AttributePath::root("id")});

    Value state = create("n");
    EXPECT_TRUE(lastDiagnostics.empty());
    EXPECT_EQ(*state.attr("id"), Value::String("id-n"));
    EXPECT_EQ(*state.attr("server_side"), Value::String("assigned"));
    EXPECT_TRUE(state.attr("nodes")->isNull());  // planned unknown, never set
    EXPECT_TRUE(state.isWhollyKnown());
}

TEST_F(SdkServerTest, FailedCreates) {
    remote.failCreate = "before-id";
    EXPECT_TRUE(create("n").isNull());
    ASSERT_EQ(lastDiagnostics.size(), 1u);
    EXPECT_EQ(lastDiagnostics[0].summary, "create refused");
    EXPECT_TRUE(lastDiagnostics[0].detail.empty());

    remote.failCreate = "after-id";
    Value state = create("m");  // kept (Terraform taints it): the object exists remotely
    EXPECT_EQ(*state.attr("id"), Value::String("id-m"));
    ASSERT_EQ(lastDiagnostics.size(), 1u);
    EXPECT_EQ(lastDiagnostics[0].summary, "read after create failed");
}

TEST_F(SdkServerTest, UnchangedPlanReturnsPriorBytesAndChangesPlanUpdatesOrReplacement) {
    Value state = create("n");
    // A prior holding "" where the configuration has nothing is no change.
    state.setAttr("note", Value::String(""));
    Value config = object({{"name", Value::String("n")}});
    Value proposed = state;
    proposed.setAttr("note", Value::Null(Type::String()));
    PlanResourceChangeRequest req{"toy_thing", dv(state), dv(proposed), dv(config), "prior-private", {}, {}};
    auto plan = server->planResourceChange(req);
    // The answer has to match the prior state in its encoded form, with note still "" and not the
    // proposed null.
    EXPECT_EQ(plan.plannedState, req.priorState);
    EXPECT_EQ(plan.plannedPrivate, "prior-private");
    EXPECT_TRUE(plan.requiresReplace.empty());

    proposed.setAttr("note", Value::String("hello"));
    plan = server->planResourceChange({"toy_thing", dv(state), dv(proposed), dv(config), {}, {}, {}});
    // In an in-place update this computed value stays known; only the replacement further down
    // makes it unknown again.
    EXPECT_EQ(*decode(plan.plannedState).attr("server_side"), Value::String("assigned"));
    EXPECT_TRUE(plan.requiresReplace.empty());

    // The configuration still says "n", so the replacement found here comes from comparing the
    // proposed state with the prior one.
    proposed.setAttr("name", Value::String("renamed"));
    plan = server->planResourceChange({"toy_thing", dv(state), dv(proposed), dv(config), {}, {}, {}});
    EXPECT_EQ(plan.requiresReplace,
              (std::vector<AttributePath>{AttributePath::root("name"), AttributePath::root("id")}));
    EXPECT_TRUE(decode(plan.plannedState).attr("server_side")->isUnknown());
}

TEST_F(SdkServerTest, UpdateFailureKeepsPriorAndMissingUpdateIsAnError) {
    Value state = create("n");
    Value planned = state;
    planned.setAttr("note", Value::String("new"));
    remote.failUpdate = true;
    auto applied = server->applyResourceChange({"toy_thing", dv(state), dv(planned), dv(planned), {}, {}});
    ASSERT_EQ(applied.diagnostics.size(), 1u);
    EXPECT_EQ(applied.diagnostics[0].summary, "update refused");
    // The prior state comes back untouched, so "new" isn't recorded as if it had been applied.
    EXPECT_EQ(decode(applied.newState), state);

    // failUpdate is still set, but toy_plain has no update callback to look at it, so the message
    // must come from the engine.
    Value plain = Value::Object(thingType, state.entries());
    auto noUpdate = server->applyResourceChange({"toy_plain", dv(plain), dv(planned), dv(planned), {}, {}});
    ASSERT_EQ(noUpdate.diagnostics.size(), 1u);
    EXPECT_EQ(noUpdate.diagnostics[0].summary, "doesn't support update");
}

TEST_F(SdkServerTest, DestroyPlanAndDelete) {
    Value state = create("n");
    ASSERT_EQ(remote.objects.count("id-n"), 1u);
    auto plan = server->planResourceChange({"toy_thing", dv(state), DynamicValue::null(), DynamicValue::null(),
                                            "keep", {}, {}});
    EXPECT_TRUE(plan.plannedState.isNull());
    EXPECT_EQ(plan.plannedPrivate, "keep");
    // A null planned state turns apply into a delete. The configuration and private data may be
    // empty for that.
    auto applied = server->applyResourceChange({"toy_thing", dv(state), DynamicValue::null(), {}, {}, {}});
    EXPECT_TRUE(applied.diagnostics.empty());
    EXPECT_TRUE(applied.newState.isNull());
    EXPECT_EQ(remote.objects.count("id-n"), 0u);
}

TEST_F(SdkServerTest, ReadRulesAndImport) {
    Value state = create("n");
    state.setAttr("note", Value::String(""));
    auto read = server->readResource({"toy_thing", dv(state), "privateData", {}, {}});
    EXPECT_TRUE(read.diagnostics.empty());
    EXPECT_EQ(read.privateData, "privateData");
    EXPECT_EQ(*decode(read.newState).attr("note"), Value::String(""));  // "" survives a null read

    // exists answering false is enough for a null state, although read itself would have
    // succeeded.
    remote.exists = false;
    EXPECT_TRUE(server->readResource({"toy_thing", dv(state), {}, {}, {}}).newState.isNull());
    remote.exists = true;
    remote.clearOnRead = true;
    EXPECT_TRUE(server->readResource({"toy_thing", dv(state), {}, {}, {}}).newState.isNull());
    remote.clearOnRead = false;

    // Without an importer of its own a resource takes the whole text as its ID, slash included,
    // and name stays null.
    auto imported = server->importResourceState({"toy_thing", "PRJ/x", {}});
    ASSERT_EQ(imported.importedResources.size(), 1u);
    EXPECT_EQ(imported.importedResources[0].typeName, "toy_thing");
    Value importedState = decode(imported.importedResources[0].state);
    EXPECT_EQ(*importedState.attr("id"), Value::String("PRJ/x"));
    EXPECT_TRUE(importedState.attr("name")->isNull());

    auto refused = server->importResourceState({"toy_plain", "x", {}});
    ASSERT_EQ(refused.diagnostics.size(), 1u);
    EXPECT_EQ(refused.diagnostics[0].summary, "resource toy_plain doesn't support import");
}

TEST_F(SdkServerTest, ImportWithItsOwnIdRules) {
    auto imported = server->importResourceState({"toy_split", "n/x", {}});
    ASSERT_TRUE(imported.diagnostics.empty());
    ASSERT_EQ(imported.importedResources.size(), 1u);
    Value state = decode(imported.importedResources[0].state);
    EXPECT_EQ(*state.attr("id"), Value::String("x"));
    EXPECT_EQ(*state.attr("name"), Value::String("n"));
    EXPECT_TRUE(state.attr("note")->isNull());

    struct Case {
        const char* id;
        const char* summary;
    };
    // The first ID fails in the importer itself. The second gets through it with an empty ID, and
    // the engine reports that.
    for (const auto& c : std::vector<Case>{{"plain", "expected name/id, got plain"},
                                           {"n/", "import of toy_split with ID \"n/\" gave no resource ID"}}) {
        SCOPED_TRACE(c.id);
        auto refused = server->importResourceState({"toy_split", c.id, {}});
        EXPECT_TRUE(refused.importedResources.empty());
        ASSERT_EQ(refused.diagnostics.size(), 1u);
        EXPECT_EQ(refused.diagnostics[0].summary, c.summary);
    }
}

TEST_F(SdkServerTest, UpgradeFillsAndDropsAttributes) {
    UpgradeResourceStateRequest req;
    req.typeName = "toy_thing";
    // The stored state lacks kind, holds a key the schema doesn't know, and has a size of 23
    // digits, too long for 64 bits or for a double to keep exactly. That size is also far outside
    // 1 to 10, so the upgrade has to succeed without applying the validators.
    req.rawState.json = R"({"id":"id-n","name":"n","removed_long_ago":"x","size":12345678901234567890123})";
    auto up = server->upgradeResourceState(req);
    ASSERT_TRUE(up.diagnostics.empty());
    Value v = decode(up.upgradedState);
    EXPECT_EQ(*v.attr("name"), Value::String("n"));
    EXPECT_TRUE(v.attr("kind")->isNull());
    EXPECT_EQ(v.attr("size")->asNumber().text(), "12345678901234567890123");
}

TEST_F(SdkServerTest, DataSourceReads) {
    Value config = Value::Object(dataType, {{"filter", Value::String("x")}});
    auto read = server->readDataSource({"toy_data", DynamicValue::fromValue(config, dataType), {}, {}});
    ASSERT_TRUE(read.diagnostics.empty());
    Value state = read.state.decode(dataType).value();
    EXPECT_EQ(*state.attr("id"), Value::String("data"));
    EXPECT_EQ(*state.attr("result"), Value::String("found x"));
    EXPECT_TRUE(state.attr("count")->isNull());
    EXPECT_TRUE(state.isWhollyKnown());

    Value none = Value::Object(dataType, {{"filter", Value::String("none")}});
    EXPECT_TRUE(server->readDataSource({"toy_data", DynamicValue::fromValue(none, dataType), {}, {}}).state.isNull());
}

}  // namespace sdk_server_test
