// Write-only attributes in both engines, and ephemeral resources in the
// attribute-based engine and the combined server: through the
// provider-server interface, without a socket.
#include <gtest/gtest.h>

#include "terraform/framework/server.h"
#include "terraform/mux/mux.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/server.h"
#include "terraform/values/codec.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace write_only_test {

using namespace terraform::protocol;
using terraform::values::Type;
using terraform::values::Value;
namespace sdk = terraform::sdk;
namespace fw = terraform::framework;

// Drives two provider servers in process and checks what becomes of a write-only attribute: the
// provider reads its value from the configuration, while the planned and stored states hold null.
// Values travel as DynamicValue, encoded and decoded against an object type, and a plan's answer
// is fed into apply, whose answer feeds read or the next plan. The toy providers record what they
// were given in strings and counters that the test owns, and they put non-null values into the
// state on purpose, so a null afterwards is the engine's doing. The last test sends ephemeral
// resources through a combined server.
DynamicValue dv(const Value& v, const Type& t) { return DynamicValue::fromValue(v, t); }

// Decodes a server's answer. A failed decode is recorded as a test failure and yields a default
// Value, so the result is not dereferenced; error() is called only on that failing path.
Value decoded(const DynamicValue& v, const Type& t) {
    auto out = v.decode(t);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : Value();
}

// ---- the schema-based engine ----

struct SdkFixture {
    // The handlers below write here through a captured this, so the fixture must stay at one
    // address while its server is in use: a copy's server would still write into the first
    // fixture.
    std::string sent;   // what the last create or update read from the configuration
    std::string noted;  // the note the last read found
    std::shared_ptr<ProviderServer> server;
    // The object type derived from the resource's schema. Encoding and decoding use this same
    // type; it also has the id, which the schema above does not declare.
    Type type;

    SdkFixture() {
        auto p = std::make_shared<sdk::Provider>();
        p->configure = [](sdk::ResourceData&) { return sdk::ConfigureResult{sdk::Meta(1), {}}; };
        sdk::Resource r;
        r.schema = {{"name", sdk::string().required()},
                    {"secret_wo", sdk::string().optional().sensitive().writeOnly()},
                    {"secret_wo_version", sdk::integer().optional()}};
        // One handler serves both create and update, so a changed value of sent shows that the
        // second apply reached the provider too.
        auto keep = [this](sdk::ResourceData& d, const sdk::Meta&) -> sdk::Status {
            // Read from the configuration because the plan carries null for this attribute; that
            // is the one place where the value can be found during apply.
            sent = d.getConfigString("secret_wo");
            if (!sent.empty()) d.setNote("form", "write-only");
            d.setId(d.getString("name"));
            d.set("secret_wo", "leaked into the state?");  // the engine stores null whatever is set
            return sdk::ok();
        };
        r.create = keep;
        r.update = keep;
        r.read = [this](sdk::ResourceData& d, const sdk::Meta&) -> sdk::Status {
            // A refresh must drop the value as well, so read also tries to store one.
            d.set("secret_wo", "read back?");
            // A missing note becomes an empty string, which makes the later comparison with
            // "write-only" fail if the private data did not arrive.
            noted = d.note("form").value_or("");
            return sdk::ok();
        };
        r.del = [](sdk::ResourceData&, const sdk::Meta&) { return sdk::ok(); };
        p->resources.emplace("toy_hook", r);
        type = sdk::resourceType(r);
        server = sdk::newProviderServer(p);
        server->configureProvider({});
    }
    // Builds a whole object of the fixture's type. A null pointer for secret gives a typed null,
    // which is how the proposed state looks, while a string gives the configuration's view. The id
    // stays null in both.
    Value object(const char* secret, int64_t version) const {
        return Value::Object(type, {{"id", Value::Null(Type::String())},
                                    {"name", Value::String("n")},
                                    {"secret_wo", secret ? Value::String(secret) : Value::Null(Type::String())},
                                    {"secret_wo_version", Value::Int(version)}});
    }
};

