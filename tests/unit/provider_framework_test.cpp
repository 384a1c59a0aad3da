// The attribute-based gitcairn provider's block: its schema, the server
// validator, and configuration into the two clients (environment fallbacks,
// trimming, the token substitute, errors that still leave data behind).
#include <gtest/gtest.h>

#include <cstdlib>

#include "bitbucket/marketplace/client.h"
#include "bitbucket/connection_settings.h"
#include "bitbucket/provider_framework.h"
#include "bitbucket/resources/access_tokens/issued_token.h"
#include "bitbucket/client/client.h"
#include "bitbucket/provider_data.h"
#include "terraform/framework/server.h"
#include "client_test_server.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace provider_framework_test {

namespace fw = terraform::framework;
namespace proto = terraform::protocol;
using bitbucket::GitcairnProvider;
using terraform::values::Type;
using terraform::values::Value;

// Drives the attribute-based provider both directly and through its provider server. configure()
// runs a new provider on a value made by block() and returns the response, which holds one
// provider data value for resources and one for data sources. Configuration falls back on the
// variables listed here, so an Environment must be alive whenever configure() runs. The later
// tests take the repository access token resource out of the provider, check its schema and follow
// it from having no client to sending requests. The last test covers the masking of tokens in
// response text.
const char* const kVariables[] = {"BITBUCKET_SERVER", "BITBUCKET_USERNAME", "BITBUCKET_PASSWORD", "BITBUCKET_TOKEN"};

