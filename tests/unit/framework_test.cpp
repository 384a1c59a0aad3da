// The attribute-based framework driven through the ProviderServer interface
// with a toy provider, resource and data source.
#include <gtest/gtest.h>

#include <mutex>

#include "terraform/framework/server.h"
#include "terraform/values/codec.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace framework_test {

using namespace terraform::framework;
using terraform::protocol::DynamicValue;
using terraform::protocol::ProviderServer;
namespace proto = terraform::protocol;

// What the toy resource does, set by each test, and what it saw.
struct Script {
    // Held only while saw() appends. The tests read configuredWith without it, after the server
    // call has returned.
    std::mutex mutex;
    std::vector<std::string> configuredWith;  // one entry per configured instance
    // Thing::finish gives each value its own meaning for create and update. Thing::remove only
    // tells Ok from the rest, so any other outcome makes a delete fail.
    enum class Outcome { Ok, ErrorNoState, ErrorWithState, NoState } outcome = Outcome::Ok;
    // Empty unless a test sets it. Thing::modifyPlan checks for that first, because calling an
    // empty std::function throws.
    std::function<void(const ModifyPlanRequest&, ModifyPlanResponse&)> modifyPlan;
    std::string readName;  // non-empty: read refreshes "name" to this
    // Wins over readName, as Thing::read checks it first and returns.
    bool readRemoves = false;

    // Turns the provider data into a string the tests can compare: "absent" when nothing was
    // handed over, the text itself when it is a std::string, otherwise the name of the held type.
    // The pointer form of any_cast yields null on a mismatch instead of throwing, so data of a
    // wrong type shows up as a failed comparison and not as an exception inside the server.
    void saw(const std::any& data) {
        std::lock_guard lock(mutex);
        configuredWith.push_back(!data.has_value()                        ? "absent"
                                 : std::any_cast<std::string>(&data)     ? *std::any_cast<std::string>(&data)
                                                                         : heldTypeName(data));
    }
};

// Covers eight of the nine attributes of thingSchema(). "secret" has no field here, so
// Thing::finish has to write it separately by name.
struct ThingModel {
    StringValue Id, Name, Zone, Region, Status, Label;
    Int64Value Size;
    SetValue Tags;
};

// Built once, on first use, and then shared by every Thing and by the typed data test. The names
// must match the keys in thingSchema().
const ModelBinding<ThingModel>& thingBinding() {
    static const auto b = ModelBinding<ThingModel>()
                              .field("id", &ThingModel::Id)
                              .field("name", &ThingModel::Name)
                              .field("zone", &ThingModel::Zone)
                              .field("region", &ThingModel::Region)
                              .field("status", &ThingModel::Status)
                              .field("label", &ThingModel::Label)
                              .field("size", &ThingModel::Size)
                              .field("tags", &ThingModel::Tags);
    return b;
}

// Each attribute stands for one way of planning. With a changed configuration "id" keeps its prior
// value, "status", "label" and "secret" turn unknown, "size" takes its default, and a new "zone"
// or "region" asks for replacement. The expected values in the tests depend on these flags, so
// changing one here changes several tests.
Schema thingSchema() {
    Schema s;
    s.description = "A toy thing";
    s.attributes["id"] = attribute(Kind::String)
                             .computed()
                             .markdownDescription("The **id**")
                             .planModifier(useStateForUnknown());
    s.attributes["name"] = attribute(Kind::String).required().description("Name");
    s.attributes["zone"] = attribute(Kind::String).optional().planModifier(requiresReplace());
    s.attributes["region"] = attribute(Kind::String).optional().planModifier(requiresReplace());
    s.attributes["status"] = attribute(Kind::String).computed();
    // Optional and computed: a configured value wins, and without one the plan leaves it unknown
    // for create or update to fill with "made".
    s.attributes["label"] = attribute(Kind::String).optional().computed();
    // A default does not make the attribute configurable. It is computed only, so a configuration
    // that sets it is refused at validation.
    s.attributes["size"] = attribute(Kind::Int64).computed().defaultValue(Value::Int(10));
    s.attributes["tags"] = attribute(Kind::Set, Kind::String).optional();
    s.attributes["secret"] = attribute(Kind::String).computed().sensitive();
    return s;
}