TEST(WriteOnly, SdkTakesTheValueFromTheConfigurationAndStoresNull) {
    SdkFixture f;
    const Value config = f.object("s3cret", 1);
    const Value proposed = f.object(nullptr, 1);  // Terraform proposes null for it
    // A null prior state makes this the plan of a create. Proposed state and configuration differ
    // in secret_wo alone: null in the first, "s3cret" in the second.
    auto plan = f.server->planResourceChange(
        {"toy_hook", dv(Value::Null(f.type), f.type), dv(proposed, f.type), dv(config, f.type), "", {}, {}});
    ASSERT_FALSE(hasError(plan.diagnostics));
    Value planned = decoded(plan.plannedState, f.type);
    EXPECT_TRUE(planned.attr("secret_wo")->isNull());

    // Apply gets the planned state, with its null, next to the configuration with the value. The
    // planned private data goes along unchanged, as Terraform would hand it back.
    auto applied = f.server->applyResourceChange(
        {"toy_hook", dv(Value::Null(f.type), f.type), plan.plannedState, dv(config, f.type), plan.plannedPrivate, {}});
    ASSERT_FALSE(hasError(applied.diagnostics));
    EXPECT_EQ(f.sent, "s3cret");
    Value state = decoded(applied.newState, f.type);
    EXPECT_TRUE(state.attr("secret_wo")->isNull());

    // The note lives in the private data, not in the state, so both parts of the apply answer must
    // be passed on for read to find it.
    auto read = f.server->readResource({"toy_hook", applied.newState, applied.privateData, {}, {}});
    EXPECT_TRUE(decoded(read.newState, f.type).attr("secret_wo")->isNull());
    // What the create noted beside the state reaches the read, and the next plan.
    EXPECT_EQ(f.noted, "write-only");
    EXPECT_EQ(read.privateData, applied.privateData);

    // A new version plans an update, which sends the value again.
    auto again = f.server->planResourceChange({"toy_hook", applied.newState, dv(f.object(nullptr, 2), f.type),
                                               dv(f.object("n3w", 2), f.type), applied.privateData, {}, {}});
    // The private data is searched as text. The note has to survive planning, since the apply that
    // follows receives the planned private data and not the earlier one.
    EXPECT_NE(again.plannedPrivate.find("write-only"), std::string::npos) << again.plannedPrivate;
    ASSERT_FALSE(hasError(again.diagnostics));
    auto updated = f.server->applyResourceChange(
        {"toy_hook", applied.newState, again.plannedState, dv(f.object("n3w", 2), f.type), again.plannedPrivate, {}});
    EXPECT_EQ(f.sent, "n3w");
    EXPECT_TRUE(decoded(updated.newState, f.type).attr("secret_wo")->isNull());
}

TEST(WriteOnly, ARefusingClientAndABadSchemaAreRefused) {
    SdkFixture f;
    // Default capabilities stand for a client that does not announce support for write-only
    // attributes.
    ClientCapabilities old;  // a Terraform before 1.11
    auto v = f.server->validateResourceConfig({"toy_hook", dv(f.object("s3cret", 1), f.type), old});
    ASSERT_EQ(v.diagnostics.size(), 1u);
    EXPECT_EQ(v.diagnostics[0].summary, "Write-only Attribute Not Allowed");
    EXPECT_EQ(v.diagnostics[0].attribute, AttributePath::root("secret_wo"));
    // The second flag is the one that admits write-only values; with it set, the same
    // configuration passes.
    ClientCapabilities current{false, true};
    EXPECT_TRUE(f.server->validateResourceConfig({"toy_hook", dv(f.object("s3cret", 1), f.type), current}).diagnostics.empty());
    // The old client is refused for a value, not for the schema: with secret_wo null the resource
    // stays usable.
    EXPECT_TRUE(f.server->validateResourceConfig({"toy_hook", dv(f.object(nullptr, 1), f.type), old}).diagnostics.empty());

    // One faulty schema and a fragment of the message expected for it. The fragment is searched
    // for, so the rest of the wording may change.
    struct Case {
        const char* name;
        sdk::Schema schema;
        const char* mistake;
    };
    const Case cases[] = {
        {"computed", sdk::string().optional().computed().writeOnly(), "is write-only and computed"},
        {"default", sdk::string().optional().writeOnly().defaultValue(Value::String("x")), "has a default"},
        {"in a set", sdk::setOf(sdk::string().writeOnly()).optional(), "write-only elements in a set"},
    };
    for (const auto& c : cases) {
        // Each case must contain exactly one mistake, because the count is asserted before the
        // first entry is read. A new case that breaks two rules at once would stop the loop.
        auto mistakes = sdk::schemaMistakes({{"a", c.schema}}, true);
        ASSERT_EQ(mistakes.size(), 1u) << c.name;
        EXPECT_NE(mistakes[0].find(c.mistake), std::string::npos) << mistakes[0];
    }
    // The flag false makes even an otherwise acceptable write-only attribute a mistake.
    EXPECT_EQ(sdk::schemaMistakes({{"a", sdk::string().optional().writeOnly()}}, false).size(), 1u);  // a data source

    auto p = std::make_shared<sdk::Provider>();
    sdk::Resource bad;
    bad.schema = {{"a", sdk::string().optional().computed().writeOnly()}};
    p->resources.emplace("toy_bad", bad);
    // Building a server from a bad schema still returns a server. The mistake comes out as error
    // diagnostics in its answers, both for the schema and for a call on the resource.
    auto server = sdk::newProviderServer(p);
    EXPECT_TRUE(hasError(server->getProviderSchema({}).diagnostics));
    EXPECT_TRUE(hasError(server->readResource({"toy_bad", {}, "", {}, {}}).diagnostics));
}

