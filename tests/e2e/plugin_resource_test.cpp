// gitcairn_plugin and its data source with the real Terraform CLI against the
// stand-in's plugin manager and marketplace: install with the waits, enable
// and disable, licence set, changed and removed, version replacement, import,
// a plugin changed or gone behind Terraform's back, destroy, and the refusals
// before anything reaches the server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace plugin_resource_test {

using nlohmann::json;
using testsupport::DevServerOptions;
using testsupport::E2E;

const std::string kPlugin = "/rest/plugins/1.0/com.example.hello-key";
// The query is part of the constant so that a prefix match tells this path from the licence path,
// which goes on with "/license" where this one has "?".
const std::string kEnablePath = kPlugin + "?os_authType=basic";
const std::string kLicensePath = kPlugin + "/license?os_authType=basic";
// Two different texts, so that a test can tell which licence was sent or is in force.
const std::string kLicenceOne = "AAABLicenceOne-0123456789-hello";
const std::string kLicenceTwo = "AAABLicenceTwo-9876543210-hello";

// The body goes in unchanged between the braces, so it must end with a newline. The resource
// address is gitcairn_plugin.p in each configuration built here, so rewriting main.tf changes the
// same resource instead of adding a second one.
std::string pluginConfig(const std::string& body) {
    return E2E::providerBlock() + "resource \"gitcairn_plugin\" \"p\" {\n" + body + "}\n";
}

// Position of the first recorded request with this method whose path begins
// with `prefix`; -1 when there is none.
long requestIndex(const json& log, const std::string& method, const std::string& prefix) {
    // The search runs from the oldest request, so comparing two results tells which request was
    // first made earlier.
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i]["method"] == method && log[i]["path"].get<std::string>().starts_with(prefix)) return long(i);
    // Callers that check an order must test the first index for >= 0. The later ones need no such
    // test: -1 can't be greater than a valid index.
    return -1;
}

// Counts requests of any method, so a result of 0 rules out reads as well as writes below the
// prefix. Each comparison adds 0 or 1.
size_t requestsUnder(const json& log, const std::string& prefix) {
    size_t n = 0;
    for (const auto& r : log) n += r["path"].get<std::string>().starts_with(prefix);
    return n;
}