// Keeps no state of its own besides the shared Script. The factories make a new object at every
// call, so whatever a test sets or wants to see must live in the Script to reach the instance that
// serves the request.
class Thing : public Resource {
public:
    explicit Thing(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::string typeName(const std::string& provider) const override { return provider + "_thing"; }
    Schema schema() const override { return thingSchema(); }
    void configure(const ResourceConfigureRequest& req, Diagnostics&) override { script_->saw(req.providerData); }
    void modifyPlan(const ModifyPlanRequest& req, ModifyPlanResponse& resp) override {
        if (script_->modifyPlan) script_->modifyPlan(req, resp);
    }
    // Starts from the plan and replaces what is still unknown there, since Terraform accepts no
    // unknown values in a stored state. "id" and "status" are set here, "label" only if the
    // configuration left it open, and "secret" in finish(). "size" already carries its default of
    // 10 from the plan.
    void create(const CreateRequest& req, CreateResponse& resp) override {
        ThingModel m;
        append(resp.diagnostics, thingBinding().read(req.plan, m));
        m.Id = StringValue::known("thing-1");
        m.Status = StringValue::known("ready");
        if (m.Label.isUnknown()) m.Label = StringValue::known("made");
        finish(m, resp.state, resp.diagnostics);
    }
    void read(const ReadRequest&, ReadResponse& resp) override {
        // Must come before the refresh of "name", which would otherwise write into a state that is
        // to be removed.
        if (script_->readRemoves) return resp.state.removeResource();
        // Writes one attribute and leaves the others as they came in. With readName empty nothing
        // is written, and the response keeps the current state.
        if (!script_->readName.empty())
            resp.state.set("name", StringValue::known(script_->readName), resp.diagnostics);
    }
    // Does not set "id": the plan already holds the prior one through useStateForUnknown. "label"
    // is filled again because any change to the configuration plans it as unknown when it is not
    // configured.
    void update(const UpdateRequest& req, UpdateResponse& resp) override {
        ThingModel m;
        append(resp.diagnostics, thingBinding().read(req.plan, m));
        m.Status = StringValue::known("updated");
        if (m.Label.isUnknown()) m.Label = StringValue::known("made");
        finish(m, resp.state, resp.diagnostics);
    }
    // Leaves the state alone in both cases. ApplyDelete expects a null state after success and the
    // prior object after an error, and both come from the framework.
    void remove(const DeleteRequest&, DeleteResponse& resp) override {
        if (script_->outcome != Script::Outcome::Ok) resp.diagnostics.push_back(Diagnostic::error("http error", "gone wrong"));
    }

private:
    // Shared end of create and update, where the scripted outcome decides what reaches the state.
    // ErrorNoState writes nothing, so the state stays as the framework supplied it: null for a
    // create, the prior object for an update.
    void finish(const ThingModel& m, Data& state, Diagnostics& diags) {
        switch (script_->outcome) {
            case Script::Outcome::Ok: append(diags, thingBinding().write(m, state)); break;
            case Script::Outcome::ErrorNoState: diags.push_back(Diagnostic::error("http error", "refused")); break;
            // Stores the object and reports an error as well, like a request that failed halfway.
            // ApplyCreate expects the state to be kept in spite of the error.
            case Script::Outcome::ErrorWithState:
                append(diags, thingBinding().write(m, state));
                diags.push_back(Diagnostic::error("http error", "half done"));
                break;
            case Script::Outcome::NoState: state.removeResource(); break;
        }
        // The check keeps a null state null, which the NoState case and a refused create rely on.
        // After a refused update the state is the prior object, and "secret" gets the value it
        // already had, so it still equals the prior state.
        if (!state.isNull()) state.setAttribute("secret", Value::String("s3cret"), diags);
    }
    std::shared_ptr<Script> script_;
};

// A resource that can be imported, and one whose schema is wrong.
class Importable : public Thing, public ResourceWithImportState {
public:
    using Thing::Thing;
    // Needs a type name of its own, because it is served next to Thing by the same provider.
    std::string typeName(const std::string& provider) const override { return provider + "_importable"; }
    void importState(const ImportStateRequest& req, ImportStateResponse& resp) override {
        // Puts the import id into the attribute "id" and nothing else. The Import test expects all
        // other attributes to be null.
        importStatePassthroughId("id", req, resp);
    }
};

// Its schema breaks one rule on purpose: "zone" is optional but not computed, and yet has a
// default. thingSchema() returns a new Schema each time, so the change does not reach Thing.
class BadDefault : public Thing {
public:
    using Thing::Thing;
    std::string typeName(const std::string& provider) const override { return provider + "_bad"; }
    Schema schema() const override {
        Schema s = thingSchema();
        s.attributes["zone"].defaultValue = Value::String("eu");
        return s;
    }
};

// Records its provider data in the same Script as the resources, which lets one list show that the
// two kinds receive different data.
class Info : public DataSource {
public:
    explicit Info(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::string typeName(const std::string& provider) const override { return provider + "_info"; }
    Schema schema() const override {
        Schema s;
        s.attributes["key"] = attribute(Kind::String).required();
        s.attributes["value"] = attribute(Kind::String).computed();
        return s;
    }
    void configure(const DataSourceConfigureRequest& req, Diagnostics&) override { script_->saw(req.providerData); }
    void read(const DataSourceReadRequest& req, DataSourceReadResponse& resp) override {
        auto key = req.config.get<std::string>("key", resp.diagnostics);
        // Only "value" is written. The test still expects "key" in the result, so the response
        // state has to start out with the configuration: key "k" gives key "k" and value "value of
        // k".
        resp.state.set("value", StringValue::known("value of " + key.value()), resp.diagnostics);
    }

private:
    std::shared_ptr<Script> script_;
};

// Binds two of the four attributes in the provider's schema. "path" and "password" matter only to
// the schema and validation tests.
struct ToyModel {
    StringValue Endpoint;
    Int64Value Retries;
};

// Hands its one Script to every resource and data source it creates, so a test can steer and watch
// them without holding the objects themselves.
class Toy : public Provider {
public:
    explicit Toy(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::string typeName() const override { return "toy"; }
    Schema schema() const override {
        Schema s;
        // Has both kinds of description so that SchemaWireForm can check that the Markdown one is
        // sent. "password" has only a plain one.
        s.attributes["endpoint"] = attribute(Kind::String)
                                       .optional()
                                       .description("plain text")
                                       .markdownDescription("The *endpoint*")
                                       .validator(stringMatchesRegex("^https?://.*$", "must be a URL"));
        // No message is given here, so the diagnostic quotes the expression itself, whereas the
        // one for "endpoint" uses its message.
        s.attributes["path"] = attribute(Kind::String).optional().validator(stringMatchesRegex("^/"));
        s.attributes["retries"] = attribute(Kind::Int64).optional();
        s.attributes["password"] = attribute(Kind::String).optional().sensitive().description("pw");
        return s;
    }
    void configure(const ProviderConfigureRequest& req, ProviderConfigureResponse& resp) override {
        ToyModel m;
        static const auto binding =
            ModelBinding<ToyModel>().field("endpoint", &ToyModel::Endpoint).field("retries", &ToyModel::Retries);
        append(resp.diagnostics, binding.read(req.config, m));
        // The endpoint "fail" is the tests' switch for an error. There is no return after it: the
        // data below is set all the same, and a test checks that it is stored in spite of the
        // error.
        if (m.Endpoint.value() == "fail") resp.diagnostics.push_back(Diagnostic::error("endpoint is required", "x"));
        // Must be held as a std::string, because saw() asks for exactly that type and any_cast
        // does not convert. Different texts for resources and data sources show which of the two
        // was passed on.
        resp.resourceData = std::string("resource data for " + m.Endpoint.value());
        resp.dataSourceData = std::string("data-source data for " + m.Endpoint.value());
    }
    std::vector<ResourceFactory> resources() const override {
        // The factories capture this copy and not the provider object, so they keep the Script
        // alive and stay valid even if the Toy is gone.
        auto s = script_;
        return {[s] { return std::make_unique<Thing>(s); }, [s] { return std::make_unique<Importable>(s); },
                [s] { return std::make_unique<BadDefault>(s); }};
    }
    std::vector<DataSourceFactory> dataSources() const override {
        auto s = script_;
        return {[s] { return std::make_unique<Info>(s); }};
    }

private:
    std::shared_ptr<Script> script_;
};

// ---------------------------------------------------------------- helpers

const Type kThingType = thingSchema().type();

// Attributes left out of the map are null, not missing. stored() names neither "region" nor
// "tags", and it equals a state decoded from JSON where both are null.
Value thing(std::map<std::string, Value> attrs) { return Value::Object(kThingType, std::move(attrs)); }
DynamicValue dv(const Value& v) { return DynamicValue::fromValue(v, kThingType); }
// A failed decode marks the test as failed but does not stop it, and the caller goes on with an
// empty Value. The error text is only evaluated in that case.
Value decoded(const DynamicValue& d) {
    auto v = d.decode(kThingType);
    EXPECT_TRUE(v.has_value()) << v.error();
    return v ? *v : Value();
}
Value str(const char* s) { return Value::String(s); }
// Stands for a value that Terraform cannot know yet, which is different from null: null means not
// set.
Value unknownString() { return Value::Unknown(Type::String()); }
// A set, so the order given does not matter: tags({"b", "a"}) equals tags({"a", "b"}).
Value tags(std::vector<std::string> t) { return Value::Set(Type::String(), stringValues(t)); }

// GoogleTest builds a new fixture for each test, so script settings, recorded data and provider
// configuration never carry over. script must be declared before server, whose initializer uses
// it. Both hold the same Script, so a change made by a test takes effect at the next request.
struct FrameworkServerTest : ::testing::Test {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<ProviderServer> server = newProviderServer(std::make_shared<Toy>(script));