// ---- the attribute-based engine and the combined server ----

struct Token {
    // Kept outside the resource because the factory makes a new Credential on each call, so a
    // count held in the object could start again between open and close.
    int opened = 0;
    std::vector<std::string> closed;
};

class Hook final : public fw::Resource {
public:
    // Keeps a reference, so the string must outlive the resource and the server that creates it.
    explicit Hook(std::string& sent) : sent_(sent) {}
    // The provider's type name comes in as the prefix: "toy" gives "toy_hook", the name used in
    // the requests below.
    std::string typeName(const std::string& p) const override { return p + "_hook"; }
    fw::Schema schema() const override {
        fw::Schema s;
        s.attributes["id"] = fw::attribute(fw::Kind::String).computed();
        s.attributes["secret_wo"] = fw::attribute(fw::Kind::String).optional().sensitive().writeOnly();
        return s;
    }
    void create(const fw::CreateRequest& req, fw::CreateResponse& resp) override {
        sent_ = req.config.attribute("secret_wo").asString();
        // Starts from the plan, then overrides two attributes. The id is computed and null in the
        // configuration, so create supplies it; secret_wo gets a value that the engine must
        // replace with null.
        resp.state = req.plan;
        resp.state.setAttribute("id", Value::String("h1"), resp.diagnostics);
        resp.state.setAttribute("secret_wo", Value::String("leaked?"), resp.diagnostics);
    }
    void read(const fw::ReadRequest&, fw::ReadResponse& resp) override {
        resp.state.setAttribute("secret_wo", Value::String("read back?"), resp.diagnostics);
    }
    void update(const fw::UpdateRequest&, fw::UpdateResponse&) override {}
    void remove(const fw::DeleteRequest&, fw::DeleteResponse&) override {}

private:
    std::string& sent_;
};

class Credential final : public fw::EphemeralResource {
public:
    explicit Credential(Token& token) : token_(token) {}
    std::string typeName(const std::string& p) const override { return p + "_credential"; }
    fw::Schema schema() const override {
        fw::Schema s;
        s.attributes["name"] = fw::attribute(fw::Kind::String).required();
        s.attributes["value"] = fw::attribute(fw::Kind::String).computed().sensitive();
        return s;
    }
    void open(const fw::OpenRequest& req, fw::OpenResponse& resp) override {
        // Counted before the handle is built, so the first open yields "handle-1".
        ++token_.opened;
        resp.result.setAttribute("value", Value::String("v-" + req.config.attribute("name").asString()), resp.diagnostics);
        resp.privateData = "handle-" + std::to_string(token_.opened);
    }
    void close(const fw::CloseRequest& req, fw::CloseResponse&) override {
        token_.closed.push_back(req.privateData.value_or("<none>"));
    }

private:
    Token& token_;
};

class Toy final : public fw::Provider {
public:
    Toy(std::string& sent, Token& token) : sent_(sent), token_(token) {}
    std::string typeName() const override { return "toy"; }
    fw::Schema schema() const override { return {}; }
    void configure(const fw::ProviderConfigureRequest&, fw::ProviderConfigureResponse&) override {}
    std::vector<fw::ResourceFactory> resources() const override {
        // The factory captures this, so the Toy must outlive the factories it hands out.
        return {[this] { return std::make_unique<Hook>(sent_); }};
    }
    std::vector<fw::DataSourceFactory> dataSources() const override { return {}; }
    std::vector<fw::EphemeralResourceFactory> ephemeralResources() const override {
        return {[this] { return std::make_unique<Credential>(token_); }};
    }

private:
    std::string& sent_;
    Token& token_;
};