class PluginResourceTest : public E2E {
protected:
    // An install the stand-in finishes after a little more than a second:
    // the installation wait sees it on its third attempt (at 1.5 s).
    DevServerOptions serverOptions() const override {
        DevServerOptions o;
        o.pluginInstallDelayMs = 1200;
        return o;
    }
    void SetUp() override {
        // The base class goes first because the lines below need the running server's address.
        E2E::SetUp();
        // The stand-in is the marketplace too; dates are shown in UTC.
        ::setenv("GITCAIRN_MARKETPLACE_URL", server().url().c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        // Licences travel in the body of the licence PUT, hence sentToServer is true for both.
        registerSecret(kLicenceOne, /*sentToServer=*/true);
        registerSecret(kLicenceTwo, /*sentToServer=*/true);
    }
    // The environment belongs to the whole test process, so the marketplace address must not
    // outlive the server it points to.
    void TearDown() override {
        ::unsetenv("GITCAIRN_MARKETPLACE_URL");
        E2E::TearDown();
    }

    // Puts a plugin on the server without Terraform taking part. Seeding the same key again with
    // another version stands for a change made by hand. ASSERT_EQ needs a void function, and a
    // failure leaves this helper, not the calling test.
    void seedPlugin(const json& plugin) {
        ASSERT_EQ(server().call("POST", "/__devserver/plugins", plugin.dump()).status, 204);
    }

    // Tells whether a failed apply left a resource behind. Two shapes count as empty: no "values"
    // at all, or a root module whose resource list is absent or empty.
    bool stateIsEmpty() {
        json state = workspace().showJson();
        return !state.contains("values") || state["values"]["root_module"].value("resources", json::array()).empty();
    }
};

// The steps build on one another: the server's plugin and Terraform's state carry over, so moving
// or dropping a step changes what the next one starts from. Steps that count requests clear the
// log first, so that the counts cover that step alone.
TEST_F(PluginResourceTest, LifecycleFromInstallToUninstall) {
    workspace().write("main.tf", pluginConfig(R"(
  key     = "com.example.hello"
  version = "1.0.0"
  license = ")" + kLicenceOne + R"("
)"));
    apply();
    json log = server().requests();
    long lookup = requestIndex(log, "GET", "/rest/2/addons/com.example.hello/versions/name/1.0.0");
    // The "?" straight after the slash keeps requests for a single plugin, such as the polls
    // during the installation wait, from matching.
    long token = requestIndex(log, "GET", "/rest/plugins/1.0/?os_authType=basic");
    // The prefix stops at "token=" because the token's value is not known here.
    long install = requestIndex(log, "POST", "/rest/plugins/1.0/?token=");
    long enable = requestIndex(log, "PUT", kEnablePath);
    long license = requestIndex(log, "PUT", kLicensePath);
    // A strict chain also catches a missing request. Without an enable PUT, for example, enable is
    // -1 and enable > install fails.
    ASSERT_TRUE(lookup >= 0 && token > lookup && install > token && enable > install && license > enable)
        << log.dump(1);

    // This refers into log, which is assigned anew in the replacement step below, so it must not
    // be used after that point.
    const json& post = log[install];
    EXPECT_EQ(post["headers"]["content-type"], "application/vnd.atl.plugins.install.uri+json");
    EXPECT_EQ(post["headers"]["accept"], "application/json");
    EXPECT_EQ(post["headers"]["x-atlassian-token"], "no-check");
    // The log holds the password masked, so this checks the scheme and the user name, not the
    // password.
    EXPECT_EQ(post["headers"]["authorization"], "Basic admin:********");
    EXPECT_EQ(post["body"], "{\"pluginUri\":\"" + server().url() +
                                "/__devserver/marketplace/download/com.example.hello/1.0.0.jar\",\"pluginName\":"
                                "\"com.example.hello\"}");
    // The enable step sends the server's record back, empty values left out.
    EXPECT_EQ(log[enable]["headers"]["content-type"], "application/vnd.atl.plugins.plugin+json");
    // Another comparison as text: a reordered field or an added null one fails it.
    EXPECT_EQ(log[enable]["body"],
              "{\"key\":\"com.example.hello\",\"enabled\":true,\"enabledByDefault\":true,\"version\":\"1.0.0\","
              "\"description\":\"Stand-in plugin com.example.hello\",\"name\":\"com.example.hello\","
              "\"userInstalled\":true,\"optional\":true,\"vendor\":{\"name\":\"Example Vendor\",\"marketplaceLink\":\"" +
                  server().url() + "/vendors/example-vendor\",\"link\":\"https://vendor.example.com\"}}");
    EXPECT_EQ(log[license]["headers"]["content-type"], "application/vnd.atl.plugins+json");
    EXPECT_EQ(log[license]["body"], "{\"rawLicense\":\"" + kLicenceOne + "\"}");

    json values = resourceValues("gitcairn_plugin.p");
    // The id is the plain key, without the "-key" used in the server's paths.
    EXPECT_EQ(values["id"], "com.example.hello");
    EXPECT_EQ(values["enabled"], true);
    EXPECT_EQ(values["version"], "1.0.0");
    EXPECT_EQ(values["name"], "com.example.hello");
    EXPECT_EQ(values["description"], "Stand-in plugin com.example.hello");
    EXPECT_EQ(values["enabled_by_default"], true);
    EXPECT_EQ(values["user_installed"], true);
    EXPECT_EQ(values["optional"], true);
    // The server's marketplaceLink appears in Terraform as marketplace_link.
    EXPECT_EQ(values["vendor"], (json{{"name", "Example Vendor"},
                                      {"link", "https://vendor.example.com"},
                                      {"marketplace_link", server().url() + "/vendors/example-vendor"}}));
    // A nested object is held as a list with one element. Stopping here on another size keeps the
    // [0] below in range.
    ASSERT_EQ(values["applied_license"].size(), 1u);
    const json& applied = values["applied_license"][0];
    EXPECT_EQ(applied["raw_license"], kLicenceOne);
    EXPECT_EQ(applied["valid"], true);
    EXPECT_EQ(applied["license_type"], "COMMERCIAL");
    // The text ends in "+0000 UTC" because SetUp sets TZ; another time zone could shift the hour
    // and even the day.
    EXPECT_EQ(applied["expiry_date"], "2030-01-01 00:00:00 +0000 UTC");
    EXPECT_EQ(applied["maintenance_expiry_date"], "2030-01-01 00:00:00 +0000 UTC");
    EXPECT_EQ(applied["support_entitlement_number"], "SEN-0000000");
    expectCleanPlan();

    // Disabled: only the enable step runs, and its body says "enabled": false.
    server().resetRequests();
    workspace().write("main.tf", pluginConfig(R"(
  key     = "com.example.hello"
  version = "1.0.0"
  enabled = false
  license = ")" + kLicenceOne + R"("
)"));
    auto plan = terraform({"plan", "-no-color"});
    // Changing enabled must not cost a reinstall, unlike the version change further down.
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    apply();
    auto puts = requestsTo("PUT", kEnablePath);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_NE(puts[0]["body"].get<std::string>().find("\"enabled\":false"), std::string::npos) << puts[0]["body"];
    // Counting by prefix rules out both setting and removing the licence.
    EXPECT_EQ(requestsUnder(server().requests(), kPlugin + "/license?"), 0u);
    // Asks the server itself, so the check doesn't rest on what Terraform stored.
    EXPECT_EQ(json::parse(server().call("GET", kPlugin).body)["enabled"], false);
    EXPECT_EQ(resourceValues("gitcairn_plugin.p")["enabled"], false);
    expectCleanPlan();

    // Another licence: only the licence PUT.
    server().resetRequests();
    // enabled stays false, so the licence is the one difference from the previous step.
    workspace().write("main.tf", pluginConfig(R"(
  key     = "com.example.hello"
  version = "1.0.0"
  enabled = false
  license = ")" + kLicenceTwo + R"("
)"));
    apply();
    auto licensePuts = requestsTo("PUT", kLicensePath);
    ASSERT_EQ(licensePuts.size(), 1u);
    EXPECT_EQ(licensePuts[0]["body"], "{\"rawLicense\":\"" + kLicenceTwo + "\"}");
    EXPECT_TRUE(requestsTo("PUT", kEnablePath).empty());
    EXPECT_EQ(resourceValues("gitcairn_plugin.p")["applied_license"][0]["raw_license"], kLicenceTwo);
    expectCleanPlan();

    // No licence: the licence is removed.
    server().resetRequests();
    workspace().write("main.tf", pluginConfig(R"(
  key     = "com.example.hello"
  version = "1.0.0"
  enabled = false
)"));
    apply();
    EXPECT_EQ(requestsTo("DELETE", kLicensePath).size(), 1u);
    EXPECT_TRUE(requestsTo("PUT", kLicensePath).empty());
    EXPECT_TRUE(requestsTo("PUT", kEnablePath).empty());
    // Without a licence applied_license keeps its element, with an empty text and, on the next
    // line, the zero time (year 1) as its date.
    EXPECT_EQ(resourceValues("gitcairn_plugin.p")["applied_license"][0]["raw_license"], "");
    EXPECT_EQ(resourceValues("gitcairn_plugin.p")["applied_license"][0]["expiry_date"], "0001-01-01 00:00:00 +0000 UTC");
    expectCleanPlan();

    // Enabled again behind Terraform's back: the plan disables it again.
    ASSERT_EQ(server().call("PUT", kPlugin, R"({"enabled":true})", "application/vnd.atl.plugins.plugin+json").status, 200);
    // The plan refreshes first: it reads enabled = true from the server and compares that with the
    // configured false.
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("~ enabled"), std::string::npos) << plan.out;
    apply();
    EXPECT_EQ(json::parse(server().call("GET", kPlugin).body)["enabled"], false);
    expectCleanPlan();

    // Another version replaces the plugin: uninstall, then a fresh lookup and install.
    server().resetRequests();
    workspace().write("main.tf", pluginConfig(R"(
  key     = "com.example.hello"
  version = "1.1.0"
  enabled = false
)"));
    plan = terraform({"plan", "-no-color"});
    // The version can't be changed in place. The second text marks the attribute that causes the
    // replacement.
    EXPECT_NE(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("# forces replacement"), std::string::npos) << plan.out;
    apply();
    log = server().requests();
    // The prefix also matches the licence DELETE that the create sends. Were the uninstall
    // missing, that later request would be found instead, and lookup > uninstall would fail.
    long uninstall = requestIndex(log, "DELETE", kPlugin);
    lookup = requestIndex(log, "GET", "/rest/2/addons/com.example.hello/versions/name/1.1.0");
    install = requestIndex(log, "POST", "/rest/plugins/1.0/?token=");
    ASSERT_TRUE(uninstall >= 0 && lookup > uninstall && install > lookup) << log.dump(1);
    // A create always runs both steps: no licence configured removes the licence.
    EXPECT_EQ(requestsTo("DELETE", kLicensePath).size(), 1u);
    // at(0) throws when there was no enable PUT, which fails the test, where [0] on an empty list
    // would be undefined.
    EXPECT_NE(requestsTo("PUT", kEnablePath).at(0)["body"].get<std::string>().find("\"enabled\":false"),
              std::string::npos);
    json record = json::parse(server().call("GET", kPlugin).body);
    EXPECT_EQ(record["version"], "1.1.0");
    EXPECT_EQ(record["enabled"], false);
    EXPECT_EQ(resourceValues("gitcairn_plugin.p")["version"], "1.1.0");
    expectCleanPlan();

    // Destroy uninstalls.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", kPlugin).size(), 1u);
    // The 404 shows that the plugin has left the server and not merely Terraform's state.
    EXPECT_EQ(server().call("GET", kPlugin).status, 404);
}

TEST_F(PluginResourceTest, ImportFillsEveryComputedAttributeAndMatchesTheDataSource) {
    // The server starts with licence one while the configuration names licence two, so the checks
    // can tell what import read from what apply sent.
    seedPlugin({{"key", "com.example.world"}, {"version", "2.1.0"}, {"name", "World"}, {"license", kLicenceOne}});
    const std::string resource = R"(
  key     = "com.example.world"
  version = "2.1.0"
  license = ")" + kLicenceTwo + R"("
)";
    workspace().write("main.tf", pluginConfig(resource));
    auto imported = terraform({"import", "-no-color", "gitcairn_plugin.p", "com.example.world"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    json values = resourceValues("gitcairn_plugin.p");
    EXPECT_EQ(values["key"], "com.example.world");
    EXPECT_EQ(values["version"], "2.1.0");
    EXPECT_EQ(values["name"], "World");
    for (const char* computed : {"enabled", "enabled_by_default", "user_installed", "optional"})
        EXPECT_EQ(values[computed], true) << computed;
    EXPECT_EQ(values["description"], "Stand-in plugin com.example.world");
    EXPECT_EQ(values["vendor"].size(), 3u);
    ASSERT_EQ(values["applied_license"].size(), 1u);
    // Pins the number of attributes in applied_license; adding or removing one in the schema means
    // changing this count.
    EXPECT_EQ(values["applied_license"][0].size(), 20u);
    EXPECT_EQ(values["applied_license"][0]["raw_license"], kLicenceOne);
    // The licence text is never read back.
    EXPECT_TRUE(values["license"].is_null() || values["license"] == "");

    // The configured licence plans an update that sends only it.
    auto plan = terraform({"plan", "-detailed-exitcode", "-no-color"});
    // With -detailed-exitcode Terraform returns 0 for no changes, 1 for an error and 2 for pending
    // changes.
    EXPECT_EQ(plan.exitCode, 2) << plan.out << plan.err;
    // The spaces are part of the match: "license" (7 letters) and 12 spaces put the equals sign
    // where it stands after an 18-letter name such as enabled_by_default and one space.
    EXPECT_NE(plan.out.find("+ license            = (sensitive value)"), std::string::npos) << plan.out;
    server().resetRequests();
    apply();
    EXPECT_EQ(requestsTo("PUT", "/rest/plugins/1.0/com.example.world-key/license?os_authType=basic").size(), 1u);
    EXPECT_TRUE(requestsTo("PUT", "/rest/plugins/1.0/com.example.world-key?os_authType=basic").empty());
    // No POST anywhere below this prefix means that the imported plugin was not installed again.
    EXPECT_EQ(requestIndex(server().requests(), "POST", "/rest/plugins/1.0/"), -1);
    expectCleanPlan();

    // The data source shows what the resource shows.
    workspace().write("main.tf", pluginConfig(resource) + R"(
data "gitcairn_plugin" "w" {
  key = "com.example.world"
}
)");
    apply();
    json fromResource = resourceValues("gitcairn_plugin.p");
    json fromData = resourceValues("data.gitcairn_plugin.w");
    EXPECT_EQ(fromData["id"], "com.example.world");
    for (const char* name : {"enabled", "enabled_by_default", "version", "description", "name", "user_installed",
                             "optional", "vendor", "applied_license"})
        EXPECT_EQ(fromData[name], fromResource[name]) << name;
    EXPECT_EQ(fromData["applied_license"][0]["raw_license"], kLicenceTwo);
    // The attribute must be missing from the data source altogether; a null value would still
    // count as contained.
    EXPECT_FALSE(fromData.contains("license"));
}

TEST_F(PluginResourceTest, DataSourceOfAnUnknownKeyFails) {
    workspace().write("main.tf", E2E::providerBlock() + R"(
data "gitcairn_plugin" "nope" {
  key = "com.example.nope"
}
)");
    // A plan is enough, since the key is known and Terraform reads the data source while planning.
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("API Error: 404 /rest/plugins/1.0/com.example.nope-key Plugin com.example.nope is "
                                  "not installed."),
              std::string::npos)
        << plan.err;
}

// Nothing is applied after the import, and a plan doesn't save what it refreshed. Each plan below
// therefore starts from the imported version 1.0.0, and what differs is the server's answer.
TEST_F(PluginResourceTest, ChangedOrGoneBehindTerraformsBack) {
    seedPlugin({{"key", "com.example.hello"}, {"version", "1.0.0"}});
    workspace().write("main.tf", pluginConfig(R"(
  key     = "com.example.hello"
  version = "1.0.0"
)"));
    ASSERT_EQ(terraform({"import", "-no-color", "gitcairn_plugin.p", "com.example.hello"}).exitCode, 0);
    expectCleanPlan();

    // Another version installed by hand: the plan replaces it.
    seedPlugin({{"key", "com.example.hello"}, {"version", "1.1.0"}});
    // The refresh finds 1.1.0 where the configuration asks for 1.0.0, so going back to the older
    // version is a replacement too.
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("must be replaced"), std::string::npos) << plan.out;

    // A success answer other than 200 to the existence check drops it from the state.
    server().addOverride({{"method", "GET"}, {"path", kPlugin}, {"status", 204}, {"body", ""}});
    plan = terraform({"plan", "-no-color"});
    // Without -detailed-exitcode a plan with pending changes still exits with 0, so this shows
    // that the 204 was not taken as an error.
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_NE(plan.out.find("will be created"), std::string::npos) << plan.out;
    // Left in place, the override would go on answering 204 and hide the 404 that the next step
    // needs.
    server().clearOverrides();

    // Uninstalled on the server: the refresh fails with the wrapped 404.
    ASSERT_EQ(server().call("DELETE", kPlugin).status, 204);
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("failed to get plugin com.example.hello from bitbucket: API Error: 404 " + kPlugin +
                                  " Plugin com.example.hello is not installed."),
              std::string::npos)
        << plan.err;
}

TEST_F(PluginResourceTest, MarketplaceErrorsBeforeAnyServerRequest) {
    workspace().write("main.tf", pluginConfig(R"(
  key     = "com.example.hello"
  version = "9.9.9"
)"));
    // Run directly because this apply is expected to fail.
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Marketplace Error: 404 /rest/2/addons/com.example.hello/versions/name/9.9.9"),
              std::string::npos)
        << r.err;
    // The prefix covers the token request as well as the install, so the failed lookup must have
    // come before both.
    EXPECT_EQ(requestsUnder(server().requests(), "/rest/plugins/"), 0u);
    EXPECT_TRUE(stateIsEmpty());
}

// The server downloads and runs what the link names: a link that is neither
// https nor on the marketplace's own host is refused before the server is asked.
TEST_F(PluginResourceTest, DownloadLinkOffTheMarketplaceIsRefused) {
    // The link fails both conditions: it is plain http and names another host. The doubled braces
    // make one-entry JSON objects; a single pair would give a two-element array.
    server().addOverride({{"method", "GET"},
                          {"path", "/rest/2/addons/com.example.hello/versions/name/1.0.0"},
                          {"status", 200},
                          {"body", {{"name", "1.0.0"},
                                    {"_embedded",
                                     {{"artifact",
                                       {{"_links", {{"binary", {{"href", "http://downloads.example.net/hello.jar"}}}}}}}}}}}});
    workspace().write("main.tf", pluginConfig(R"(
  key     = "com.example.hello"
  version = "1.0.0"
)"));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("refusing to install plugin com.example.hello 1.0.0: the marketplace gives the "
                               "download link \"http://downloads.example.net/hello.jar\", which is neither an "
                               "absolute https URL nor on the marketplace's own host (" +
                               server().url() + ")"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(requestsUnder(server().requests(), "/rest/plugins/"), 0u);
    // A refused create must leave no half-made resource for a later run to replace or destroy.
    EXPECT_TRUE(stateIsEmpty());
}

class PluginTokenOnlyTest : public PluginResourceTest {
protected:
    DevServerOptions serverOptions() const override {
        // Starts from the parent's options so that the install delay is kept.
        DevServerOptions o = PluginResourceTest::serverOptions();
        // Must equal the BITBUCKET_TOKEN given in the test below, or the token request would be
        // refused before the install is reached.
        o.tokens = {"bearer-token-for-the-plugin-test"};
        return o;
    }
};

// The install request always uses basic authentication, with an empty
// password when only a token is configured; the server refuses it.
TEST_F(PluginTokenOnlyTest, InstallUsesBasicAuthenticationEvenWithOnlyAToken) {
    workspace().write("main.tf", pluginConfig(R"(
  key     = "com.example.hello"
  version = "1.0.0"
)"));
    // The second argument sets variables for this run; the empty password leaves the token as the
    // credential.
    auto r = terraform({"apply", "-auto-approve", "-no-color"},
                       {{"BITBUCKET_PASSWORD", ""}, {"BITBUCKET_TOKEN", "bearer-token-for-the-plugin-test"}});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("API Error: 401 /rest/plugins/1.0/?token=******** Authentication failed."),
              std::string::npos)
        << r.err;
    json log = server().requests();
    long token = requestIndex(log, "GET", "/rest/plugins/1.0/?os_authType=basic");
    long install = requestIndex(log, "POST", "/rest/plugins/1.0/?token=");
    // Both requests must be in the log, which places the 401 at the install and not at the token
    // request before it.
    ASSERT_TRUE(token >= 0 && install > token) << log.dump(1);
    EXPECT_EQ(log[token]["headers"]["authorization"], "Bearer ********");
    EXPECT_EQ(log[install]["headers"]["authorization"], "Basic admin:********");
    EXPECT_TRUE(stateIsEmpty());
}

}  // namespace plugin_resource_test