    // A throwaway Toy supplies the type, which keeps it in step with the provider's schema.
    DynamicValue providerConfig(std::map<std::string, Value> attrs) {
        Type t = Toy(script).schema().type();
        return DynamicValue::fromValue(Value::Object(t, std::move(attrs)), t);
    }
    // Plays Terraform's part in a plan. A "label" missing from the configuration is proposed with
    // its prior value "made", while a configured "mine" stays. On a create the prior object is
    // null, so computed attributes are proposed as null. The request carries the bare
    // configuration too, which lets the framework tell a configured value from one that was
    // carried over.
    proto::PlanResourceChangeResponse plan(const Value& prior, const Value& config, const std::string& privateData = "") {
        // Terraform's proposal: config values, prior values for computed attributes left null.
        Value proposed = config;
        if (config.isKnown())
            for (const auto& [name, a] : thingSchema().attributes)
                if (a.computed && config.attr(name)->isNull())
                    proposed.setAttr(name, prior.isKnown() ? *prior.attr(name) : Value::Null(a.type()));
        proto::PlanResourceChangeRequest r;
        r.typeName = "toy_thing";
        r.priorState = dv(prior);
        r.proposedNewState = dv(proposed);
        r.config = dv(config);
        r.priorPrivate = privateData;
        return server->planResourceChange(r);
    }
    // Sends the same private data every time, so ApplyCreate can expect it back with a saved state
    // and ApplyDelete can expect it to be dropped. A null prior makes it a create, a null planned
    // state a delete, and neither an update.
    proto::ApplyResourceChangeResponse apply(const Value& prior, const Value& planned, const Value& config) {
        proto::ApplyResourceChangeRequest r;
        r.typeName = "toy_thing";
        r.priorState = dv(prior);
        r.plannedState = dv(planned);
        r.config = dv(config);
        r.plannedPrivate = "{\"p\":1}";
        return server->applyResourceChange(r);
    }
};

// A created thing as the toy resource stores it.
Value stored() {
    // Must agree with what Thing::create makes of name "a" and zone "z1": "thing-1", "ready" and
    // "made" from create, 10 from the schema's default, "s3cret" from finish().
    return thing({{"id", str("thing-1")}, {"name", str("a")}, {"zone", str("z1")}, {"status", str("ready")},
                  {"label", str("made")}, {"size", Value::Int(10)}, {"secret", str("s3cret")}});
}
// The configuration that would have led to this state. It leaves out the attributes that are only
// computed, which a user may not set, and also "label", so that "label" counts as computed and not
// as configured.
Value configOf(const Value& state) {
    return thing({{"name", *state.attr("name")}, {"zone", *state.attr("zone")}, {"region", *state.attr("region")},
                  {"tags", *state.attr("tags")}});
}

// ---------------------------------------------------------------- schema

TEST_F(FrameworkServerTest, SchemaWireForm) {
    // "toy_bad" makes this call report a diagnostic, which the next test checks. This one looks
    // only at the schemas, which are filled in all the same.
    auto r = server->getProviderSchema({});
    EXPECT_EQ(r.serverCapabilities, (proto::ServerCapabilities{true, true, true}));
    EXPECT_FALSE(r.providerMeta.has_value());

    const auto& p = r.provider.block;
    ASSERT_EQ(p.attributes.size(), 4u);
    const auto* endpoint = p.findAttribute("endpoint");
    EXPECT_EQ(endpoint->description, "The *endpoint*");
    EXPECT_EQ(endpoint->descriptionKind, proto::StringKind::Markdown);
    EXPECT_TRUE(endpoint->optional);
    EXPECT_FALSE(endpoint->required || endpoint->computed || endpoint->sensitive);
    const auto* password = p.findAttribute("password");
    EXPECT_EQ(password->description, "pw");
    EXPECT_EQ(password->descriptionKind, proto::StringKind::Plain);
    EXPECT_TRUE(password->sensitive);
    // Declared as Int64 but sent as a number, Terraform's only numeric type. That is why a value
    // such as 1.5 can arrive and has to be refused in validation.
    EXPECT_EQ(p.findAttribute("retries")->type, Type::Number());

    const auto& t = r.resourceSchemas.at("toy_thing");
    EXPECT_EQ(t.block.description, "A toy thing");
    EXPECT_EQ(t.block.attributes.size(), 9u);  // no implicit id beyond the declared one
    EXPECT_EQ(t.block.findAttribute("tags")->type, Type::Set(Type::String()));
    EXPECT_TRUE(t.block.findAttribute("name")->required);
    EXPECT_TRUE(t.block.findAttribute("label")->optional && t.block.findAttribute("label")->computed);
    EXPECT_EQ(t.block.findAttribute("id")->descriptionKind, proto::StringKind::Markdown);
    EXPECT_TRUE(r.dataSourceSchemas.count("toy_info"));

    auto meta = server->getMetadata({});
    // Sorted by name, whereas Toy::resources() lists them as thing, importable, bad.
    EXPECT_EQ(meta.resources, (std::vector<std::string>{"toy_bad", "toy_importable", "toy_thing"}));
    EXPECT_EQ(meta.dataSources, std::vector<std::string>{"toy_info"});
}

TEST_F(FrameworkServerTest, DefaultOnNonComputedAttributeIsRejected) {
    auto expected = Diagnostic::error(
        "Schema Using Attribute Default For Non-Computed Attribute",
        "Attribute \"zone\" must be computed when using default. This is an issue with the provider and should be "
        "reported to the provider developers.",
        proto::AttributePath::root("zone"));
    // Exactly one diagnostic for the whole provider, although three resources share almost the
    // same schema: only "toy_bad" has the default on "zone".
    EXPECT_EQ(server->getProviderSchema({}).diagnostics, Diagnostics{expected});
    // The configuration does not set "zone", so the error can only come from the schema itself.
    proto::ValidateResourceConfigRequest v{"toy_bad", dv(thing({{"name", str("a")}})), {}};
    EXPECT_EQ(server->validateResourceConfig(v).diagnostics, Diagnostics{expected});
    // Other types are unaffected.
    v.typeName = "toy_thing";
    EXPECT_TRUE(server->validateResourceConfig(v).diagnostics.empty());
}

// ---------------------------------------------------------------- validation

TEST_F(FrameworkServerTest, RegexValidatorOnConfiguredValuesOnly) {
    struct Case {
        const char* name;
        std::map<std::string, Value> config;
        Diagnostics want;
    };
    auto path = [](const char* a) { return proto::AttributePath::root(a); };
    // "/abs" passes "^/" only because the expression is searched for: a full match would accept
    // nothing but "/". An empty string is a value and gets checked, while null and unknown are
    // skipped. "retries" has no validator, so its error shows that validation also checks whether
    // a number fits the declared kind.
    std::vector<Case> cases = {
        {"match", {{"endpoint", str("https://x")}}, {}},
        {"mismatch with message",
         {{"endpoint", str("localhost")}},
         {Diagnostic::error("Invalid Attribute Value Match", "Attribute endpoint must be a URL, got: localhost",
                            path("endpoint"))}},
        {"empty string is checked",
         {{"endpoint", str("")}},
         {Diagnostic::error("Invalid Attribute Value Match", "Attribute endpoint must be a URL, got: ",
                            path("endpoint"))}},
        {"mismatch without message",
         {{"path", str("relative")}},
         {Diagnostic::error("Invalid Attribute Value Match",
                            "Attribute path value must match regular expression '^/', got: relative", path("path"))}},
        {"search, not full match", {{"path", str("/abs")}}, {}},
        {"null skipped", {}, {}},
        {"unknown skipped", {{"endpoint", unknownString()}}, {}},
        {"non-integer int64",
         {{"retries", Value::NumberVal(*terraform::values::Number::parse("1.5"))}},
         {conversionError(path("retries"), "Value 1.5 is not an integer.")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server->validateProviderConfig({providerConfig(c.config)}).diagnostics, c.want);
    }
}

TEST_F(FrameworkServerTest, ValueForReadOnlyAttributeIsRefused) {
    // Builds the full expected text, as the tests compare whole diagnostics and not only
    // summaries.
    auto refused = [](const char* attribute) {
        return Diagnostic::error(
            "Invalid Configuration for Read-Only Attribute",
            std::string("Cannot set a value for ") + attribute +
                ": the provider has marked this attribute as read-only. Remove the configuration line setting the "
                "value.\n\nRefer to the provider documentation or contact the provider developers for additional "
                "information about configurable and read-only attributes that are supported.",
            proto::AttributePath::root(attribute));
    };
    struct Case {
        const char* name;
        std::map<std::string, Value> config;
        Diagnostics want;
    };
    // What counts is whether the attribute is optional: "status", "secret" and "size" are refused,
    // "label" is accepted though it is computed too. Each case sets "name" because it is required.
    std::vector<Case> cases = {
        {"computed-only, known", {{"name", str("a")}, {"status", str("x")}}, {refused("status")}},
        // A reference still unknown at validation is a configured value all the same.
        {"computed-only, unknown", {{"name", str("a")}, {"secret", unknownString()}}, {refused("secret")}},
        {"computed-only with a default", {{"name", str("a")}, {"size", Value::Int(3)}}, {refused("size")}},
        {"optional and computed", {{"name", str("a")}, {"label", str("mine")}}, {}},
        {"left out", {{"name", str("a")}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        proto::ValidateResourceConfigRequest v{"toy_thing", dv(thing(c.config)), {}};
        EXPECT_EQ(server->validateResourceConfig(v).diagnostics, c.want);
    }
}

// ---------------------------------------------------------------- planning

TEST_F(FrameworkServerTest, PlanOfCreateAppliesDefaultsAndMarksComputedUnknown) {
    // The tags are given as b, a and expected as a, b, which compares equal because they form a
    // set.
    Value config = thing({{"name", str("a")}, {"zone", str("z1")}, {"tags", tags({"b", "a"})}});
    auto r = plan(Value::Null(kThingType), config, "prior-private");
    EXPECT_TRUE(r.diagnostics.empty());
    EXPECT_FALSE(r.legacyTypeSystem);
    EXPECT_EQ(r.plannedPrivate, "prior-private");
    EXPECT_TRUE(r.requiresReplace.empty());  // nothing to replace on create
    // Attributes that are not computed keep what the configuration says, so "region" stays null
    // and does not become unknown.
    EXPECT_EQ(decoded(r.plannedState),
              thing({{"id", unknownString()}, {"name", str("a")}, {"zone", str("z1")}, {"status", unknownString()},
                     {"label", unknownString()}, {"size", Value::Int(10)}, {"secret", unknownString()},
                     {"tags", tags({"a", "b"})}}));
}

TEST_F(FrameworkServerTest, PlanOfUpdate) {
    Value prior = stored();
    struct Case {
        const char* name;
        Value config;
        Value want;
        std::vector<proto::AttributePath> replace;
    };
    // Takes the object by value and returns the changed copy, so prior and the result of
    // configOf(prior) can serve as the base for every case.
    auto with = [](Value v, std::map<std::string, Value> changes) {
        for (auto& [k, x] : changes) v.setAttr(k, x);
        return v;
    };
    using proto::AttributePath;
    // In "rename" the name goes from "a" to "b", which counts as a change to the whole object.
    // "status", "label" and "secret" become unknown, "id" stays "thing-1" and "size" stays 10. In
    // "no change" the same attributes keep their prior values, as otherwise every plan would show
    // a difference.
    std::vector<Case> cases = {
        // An unchanged configuration plans the prior state exactly: nothing turns unknown.
        {"no change", configOf(prior), prior, {}},
        // A change: computed attributes without default or modifier become unknown, the id keeps its
        // prior value and the default stays.
        {"rename",
         with(configOf(prior), {{"name", str("b")}}),
         with(prior, {{"name", str("b")}, {"status", unknownString()}, {"label", unknownString()},
                      {"secret", unknownString()}}),
         {}},
        {"configured optional+computed",
         with(configOf(prior), {{"label", str("mine")}}),
         with(prior, {{"label", str("mine")}, {"status", unknownString()}, {"secret", unknownString()}}),
         {}},
        // Replacement paths come sorted and unique.
        {"move",
         with(configOf(prior), {{"zone", str("z2")}, {"region", str("r1")}}),
         with(prior, {{"zone", str("z2")}, {"region", str("r1")}, {"status", unknownString()},
                      {"label", unknownString()}, {"secret", unknownString()}}),
         {AttributePath::root("region"), AttributePath::root("zone")}},
        // An unknown configuration value differs from the prior one: replacement.
        {"unknown zone",
         with(configOf(prior), {{"zone", unknownString()}}),
         with(prior, {{"zone", unknownString()}, {"status", unknownString()}, {"label", unknownString()},
                      {"secret", unknownString()}}),
         {AttributePath::root("zone")}},
    };
    // Adds "zone" a second time, after the attribute's own requiresReplace() has already asked for
    // it. The cases expect it once, which shows that duplicates are removed. The null check skips
    // destroy plans, which have no attributes to compare.
    script->modifyPlan = [](const ModifyPlanRequest& req, ModifyPlanResponse& resp) {
        // The resource's own hook sees the framework's plan and may add paths.
        if (!req.plan.isNull() && req.plan.attribute("zone") != req.state.attribute("zone"))
            resp.requiresReplace.push_back(AttributePath::root("zone"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = plan(prior, c.config);
        EXPECT_TRUE(r.diagnostics.empty());
        EXPECT_EQ(decoded(r.plannedState), c.want);
        EXPECT_EQ(r.requiresReplace, c.replace);
    }
}

TEST_F(FrameworkServerTest, UseStateForUnknownKeepsPriorNullAndLeavesUnknownConfigAlone) {
    Value prior = stored();
    prior.setAttr("id", Value::Null(Type::String()));
    Value config = configOf(prior);
    // Some change is needed here: an unchanged configuration plans the prior state as it is, and
    // useStateForUnknown would have no unknown value to work on. A prior null is kept as null and
    // is not left unknown.
    config.setAttr("name", str("b"));
    EXPECT_TRUE(decoded(plan(prior, config).plannedState).attr("id")->isNull());
}

TEST_F(FrameworkServerTest, DestroyPlanStaysNull) {
    // Filled in by hand and not through plan(), which would build a proposal from a configuration.
    // For a destroy, both the proposed state and the configuration are null.
    proto::PlanResourceChangeRequest r;
    r.typeName = "toy_thing";
    r.priorState = dv(stored());
    r.proposedNewState = DynamicValue::null();
    r.config = DynamicValue::null();
    r.priorPrivate = "keep";
    auto out = server->planResourceChange(r);
    EXPECT_TRUE(out.diagnostics.empty());
    EXPECT_TRUE(decoded(out.plannedState).isNull());
    EXPECT_EQ(out.plannedPrivate, "keep");

    // This hook puts the prior object back into a plan that has to stay null. The framework must
    // report that, since the plan would no longer be a destroy.
    script->modifyPlan = [](const ModifyPlanRequest& req, ModifyPlanResponse& resp) { resp.plan = req.state; };
    out = server->planResourceChange(r);
    ASSERT_EQ(out.diagnostics.size(), 1u);
    EXPECT_EQ(out.diagnostics[0].summary, "Unexpected Planned Resource State on Destroy");
}

// ---------------------------------------------------------------- apply

TEST_F(FrameworkServerTest, ApplyCreate) {
    Value config = thing({{"name", str("a")}, {"zone", str("z1")}});
    // Planned once and used for every outcome. It comes from the server so that it holds real
    // unknown values for create to fill in.
    Value planned = decoded(plan(Value::Null(kThingType), config).plannedState);
    using O = Script::Outcome;
    struct Case {
        O outcome;
        bool stateSaved;
        std::vector<std::string> summaries;
    };
    // NoState is the case where create reports no error and leaves no state. The framework has to
    // turn that into an error of its own, or the created object would be lost without notice.
    for (const auto& c : std::vector<Case>{{O::Ok, true, {}},
                                           {O::ErrorNoState, false, {"http error"}},
                                           {O::ErrorWithState, true, {"http error"}},
                                           {O::NoState, false, {"Missing Resource State After Create"}}}) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        // Reaches the next Thing through the shared Script, so the same server can be used for all
        // outcomes.
        script->outcome = c.outcome;
        auto r = apply(Value::Null(kThingType), planned, config);
        std::vector<std::string> summaries;
        for (const auto& d : r.diagnostics) summaries.push_back(d.summary);
        EXPECT_EQ(summaries, c.summaries);
        EXPECT_FALSE(r.legacyTypeSystem);
        if (c.stateSaved) {
            EXPECT_EQ(decoded(r.newState), stored());
            EXPECT_EQ(r.privateData, "{\"p\":1}");
        } else {
            EXPECT_TRUE(decoded(r.newState).isNull());
        }
    }
}

TEST_F(FrameworkServerTest, ApplyUpdateStartsFromThePriorState) {
    Value prior = stored();
    Value config = configOf(prior);
    config.setAttr("name", str("b"));
    Value planned = decoded(plan(prior, config).plannedState);
    // Only "name" and "status" differ from the prior state. "label" was planned as unknown, but
    // update fills in "made" again, so it comes out the same.
    Value updated = prior;
    updated.setAttr("name", str("b"));
    updated.setAttr("status", str("updated"));

    auto r = apply(prior, planned, config);
    EXPECT_TRUE(r.diagnostics.empty());
    EXPECT_EQ(decoded(r.newState), updated);

    // A failed update that wrote nothing leaves the prior object for Terraform to keep.
    script->outcome = Script::Outcome::ErrorNoState;
    r = apply(prior, planned, config);
    EXPECT_EQ(r.diagnostics.at(0).summary, "http error");
    EXPECT_EQ(decoded(r.newState), prior);

    // On an update the state starts as the prior object, so Thing has to remove it explicitly to
    // get here. The summary names the update, not the create.
    script->outcome = Script::Outcome::NoState;
    r = apply(prior, planned, config);
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].summary, "Missing Resource State After Update");
}

TEST_F(FrameworkServerTest, ApplyDelete) {
    Value prior = stored();
    // The null planned state is what makes this a delete.
    auto r = apply(prior, Value::Null(kThingType), Value::Null(kThingType));
    EXPECT_TRUE(r.diagnostics.empty());
    EXPECT_TRUE(decoded(r.newState).isNull());
    EXPECT_EQ(r.privateData, "");

    script->outcome = Script::Outcome::ErrorNoState;
    r = apply(prior, Value::Null(kThingType), Value::Null(kThingType));
    EXPECT_EQ(r.diagnostics, (Diagnostics{Diagnostic::error("http error", "gone wrong")}));
    // The object still exists after a failed delete, so its state must survive for Terraform to
    // try again.
    EXPECT_EQ(decoded(r.newState), prior);
}

// ---------------------------------------------------------------- read, import, upgrade, move

TEST_F(FrameworkServerTest, ReadStartsFromTheCurrentState) {
    proto::ReadResourceRequest r{"toy_thing", dv(stored()), "private", {}, {}};
    auto out = server->readResource(r);
    // Neither script field is set yet, so Thing::read writes nothing, and the result is the state
    // that was sent.
    EXPECT_EQ(decoded(out.newState), stored());
    EXPECT_EQ(out.privateData, "private");

    script->readName = "renamed";
    Value renamed = stored();
    renamed.setAttr("name", str("renamed"));
    EXPECT_EQ(decoded(server->readResource(r).newState), renamed);

    // readName is still set from the step before, but removal takes precedence.
    script->readRemoves = true;
    EXPECT_TRUE(decoded(server->readResource(r).newState).isNull());
}

TEST_F(FrameworkServerTest, Import) {
    // Thing does not implement ResourceWithImportState, so the framework answers for it, with a
    // diagnostic and no imported resource.
    auto out = server->importResourceState({"toy_thing", "thing-9", {}});
    EXPECT_TRUE(out.importedResources.empty());
    EXPECT_EQ(out.diagnostics,
              (Diagnostics{Diagnostic::error("Resource Import Not Implemented",
                                             "This resource does not support import. Please contact the provider "
                                             "developer for additional information.")}));

    out = server->importResourceState({"toy_importable", "thing-9", {}});
    EXPECT_TRUE(out.diagnostics.empty());
    ASSERT_EQ(out.importedResources.size(), 1u);
    EXPECT_EQ(out.importedResources[0].typeName, "toy_importable");
    // Only the id is known after an import. Terraform reads the resource afterwards to fill in the
    // rest.
    EXPECT_EQ(decoded(out.importedResources[0].state), thing({{"id", str("thing-9")}}));
}

TEST_F(FrameworkServerTest, UpgradeResourceState) {
    proto::UpgradeResourceStateRequest r;
    r.typeName = "toy_thing";
    // "removed_long_ago" is not in the schema and must be dropped without a diagnostic, so that
    // states written with a former attribute can still be loaded.
    r.rawState.json = R"({"id":"thing-1","name":"a","zone":"z1","status":"ready","label":"made","size":10,
                          "secret":"s3cret","tags":null,"region":null,"removed_long_ago":"x"})";
    auto out = server->upgradeResourceState(r);
    EXPECT_TRUE(out.diagnostics.empty());
    EXPECT_EQ(decoded(out.upgradedState), stored());

    // A list cannot be read as the string "name". The failure is reported once for the whole
    // state, and no partly upgraded state is returned.
    r.rawState.json = R"({"id": 5, "name": [1]})";
    out = server->upgradeResourceState(r);
    ASSERT_EQ(out.diagnostics.size(), 1u);
    EXPECT_EQ(out.diagnostics[0].summary, "Unable to Read Previously Saved State for UpgradeResourceState");
    EXPECT_TRUE(out.upgradedState.empty());

    // The JSON is still the unreadable one from above, yet the single diagnostic is now about the
    // version: there is no upgrade from version 1 for this resource.
    r.version = 1;
    out = server->upgradeResourceState(r);
    ASSERT_EQ(out.diagnostics.size(), 1u);
    EXPECT_EQ(out.diagnostics[0].summary, "Unable to Upgrade Resource State");
}

TEST_F(FrameworkServerTest, MoveAndUnknownTypesAreErrors) {
    proto::MoveResourceStateRequest move;
    move.sourceTypeName = "other_thing";
    move.targetTypeName = "toy_thing";
    auto m = server->moveResourceState(move);
    ASSERT_EQ(m.diagnostics.size(), 1u);
    EXPECT_EQ(m.diagnostics[0].summary, "Unable to Move Resource State");

    // The states are left empty and cause no further diagnostics: the unknown type name is the
    // only error.
    EXPECT_EQ(server->readResource({"toy_nope", {}, {}, {}, {}}).diagnostics,
              (Diagnostics{Diagnostic::error("Resource Type Not Found",
                                             "No resource type named \"toy_nope\" was found in the provider.")}));
    EXPECT_EQ(server->readDataSource({"toy_nope", {}, {}, {}}).diagnostics.at(0).summary, "Data Source Type Not Found");
}

// ---------------------------------------------------------------- configuration and provider data

TEST_F(FrameworkServerTest, ResourcesCopeWithAbsentProviderDataThenGetTheStoredData) {
    // Terraform also validates before it configures the provider, so a resource has to accept that
    // there is no provider data yet.
    proto::ValidateResourceConfigRequest v{"toy_thing", dv(thing({{"name", str("a")}})), {}};
    EXPECT_TRUE(server->validateResourceConfig(v).diagnostics.empty());
    EXPECT_EQ(script->configuredWith, std::vector<std::string>{"absent"});

    // Data is stored even when configuration reports errors.
    auto c = server->configureProvider({"1.11.4", providerConfig({{"endpoint", str("fail")}}), {}});
    EXPECT_EQ(c.diagnostics, (Diagnostics{Diagnostic::error("endpoint is required", "x")}));
    // The result does not matter here. The call only makes the server configure a new Thing, which
    // records the data it receives, and back() then looks at that newest entry.
    server->validateResourceConfig(v);
    EXPECT_EQ(script->configuredWith.back(), "resource data for fail");

    // Data sources get their own data.
    Type infoType = Info(script).schema().type();
    // "toy_info" has its own schema, so its type has to be used for encoding and decoding instead
    // of kThingType.
    auto read = server->readDataSource(
        {"toy_info", DynamicValue::fromValue(Value::Object(infoType, {{"key", str("k")}}), infoType), {}, {}});
    EXPECT_TRUE(read.diagnostics.empty());
    EXPECT_EQ(script->configuredWith.back(), "data-source data for fail");
    EXPECT_EQ(*read.state.decode(infoType), Value::Object(infoType, {{"key", str("k")}, {"value", str("value of k")}}));

    // A later configuration replaces the data.
    server->configureProvider({"1.11.4", providerConfig({{"endpoint", str("https://b")}}), {}});
    server->validateResourceConfig(v);
    EXPECT_EQ(script->configuredWith.back(), "resource data for https://b");
}

// ---------------------------------------------------------------- typed data

TEST(FrameworkData, TypedAccessAndConversionErrors) {
    auto schema = std::make_shared<const Schema>(thingSchema());
    // Starts out as a null object, and the first successful set() turns it into one with
    // attributes.
    Data d(schema, Value::Null(schema->type()));
    Diagnostics diags;
    d.set("size", Int64Value::known(3), diags);
    // The duplicate "y" is dropped and the elements come back in order, so y, x, y reads as x, y.
    d.set("tags", SetValue::known(stringValues({"y", "x", "y"})), diags);
    EXPECT_TRUE(diags.empty());
    EXPECT_EQ(d.get<int64_t>("size", diags), Int64Value::known(3));
    EXPECT_EQ(*stringElements(d.get<std::vector<Value>>("tags", diags), proto::AttributePath::root("tags"), diags),
              (std::vector<std::string>{"x", "y"}));
    // An attribute that was never set reads as null and is not an error.
    EXPECT_TRUE(d.get<std::string>("name", diags).isNull());
    EXPECT_TRUE(diags.empty());

    // Each of the next four operations must add exactly one diagnostic and leave the data as it
    // was. diags is still empty at this point, so the count of 4 and the index 0 for "name" hold
    // only in this order.
    d.set("name", Int64Value::known(1), diags);                       // wrong kind
    d.set("tags", SetValue::known({Value::Int(1)}), diags);           // wrong element type
    d.setAttribute("nope", str("x"), diags);                          // not in the schema
    auto unknownTags = SetValue::known({unknownString()});
    // The returned list is ignored: an unknown element has no text to return, and only the
    // diagnostic is of interest.
    stringElements(unknownTags, proto::AttributePath::root("tags"), diags);  // unknown element
    ASSERT_EQ(diags.size(), 4u);
    for (const auto& x : diags) EXPECT_EQ(x.summary, "Value Conversion Error");
    EXPECT_EQ(diags[0].attribute, proto::AttributePath::root("name"));
    EXPECT_TRUE(d.get<std::string>("name", diags).isNull());  // unchanged by the failed write

    ThingModel m;
    // A plain struct cannot express that the whole object is null, so reading one is an error and
    // does not yield a model full of null fields.
    EXPECT_EQ(thingBinding().read(Data(schema, Value::Null(schema->type())), m).at(0).summary, "Value Conversion Error");
}

}  // namespace framework_test