TEST(WriteOnly, FrameworkStoresNullInEveryState) {
    std::string sent;
    Token token;
    auto server = fw::newProviderServer(std::make_shared<Toy>(sent, token));
    // Written out by hand, so it must list the same attributes and types as Hook's schema or the
    // values would not decode.
    const Type type = Type::Object({{"id", Type::String()}, {"secret_wo", Type::String()}});
    auto obj = [&](const char* secret) {
        return Value::Object(type, {{"id", Value::Null(Type::String())},
                                    {"secret_wo", secret ? Value::String(secret) : Value::Null(Type::String())}});
    };
    auto schema = server->getProviderSchema({});
    ASSERT_FALSE(hasError(schema.diagnostics));
    const auto* attr = schema.resourceSchemas.at("toy_hook").block.findAttribute("secret_wo");
    ASSERT_TRUE(attr);
    EXPECT_TRUE(attr->writeOnly);

    auto refused = server->validateResourceConfig({"toy_hook", dv(obj("s"), type), ClientCapabilities{}});
    ASSERT_EQ(refused.diagnostics.size(), 1u);
    EXPECT_EQ(refused.diagnostics[0].summary, "Write-only Attribute Not Allowed");

    auto plan = server->planResourceChange(
        {"toy_hook", dv(Value::Null(type), type), dv(obj(nullptr), type), dv(obj("s3cret"), type), "", {}, {}});
    ASSERT_FALSE(hasError(plan.diagnostics));
    EXPECT_TRUE(decoded(plan.plannedState, type).attr("secret_wo")->isNull());
    // The value that create wrote, "leaked?", must not show in the new state, while sent proves
    // that the provider did see the configured one.
    auto applied = server->applyResourceChange(
        {"toy_hook", dv(Value::Null(type), type), plan.plannedState, dv(obj("s3cret"), type), "", {}});
    ASSERT_FALSE(hasError(applied.diagnostics));
    EXPECT_EQ(sent, "s3cret");
    EXPECT_TRUE(decoded(applied.newState, type).attr("secret_wo")->isNull());
    auto read = server->readResource({"toy_hook", applied.newState, "", {}, {}});
    EXPECT_TRUE(decoded(read.newState, type).attr("secret_wo")->isNull());
}

TEST(Ephemeral, OpenAndCloseAreRoutedByTypeThroughTheCombinedServer) {
    std::string sent;
    Token token;
    auto framework = fw::newProviderServer(std::make_shared<Toy>(sent, token));
    // A provider without resources is the second member, so the combined server has to choose by
    // type name between two servers.
    auto empty = sdk::newProviderServer(std::make_shared<sdk::Provider>());
    auto combined = terraform::mux::newCombinedServer({framework, empty});
    ASSERT_TRUE(combined);
    // The first star unwraps the result checked just above, the second the pointer to the server.
    auto& server = **combined;

    auto metadata = server.getMetadata({});
    EXPECT_EQ(metadata.ephemeralResources, std::vector<std::string>{"toy_credential"});
    auto schema = server.getProviderSchema({});
    ASSERT_TRUE(schema.ephemeralResourceSchemas.count("toy_credential"));

    const Type type = Type::Object({{"name", Type::String()}, {"value", Type::String()}});
    // value is computed, so the configuration leaves it null and open fills it: the name "ci"
    // becomes "v-ci".
    const Value config = Value::Object(type, {{"name", Value::String("ci")}, {"value", Value::Null(Type::String())}});
    EXPECT_TRUE(server.validateEphemeralResourceConfig({"toy_credential", dv(config, type)}).diagnostics.empty());
    auto opened = server.openEphemeralResource({"toy_credential", dv(config, type), {}});
    ASSERT_FALSE(hasError(opened.diagnostics));
    EXPECT_EQ(decoded(opened.result, type).attr("value")->asString(), "v-ci");
    ASSERT_TRUE(opened.privateData);
    // Credential defines no renew, and renewing it must still pass without a diagnostic.
    EXPECT_TRUE(server.renewEphemeralResource({"toy_credential", opened.privateData}).diagnostics.empty());
    EXPECT_TRUE(server.closeEphemeralResource({"toy_credential", opened.privateData}).diagnostics.empty());
    // Comparing the whole list proves one close with the private data from open, and none caused
    // by the renewal.
    EXPECT_EQ(token.closed, std::vector<std::string>{"handle-1"});

    // A type that neither member serves gets a single error diagnostic from the combined server
    // instead of reaching a provider.
    auto unknown = server.openEphemeralResource({"toy_nothing", dv(config, type), {}});
    ASSERT_EQ(unknown.diagnostics.size(), 1u);
    EXPECT_EQ(unknown.diagnostics[0].summary, "Ephemeral Resource Not Implemented");
}

}  // namespace write_only_test