// Sets the provider's environment variables for one test and restores the
// process environment afterwards.
class Environment {
public:
    // Clears all the listed variables before setting the given ones, so nothing from the
    // developer's shell reaches a test. Names outside kVariables would be set but not restored, so
    // pass only listed ones.
    explicit Environment(const std::map<std::string, std::string>& values) {
        for (const char* name : kVariables) {
            // The value is copied into saved_ before unsetenv, after which the pointer may no
            // longer be valid.
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(name);
        }
        for (const auto& [k, v] : values) setenv(k.c_str(), v.c_str(), 1);
    }
    ~Environment() {
        // The condition asks whether the variable existed, not whether it had text: one that was
        // set to an empty string is set to empty again, and one that was absent is removed.
        for (const auto& [k, v] : saved_) v ? (void)setenv(k.c_str(), v->c_str(), 1) : (void)unsetenv(k.c_str());
    }

private:
    // Holds nullopt for a variable that was not set at all.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const Type kBlockType = bitbucket::GitcairnProviderFramework().schema().type();

// Attributes left out of the map count as not configured, so a test names only those it cares
// about.
Value block(std::map<std::string, Value> attrs) { return Value::Object(kBlockType, std::move(attrs)); }
Value str(const char* s) { return Value::String(s); }

// Owns the response that its accessors point into, so their pointers are good only while this
// object lives.
struct Configured {
    fw::ProviderConfigureResponse resp;
    // The pointer form of any_cast gives null when the data is empty or of another type, where the
    // reference form would throw; the tests assert on that null.
    const GitcairnProvider* resources() const { return std::any_cast<GitcairnProvider>(&resp.resourceData); }
    const GitcairnProvider* dataSources() const { return std::any_cast<GitcairnProvider>(&resp.dataSourceData); }
};

// Each call uses new provider objects, so no state carries over from one row of a table to the
// next.
Configured configure(const Value& config) {
    Configured c;
    auto schema = std::make_shared<const fw::Schema>(bitbucket::GitcairnProviderFramework().schema());
    bitbucket::GitcairnProviderFramework().configure({"1.11.4", fw::Data(schema, config)}, c.resp);
    return c;
}

// The expected errors are compared as whole values and carry no attribute path, because a missing
// value may come from the configuration or the environment alike.
const fw::Diagnostic kServerRequired = fw::Diagnostic::error(
    "server is required",
    "server is required and must be provided in the provider config or the BITBUCKET_SERVER environment variable");
const fw::Diagnostic kUsernameRequired = fw::Diagnostic::error(
    "username is required",
    "username is required and must be provided in the provider config or the BITBUCKET_USERNAME environment "
    "variable");
const fw::Diagnostic kPasswordRequired = fw::Diagnostic::error(
    "password is required",
    "password is required and must be provided in the provider config or the BITBUCKET_PASSWORD environment "
    "variable");

TEST(GitcairnProviderFramework, Schema) {
    auto server = fw::newProviderServer(bitbucket::newGitcairnProviderFramework());
    auto r = server->getProviderSchema({});
    EXPECT_TRUE(r.diagnostics.empty());
    ASSERT_EQ(r.resourceSchemas.size(), 1u);
    EXPECT_TRUE(r.resourceSchemas.count("gitcairn_repository_access_token"));
    EXPECT_TRUE(r.dataSourceSchemas.empty());
    // The type defaults to string, so only the rows for numbers have to give one.
    struct Want {
        const char* name;
        bool sensitive;
        const char* description;
        Type type = Type::String();
    };
    // Compared with the schema by index, so the rows must stay sorted by name; a new attribute
    // goes in at its alphabetical place.
    std::vector<Want> want = {
        {"ca_cert_file", false, bitbucket::description::kCaCertFile},
        {"max_retries", false, bitbucket::description::kMaxRetries, Type::Number()},
        {"password", true,
         "the password for authentication. Personal access tokens are allowed, but http access token aren't yet"},
        {"request_timeout", false, bitbucket::description::kRequestTimeout, Type::Number()},
        {"server", false,
         "The url of your bitbucket instance. For a locally run development instance this is for example "
         "http://localhost:7990"},
        {"token", true,
         "Token as alternative to the Password. Only use for repository access tokens. Personal access tokens can "
         "use the normal basic authentication"},
        {"username", false,
         "The username for authentication. If you're using a personal access token use your normal username."},
    };
    const auto& attrs = r.provider.block.attributes;
    // Must be fatal, as the loop below indexes attrs by the size of want.
    ASSERT_EQ(attrs.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(attrs[i].name, want[i].name);
        EXPECT_EQ(attrs[i].type, want[i].type);
        EXPECT_TRUE(attrs[i].optional);
        // Not even server is required by the schema. That it is missing can be told only once the
        // environment has been looked at, so configure reports it.
        EXPECT_FALSE(attrs[i].required || attrs[i].computed || attrs[i].deprecated);
        EXPECT_EQ(attrs[i].sensitive, want[i].sensitive);
        EXPECT_EQ(attrs[i].description, want[i].description);
        EXPECT_EQ(attrs[i].descriptionKind, proto::StringKind::Plain);
    }
}

TEST(GitcairnProviderFramework, Configure) {
    // An empty string in the last four columns means that the client ends up without that setting.
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::map<std::string, Value> config;
        const char *server, *username, *password, *token;
    };
    std::vector<Case> cases = {
        {"configured", {}, {{"server", str("https://bb.example/")}, {"username", str("u")}, {"password", str("p")}},
         "https://bb.example", "u", "p", ""},
        {"only one slash trimmed", {}, {{"server", str("http://h//")}, {"username", str("u")}, {"password", str("p")}},
         "http://h/", "u", "p", ""},
        {"environment when unset",
         {{"BITBUCKET_SERVER", "http://env/"}, {"BITBUCKET_USERNAME", "eu"}, {"BITBUCKET_PASSWORD", "ep"}},
         {},
         "http://env", "eu", "ep", ""},
        {"environment when configured empty",
         {{"BITBUCKET_SERVER", "http://env"}, {"BITBUCKET_USERNAME", "eu"}, {"BITBUCKET_PASSWORD", "ep"},
          {"BITBUCKET_TOKEN", "et"}},
         {{"server", str("")}, {"username", str("")}, {"password", str("")}, {"token", str("")}},
         "http://env", "eu", "ep", "et"},
        {"environment when unknown",
         {{"BITBUCKET_SERVER", "http://env"}, {"BITBUCKET_TOKEN", "et"}},
         {{"server", Value::Unknown(Type::String())}},
         "http://env", "", "", "et"},
        {"configuration wins", {{"BITBUCKET_SERVER", "http://env"}, {"BITBUCKET_TOKEN", "et"}},
         {{"server", str("http://cfg")}, {"token", str("t")}},
         "http://cfg", "", "", "t"},
        {"token substitutes username and password", {}, {{"server", str("http://h")}, {"token", str("t")}},
         "http://h", "", "", "t"},
        {"password and token both kept", {},
         {{"server", str("http://h")}, {"username", str("u")}, {"password", str("p")}, {"token", str("t")}},
         "http://h", "u", "p", "t"},
        // The environment fallback is not validated: a bare host is accepted here.
        {"environment value never validated", {{"BITBUCKET_SERVER", "localhost"}, {"BITBUCKET_TOKEN", "t"}}, {},
         "localhost", "", "", "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop so that its destructor puts the variables back before the next
        // row sets its own.
        Environment env(c.env);
        auto got = configure(block(c.config));
        EXPECT_TRUE(got.resp.diagnostics.empty());
        ASSERT_TRUE(got.resources() && got.dataSources());
        const auto& client = *got.resources()->bitbucketClient;
        EXPECT_EQ(client.server, c.server);
        EXPECT_EQ(client.username, c.username);
        EXPECT_EQ(client.password, c.password);
        EXPECT_EQ(client.token, c.token);
    }
}

TEST(GitcairnProviderFramework, MissingSettingsAreErrorsWithoutPathAndDataIsStillBuilt) {
    struct Case {
        const char* name;
        std::map<std::string, Value> config;
        fw::Diagnostics want;
    };
    // The server is checked after trimming, so "/" becomes empty and is reported as missing. The
    // token in that row drops the other two errors, while without a token username and password
    // are each checked on their own.
    std::vector<Case> cases = {
        {"nothing", {}, {kServerRequired, kUsernameRequired, kPasswordRequired}},
        {"a lone slash trims to nothing", {{"server", str("/")}, {"token", str("t")}}, {kServerRequired}},
        {"no password", {{"server", str("http://h")}, {"username", str("u")}}, {kPasswordRequired}},
        {"no username", {{"server", str("http://h")}, {"password", str("p")}}, {kUsernameRequired}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment env(std::map<std::string, std::string>{});
        auto got = configure(block(c.config));
        // The comparison covers the order too: server, username, password.
        EXPECT_EQ(got.resp.diagnostics, c.want);
        for (const auto& d : got.resp.diagnostics) EXPECT_FALSE(d.attribute.has_value());
        // Two separate provider data values sharing the same two clients.
        ASSERT_TRUE(got.resources() && got.dataSources());
        EXPECT_NE(got.resources(), got.dataSources());
        // Without this check, two null pointers would pass the equalities below.
        EXPECT_TRUE(got.resources()->bitbucketClient && got.resources()->marketplaceClient);
        EXPECT_EQ(got.resources()->bitbucketClient, got.dataSources()->bitbucketClient);
        EXPECT_EQ(got.resources()->marketplaceClient, got.dataSources()->marketplaceClient);
    }

    // Through the provider server: the same errors.
    Environment env(std::map<std::string, std::string>{});
    auto server = fw::newProviderServer(bitbucket::newGitcairnProviderFramework());
    // Here the empty configuration goes through the protocol's encoding first, so this also covers
    // decoding it on the server side.
    auto r = server->configureProvider({"1.11.4", proto::DynamicValue::fromValue(block({}), kBlockType), {}});
    EXPECT_EQ(r.diagnostics, (fw::Diagnostics{kServerRequired, kUsernameRequired, kPasswordRequired}));
}

TEST(GitcairnProviderFramework, ServerValidator) {
    // A bare host that the validator would refuse if it looked at the environment, which gives the
    // last check of this test its meaning.
    Environment env(std::map<std::string, std::string>{{"BITBUCKET_SERVER", "localhost"}});
    auto server = fw::newProviderServer(bitbucket::newGitcairnProviderFramework());
    auto validate = [&](std::map<std::string, Value> config) {
        return server->validateProviderConfig({proto::DynamicValue::fromValue(block(std::move(config)), kBlockType)})
            .diagnostics;
    };
    // Unlike the errors of configure, this one points at the attribute, since the fault is in the
    // configured value itself.
    EXPECT_EQ(validate({{"server", str("localhost")}}),
              (fw::Diagnostics{fw::Diagnostic::error(
                  "Invalid Attribute Value Match",
                  "Attribute server must contain the http schema (http:// or https://), got: localhost",
                  proto::AttributePath::root("server"))}));
    // Having some scheme is not enough: ftp is refused as well, with one error.
    EXPECT_EQ(validate({{"server", str("ftp://h")}}).size(), 1u);
    EXPECT_TRUE(validate({{"server", str("http://localhost:7990")}}).empty());
    EXPECT_TRUE(validate({{"server", str("https://h")}}).empty());
    // A value not known yet cannot be judged, so it passes.
    EXPECT_TRUE(validate({{"server", Value::Unknown(Type::String())}}).empty());
    // Only the environment holds the bare host: nothing to validate.
    EXPECT_TRUE(validate({}).empty());
}

// The repository token resource as the provider makes it.
std::unique_ptr<fw::Resource> repositoryAccessTokenResource() {
    // Makes each resource in turn, since the type name can be asked only of an instance. The
    // result is null when none matches, so callers assert on it first.
    for (const auto& make : bitbucket::GitcairnProviderFramework().resources()) {
        auto resource = make();
        if (resource->typeName("gitcairn") == "gitcairn_repository_access_token") return resource;
    }
    return nullptr;
}

TEST(RepositoryAccessToken, Schema) {
    auto server = fw::newProviderServer(bitbucket::newGitcairnProviderFramework());
    auto schemas = server->getProviderSchema({});
    const auto& block = schemas.resourceSchemas.at("gitcairn_repository_access_token").block;
    EXPECT_EQ(block.description, "An HTTP-Access token limited to the given repository");
    // There is no column for computed, because the loop derives it: an attribute here is computed
    // exactly when it is not required.
    struct Want {
        const char* name;
        Type type;
        bool required, sensitive;
        const char* description;
        proto::StringKind kind;
    };
    const auto plain = proto::StringKind::Plain, markdown = proto::StringKind::Markdown;
    // Sorted by name like the provider's table, and matched by index.
    std::vector<Want> want = {
        {"created_date", Type::Number(), false, false, "Created Date", plain},
        {"expire_in", Type::Number(), false, false, "Expire in X Days. If not set it does not expire", plain},
        {"id", Type::String(), false, false, "The id of the access token", markdown},
        {"name", Type::String(), true, false, "The label for the access token", markdown},
        {"permissions", Type::Set(Type::String()), true, false,
         "The permissions this access token has for repositories.", plain},
        {"project", Type::String(), true, false, "The project slug", plain},
        {"repository", Type::String(), true, false, "The repository slug", plain},
        {"token", Type::String(), false, true, "The token. Only set if created by Terraform", plain},
    };
    ASSERT_EQ(block.attributes.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& a = block.attributes[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(a.name, want[i].name);
        EXPECT_EQ(a.type, want[i].type);
        EXPECT_EQ(a.required, want[i].required);
        EXPECT_EQ(a.computed, !want[i].required);  // everything else is computed only
        EXPECT_FALSE(a.optional);
        EXPECT_EQ(a.sensitive, want[i].sensitive);
        EXPECT_EQ(a.description, want[i].description);
        EXPECT_EQ(a.descriptionKind, want[i].kind);
    }

    // The fixed lifetime is the default of the computed-only expire_in.
    auto resource = repositoryAccessTokenResource();
    ASSERT_TRUE(resource);
    auto attributes = resource->schema().attributes;
    EXPECT_EQ(attributes.size(), 8u);
    // Read from the resource itself, because the protocol schema checked above carries no default.
    // The value is in days: 3 x 365 = 1095.
    EXPECT_EQ(attributes.at("expire_in").defaultValue, Value::Int(1095));
}

TEST(RepositoryAccessToken, ConfigureTakesTheClientOrRefusesForeignData) {
    auto resource = repositoryAccessTokenResource();
    ASSERT_TRUE(resource);
    const auto schema = std::make_shared<const fw::Schema>(resource->schema());
    // A read of the token "7", whose diagnostics show whether the resource has a client.
    auto read = [&] {
        // The lambda holds the resource by reference, so each call shows the effect of the latest
        // configure.
        Value state = Value::Object(schema->type(), {{"id", str("7")}, {"project", str("P")}, {"repository", str("r")},
                                                     {"token", str("secret")}});
        fw::ReadResponse resp;
        resp.state = fw::Data(schema, state);
        resource->read({fw::Data(schema, state), ""}, resp);
        return resp.diagnostics;
    };
    const fw::Diagnostics unconfigured = {fw::Diagnostic::error(
        "Unconfigured HTTP Client",
        "Expected a configured HTTP client, but the provider has not been configured. Please report this issue to the "
        "provider developers.")};

    fw::Diagnostics diags;
    // Empty data is accepted without an error, because a resource may be set up before its
    // provider is. The missing client is reported only when a call needs it.
    resource->configure({std::any()}, diags);  // before the provider was configured
    EXPECT_TRUE(diags.empty());
    EXPECT_EQ(read(), unconfigured);

    // Data of a foreign type is an error at once. The message names the type it got, and the
    // resource is still without a client afterwards.
    resource->configure({std::any(42)}, diags);
    EXPECT_EQ(diags, (fw::Diagnostics{fw::Diagnostic::error(
                         "Unexpected Resource Configure Type",
                         "Expected *bitbucket.GitcairnProvider, got: int. Please report this issue to the provider "
                         "developers.")}));
    EXPECT_EQ(read(), unconfigured);

    // Configured: the calls go through the client of the provider data.
    diags.clear();
    testhttp::Server bitbucketServer;
    // Answers every request alike, so the target and header have to be checked on the recorded
    // request.
    bitbucketServer.handle([](const testhttp::Recorded&, httplib::Response& res) {
        res.set_content(R"({"id":"7","name":"n","createdDate":5})", "application/json");
    });
    // Keeps a username or password in the real environment from reaching the client, which should
    // authenticate with the token alone.
    Environment env(std::map<std::string, std::string>{});
    auto got = configure(block({{"server", str(bitbucketServer.url().c_str())}, {"token", str("t")}}));
    resource->configure({got.resp.resourceData}, diags);
    EXPECT_TRUE(diags.empty());
    EXPECT_TRUE(read().empty());
    auto requests = bitbucketServer.requests();
    // One read makes one request. Its path is built from the state: project P, repository r and id
    // 7.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/rest/access-tokens/latest/projects/P/repos/r/7");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");

    // Through the provider server: the plan of a new token before configuration
    // works without provider data and fills in the fixed lifetime.
    auto server = fw::newProviderServer(bitbucket::newGitcairnProviderFramework());
    // The type comes from the protocol schema, as a caller outside the process would get it.
    Type t = server->getProviderSchema({}).resourceSchemas.at("gitcairn_repository_access_token").block.impliedType();
    Value config = Value::Object(t, {{"name", str("n")}, {"project", str("P")}, {"repository", str("r")},
                                     {"permissions", Value::Set(Type::String(), {str("REPO_READ")})}});
    // The null prior state marks this as a create. The configuration is passed twice, as the
    // proposed new state and as the configuration itself.
    auto plan = server->planResourceChange({"gitcairn_repository_access_token", proto::DynamicValue::null(),
                                            proto::DynamicValue::fromValue(config, t),
                                            proto::DynamicValue::fromValue(config, t), {}, {}, {}});
    EXPECT_TRUE(plan.diagnostics.empty());
    EXPECT_FALSE(plan.legacyTypeSystem);
    Value planned = *plan.plannedState.decode(t);
    // Of the computed attributes only expire_in has a default, so its value is known in the plan;
    // the others stay unknown until the token has been created.
    EXPECT_EQ(*planned.attr("expire_in"), Value::Int(1095));
    for (const char* computed : {"id", "token", "created_date"}) EXPECT_TRUE(planned.attr(computed)->isUnknown());
}

TEST(RepositoryAccessToken, MaskTokenMember) {
    struct Case {
        const char* text;
        const char* want;
    };
    // The mask works on plain text, not on parsed JSON. It is eight asterisks whatever the length,
    // so the six characters of "s3cr3t" do not show. An escaped quote does not end the value, each
    // repeated member is masked, and a string cut off before its closing quote is masked to the
    // end of the text. A number is replaced without quotes. The key must be exactly "token" and be
    // followed by a colon, so "my_token" and a value of "token" stay as they are.
    std::vector<Case> cases = {
        {R"({"id":"1","token":"s3cr3t","createdDate":"x"})", R"({"id":"1","token":"********","createdDate":"x"})"},
        {R"({"token" : "a\"b", "token":"c"})", R"({"token" : "********", "token":"********"})"},
        {R"({"token":12345})", R"({"token":********})"},
        {R"({"id":"1","token":"cut sho)", R"({"id":"1","token":"********)"},
        {R"(<html>no token here: "token" is a word</html>)", R"(<html>no token here: "token" is a word</html>)"},
        {R"({"name":"token","my_token":"v"})", R"({"name":"token","my_token":"v"})"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(bitbucket::resources::access_tokens::maskTokenMember(c.text), c.want) << c.text;
}

}  // namespace provider_framework_test
