// gitcairn_plugin_config with the real Terraform CLI against configuration
// endpoints seeded in the stand-in: the document PUT as it stands and read
// back character for character, updates, replacement, import by path, a
// document changed behind Terraform's back, endpoints that re-format or drop
// the document, refused endpoint paths, and a destroy that sends nothing.
#include <gtest/gtest.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace plugin_config_test {

using nlohmann::json;
using testsupport::E2E;

const std::string kEndpoint = "/rest/example-plugin/1.0/config";
const std::string kOtherEndpoint = "/rest/example-plugin/1.0/other-config";

// A resource block; `values` is the document text, quoted here for HCL.
std::string configResource(const std::string& name, const std::string& endpoint, const std::string& values) {
    return "resource \"gitcairn_plugin_config\" \"" + name + "\" {\n  config_endpoint = " + json(endpoint).dump() +
           "\n  values          = " + json(values).dump() + "\n}\n";
}

class PluginConfigTest : public E2E {
protected:
    void seedEndpoint(const std::string& path, const std::string& answer) {
        ASSERT_EQ(server().call("POST", "/__devserver/plugin-configs", json{{"path", path}, {"answer", answer}}.dump())
                      .status,
                  204);
    }
    size_t writesAnywhere() {
        size_t n = 0;
        for (const auto& r : server().requests()) n += r["method"] != "GET";
        return n;
    }
};

TEST_F(PluginConfigTest, LifecycleFromCreateToDestroy) {
    seedEndpoint(kEndpoint, "echo");
    seedEndpoint(kOtherEndpoint, "echo");
    const std::string first = R"({"mode": "strict",  "limits":{"max":3, "note":"a \"}\" b"}})";
    workspace().write("main.tf", E2E::providerBlock() + configResource("c", kEndpoint, first));
    apply();
    auto puts = requestsTo("PUT", kEndpoint);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], first);
    EXPECT_EQ(puts[0]["headers"]["content-type"], "application/json");
    json values = resourceValues("gitcairn_plugin_config.c");
    EXPECT_EQ(values["id"], kEndpoint);
    EXPECT_EQ(values["config_endpoint"], kEndpoint);
    EXPECT_EQ(values["values"], first);
    expectCleanPlan();

    // A new document: an in-place update that PUTs it.
    server().resetRequests();
    const std::string second = R"({"mode":"lenient"})";
    workspace().write("main.tf", E2E::providerBlock() + configResource("c", kEndpoint, second));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    apply();
    puts = requestsTo("PUT", kEndpoint);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], second);
    expectCleanPlan();

    // Changed behind Terraform's back: the plan writes the configured document again.
    ASSERT_EQ(server().call("PUT", kEndpoint, R"({"mode":"changed by hand"})").status, 204);
    plan = terraform({"plan", "-detailed-exitcode", "-no-color"});
    EXPECT_EQ(plan.exitCode, 2) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("~ values"), std::string::npos) << plan.out;
    apply();
    expectCleanPlan();

    // Import by the endpoint path.
    ASSERT_EQ(terraform({"state", "rm", "gitcairn_plugin_config.c"}).exitCode, 0);
    auto imported = terraform({"import", "-no-color", "gitcairn_plugin_config.c", kEndpoint});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    values = resourceValues("gitcairn_plugin_config.c");
    EXPECT_EQ(values["config_endpoint"], kEndpoint);
    EXPECT_EQ(values["values"], second);
    expectCleanPlan();

    // Another endpoint replaces the resource; the old endpoint is left as it is.
    server().resetRequests();
    workspace().write("main.tf", E2E::providerBlock() + configResource("c", kOtherEndpoint, second));
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    apply();
    EXPECT_EQ(requestsTo("PUT", kOtherEndpoint).size(), 1u);
    EXPECT_EQ(writesAnywhere(), 1u);
    EXPECT_EQ(resourceValues("gitcairn_plugin_config.c")["id"], kOtherEndpoint);

    // Destroy sends nothing and leaves the configuration on the server.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(writesAnywhere(), 0u);
    EXPECT_EQ(json::parse(server().call("GET", kOtherEndpoint).body)["values"], json::parse(second));
}

