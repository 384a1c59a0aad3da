// The schema-based provider's configuration, through the engine: environment
// fallbacks only for absent settings, one trailing "/" trimmed, the token
// standing in for username and password, and the exact diagnostics.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bitbucket/marketplace/client.h"
#include "bitbucket/provider.h"
#include "bitbucket/client/client.h"
#include "terraform/sdk/server.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace provider_test {

using namespace terraform::protocol;
using terraform::values::Type;
using terraform::values::Value;

// Holds both results of one configure call. data stays empty unless the provider's own callback
// ran and left meta of the expected type, so a test can tell a rejected configuration from an
// accepted one.
struct Configured {
    Diagnostics diagnostics;
    std::optional<bitbucket::GitcairnProvider> data;
};

// Sends the settings through the engine instead of calling the provider's callback directly. The
// environment has to be in place before the call, because absent settings are looked up during it.
Configured configure(std::map<std::string, Value> settings) {
    auto provider = std::make_shared<terraform::sdk::Provider>(bitbucket::Provider());
    // The slot is shared between this function and the wrapper lambda stored in the provider, so
    // it lives as long as either. It starts empty, which also covers a callback that is never
    // reached.
    auto captured = std::make_shared<std::optional<terraform::sdk::Meta>>();
    // Copied before the member is overwritten, so the wrapper calls the provider's callback and
    // not itself.
    auto original = provider->configure;
    provider->configure = [original, captured](terraform::sdk::ResourceData& d) {
        auto r = original(d);
        *captured = r.meta;
        return r;
    };
    auto server = terraform::sdk::newProviderServer(provider);
    // Taken from the served schema, so the test object follows the provider's attributes; a
    // setting missing from the map counts as absent.
    Type type = server->getProviderSchema({}).provider.block.impliedType();
    ConfigureProviderRequest req;
    req.config = DynamicValue::fromValue(Value::Object(type, std::move(settings)), type);
    Configured out{server->configureProvider(req).diagnostics, std::nullopt};
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, which leaves
    // data empty.
    if (*captured)
        if (const auto* data = std::any_cast<bitbucket::GitcairnProvider>(&**captured)) out.data = *data;
    return out;
}

// Environment variables are process-wide, so an instance must outlive the configure call it
// serves. The destructor unsets the four names and does not bring back values they held earlier.
class ScopedEnv {
public:
    explicit ScopedEnv(std::map<std::string, std::string> vars) {
        // Clearing first keeps a variable from the developer's shell from filling a setting that a
        // test leaves absent.
        for (const char* name : {"BITBUCKET_SERVER", "BITBUCKET_USERNAME", "BITBUCKET_PASSWORD", "BITBUCKET_TOKEN"})
            ::unsetenv(name);
        for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
    }
    ~ScopedEnv() {
        for (const char* name : {"BITBUCKET_SERVER", "BITBUCKET_USERNAME", "BITBUCKET_PASSWORD", "BITBUCKET_TOKEN"})
            ::unsetenv(name);
    }
};

Value S(const char* s) { return Value::String(s); }

TEST(SchemaBasedProviderConfigure, SettingsAndFallbacks) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::map<std::string, Value> settings;
        std::string server, username, password, token;
    };
    std::vector<Case> cases = {
        {"one trailing slash trimmed", {}, {{"server", S("http://h/")}, {"username", S("u")}, {"password", S("p")}},
         "http://h", "u", "p", ""},
        {"only one of two slashes", {}, {{"server", S("http://h//")}, {"username", S("u")}, {"password", S("p")}},
         "http://h/", "u", "p", ""},
        {"token alone", {}, {{"server", S("http://h")}, {"token", S("t")}}, "http://h", "", "", "t"},
        {"environment for absent settings",
         {{"BITBUCKET_SERVER", "http://env/"}, {"BITBUCKET_USERNAME", "eu"}, {"BITBUCKET_PASSWORD", "ep"}},
         {{"username", S("u")}},
         "http://env", "u", "ep", ""},
        {"password and token both kept", {}, {{"server", S("http://h")}, {"username", S("u")}, {"password", S("p")}, {"token", S("t")}},
         "http://h", "u", "p", "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh in each iteration, so one case's variables are gone before the next starts.
        ScopedEnv env(c.env);
        Configured got = configure(c.settings);
        EXPECT_TRUE(got.diagnostics.empty());
        // ASSERT leaves the test here, since the lines below dereference data.
        ASSERT_TRUE(got.data.has_value());
        ASSERT_TRUE(got.data->marketplaceClient);
        const auto& client = *got.data->bitbucketClient;
        EXPECT_EQ(client.server, c.server);
        EXPECT_EQ(client.username, c.username);
        EXPECT_EQ(client.password, c.password);
        EXPECT_EQ(client.token, c.token);
    }
}

TEST(SchemaBasedProviderConfigure, MissingSettingsAreErrorsOnTheirAttributes) {
    ScopedEnv env({});
    Configured got = configure({});
    EXPECT_FALSE(got.data.has_value());
    // The count is asserted before the loop indexes the diagnostics. Their order is fixed too:
    // server, username, password.
    ASSERT_EQ(got.diagnostics.size(), 3u);
    const char* names[] = {"server", "username", "password"};
    const char* variables[] = {"BITBUCKET_SERVER", "BITBUCKET_USERNAME", "BITBUCKET_PASSWORD"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got.diagnostics[i].severity, Diagnostic::Severity::Error);
        EXPECT_EQ(got.diagnostics[i].summary, "");
        EXPECT_EQ(got.diagnostics[i].detail, std::string(names[i]) +
                                                 " is required and must be provided in the provider config or the " +
                                                 variables[i] + " environment variable");
        EXPECT_EQ(got.diagnostics[i].attribute, AttributePath::root(names[i]));
    }
}

TEST(SchemaBasedProviderConfigure, EmptyConfiguredServerDoesNotFallBack) {
    // The variable holds a usable address, so the single error below shows that an empty string
    // counts as configured and blocks the fallback. Username and password are supplied to keep
    // their own errors out of the count.
    ScopedEnv env(std::map<std::string, std::string>{{"BITBUCKET_SERVER", "http://env"}});
    Configured got = configure({{"server", S("")}, {"username", S("u")}, {"password", S("p")}});
    ASSERT_EQ(got.diagnostics.size(), 1u);
    EXPECT_EQ(got.diagnostics[0].attribute, AttributePath::root("server"));
    EXPECT_FALSE(got.data.has_value());
}

}  // namespace provider_test