// The stored text is the "values" member as the endpoint writes it: an
// endpoint that re-formats the document, or answers without it, leaves a
// difference that the next plan shows; one that is gone fails the refresh.
TEST_F(PluginConfigTest, ReformattedOrMissingValuesShowAsADifference) {
    seedEndpoint(kEndpoint, "reformat");
    seedEndpoint(kOtherEndpoint, "without-values");
    const std::string document = R"({"b":1,"a":2})";
    workspace().write("main.tf", E2E::providerBlock() + configResource("reformatted", kEndpoint, document) +
                                     configResource("missing", kOtherEndpoint, document));
    apply();
    EXPECT_EQ(resourceValues("gitcairn_plugin_config.reformatted")["values"], "{\n  \"a\": 2,\n  \"b\": 1\n}");
    EXPECT_EQ(resourceValues("gitcairn_plugin_config.missing")["values"], "");
    auto plan = terraform({"plan", "-detailed-exitcode", "-no-color"});
    EXPECT_EQ(plan.exitCode, 2) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("gitcairn_plugin_config.reformatted will be updated in-place"), std::string::npos)
        << plan.out;
    EXPECT_NE(plan.out.find("gitcairn_plugin_config.missing will be updated in-place"), std::string::npos) << plan.out;

    // An endpoint that is gone fails the refresh; the resource is not dropped.
    ASSERT_EQ(server().call("DELETE", "/__devserver/plugin-configs?path=" + kEndpoint).status, 204);
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("API Error: 404 " + kEndpoint + " No resource exists at " + kEndpoint + "."),
              std::string::npos)
        << plan.err;
}

// The endpoint is appended to the server URL: anything but a plain server
// path could send the request, credentials and all, elsewhere.
TEST_F(PluginConfigTest, EndpointsThatAreNotServerPathsAreRefused) {
    workspace().write("main.tf", E2E::providerBlock() + configResource("host", "@other.example/x", "{}") +
                                     configResource("blank", "/rest/a b", "{}"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    std::string err = flat(plan.err);
    EXPECT_NE(err.find("expected config_endpoint to be a server path beginning with \"/\" without blanks or control "
                       "characters, got \"@other.example/x\""),
              std::string::npos)
        << plan.err;
    EXPECT_NE(err.find("got \"/rest/a b\""), std::string::npos) << plan.err;
    EXPECT_NE(err.find("with gitcairn_plugin_config.host, on main.tf line"), std::string::npos) << plan.err;

    workspace().write("main.tf", E2E::providerBlock() + configResource("c", kEndpoint, "{}"));
    auto imported = terraform({"import", "-no-color", "gitcairn_plugin_config.c", "@other.example/x"});
    EXPECT_NE(imported.exitCode, 0);
    EXPECT_NE(flat(imported.err).find("expected the ID to be a server path beginning with \"/\" without blanks or "
                                      "control characters, got \"@other.example/x\""),
              std::string::npos)
        << imported.err;
    EXPECT_TRUE(server().requests().empty()) << server().requests().dump(1);
}

// A document that is not JSON is still sent as it stands; the endpoint's
// answer decides, and a refused PUT leaves nothing in the state.
TEST_F(PluginConfigTest, DocumentThatIsNotJsonIsSentAsItStands) {
    seedEndpoint(kEndpoint, "echo");
    workspace().write("main.tf", E2E::providerBlock() + configResource("c", kEndpoint, "mode = strict"));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("API Error: 400 " + kEndpoint + " The configuration is not valid JSON."),
              std::string::npos)
        << r.err;
    auto puts = requestsTo("PUT", kEndpoint);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], "mode = strict");
    json state = workspace().showJson();
    EXPECT_FALSE(state.contains("values")) << state.dump();
}

}  // namespace plugin_config_test
