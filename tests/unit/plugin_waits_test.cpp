// The plugin create's two bounded waits against the stand-in, on a fake clock:
// an installation that never shows, enable and licence steps that keep
// failing, and a licence the server refuses with 400, which is no failure.
#include <gtest/gtest.h>

#include "bitbucket/marketplace/client.h"
#include "bitbucket/client/client.h"
#include "bitbucket/resources/plugins/waits.h"
#include "bitbucket/provider_data.h"
#include "support/devserver.h"
#include "terraform/log.h"
#include "terraform/sdk/resource_data.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace plugin_waits_test {

using namespace terraform::sdk;
using std::chrono::milliseconds;
using testsupport::DevServer;
using testsupport::DevServerOptions;

const std::string kKey = "com.example.hello";
const std::string kPluginPath = "/rest/plugins/1.0/com.example.hello-key";

struct FakeClock {
    milliseconds now{0};
    bitbucket::resources::plugins::RetryClock clock() {
        return {[this] { return now; }, [this](milliseconds d, const terraform::StopContext*) { now += d; }};
    }
};

// One create of gitcairn_plugin against a fresh stand-in.
class PluginCreate {
public:
    explicit PluginCreate(int installDelayMs) : server_(options(installDelayMs)) {
        bitbucket::GitcairnProvider data;
        data.bitbucketClient =
            std::make_shared<const bitbucket::client::BitbucketClient>(server_.url(), "admin", "stand-in-secret", "");
        data.marketplaceClient = std::make_shared<const bitbucket::marketplace::Client>(server_.url());
        meta_ = data;
        resource_ = bitbucket::resources::plugins::resourcePlugin(fake.clock());
        schema_ = resource_.schema;
        schema_.emplace("id", string().optional().computed());
    }

    DevServer& server() { return server_; }

    // Runs create with the configured key, version 1.0.0, enabled and `license`.
    Status create(const std::string& license) {
        terraform::values::Type type = resourceType(resource_);
        std::map<std::string, Value> attrs;
        for (const auto& [name, s] : schema_) attrs.emplace(name, Value::Null(s.valueType()));
        attrs["key"] = Value::String(kKey);
        attrs["version"] = Value::String("1.0.0");
        attrs["enabled"] = Value::Bool(true);
        if (!license.empty()) attrs["license"] = Value::String(license);
        data_.emplace(schema_, Value::Null(type), Value::Object(type, std::move(attrs)), true);
        terraform::log::Sink quiet = terraform::log::setSink([](std::string_view) {});
        Status s = resource_.create(*data_, meta_);
        terraform::log::setSink(quiet);
        return s;
    }

    ResourceData& data() { return *data_; }

    size_t requestCount(const std::string& method, const std::string& path) const {
        size_t n = 0;
        for (const auto& r : server_.requests()) n += r["method"] == method && r["path"] == path;
        return n;
    }

    FakeClock fake;

private:
    static DevServerOptions options(int installDelayMs) {
        DevServerOptions o;
        o.pluginInstallDelayMs = installDelayMs;
        return o;
    }

    DevServer server_;
    Meta meta_;
    Resource resource_;
    SchemaMap schema_;
    std::optional<ResourceData> data_;
};

// 16 attempts in 2 minutes: at 0, 0.5, 1.5, 3.5, 7.5, 15.5 s and every 10 s to 115.5 s.
constexpr size_t kAttemptsInTwoMinutes = 16;

TEST(PluginWaits, InstallationThatNeverShowsEndsWithItsWaitingMessage) {
    PluginCreate run(/*installDelayMs=*/3600 * 1000);
    Status s = run.create("");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "Waiting for plugin installation to finish...");
    EXPECT_EQ(run.fake.now, milliseconds(120000));
    EXPECT_EQ(run.requestCount("GET", kPluginPath), kAttemptsInTwoMinutes);
    // The server accepted the install: the ID stays, so Terraform keeps the
    // plugin in the state (to be replaced) instead of losing it.
    EXPECT_EQ(run.data().id(), kKey);
    EXPECT_EQ(run.requestCount("PUT", kPluginPath + "?os_authType=basic"), 0u);
}

TEST(PluginWaits, UpdatesThatKeepFailingEndWithTheirWaitingMessage) {
    PluginCreate run(/*installDelayMs=*/0);
    // No licence configured: the licence step removes it, which the server refuses.
    run.server().addOverride({{"method", "DELETE"},
                              {"path", kPluginPath + "/license?os_authType=basic"},
                              {"status", 500},
                              {"body", R"({"errors":[{"message":"licence store unavailable"}]})"}});
    Status s = run.create("");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "Waiting for plugin updates to finish...");
    EXPECT_EQ(run.fake.now, milliseconds(120000));
    EXPECT_EQ(run.data().id(), kKey);
    // Every attempt runs the whole update: the enable step, then the licence step.
    EXPECT_EQ(run.requestCount("PUT", kPluginPath + "?os_authType=basic"), kAttemptsInTwoMinutes);
    EXPECT_EQ(run.requestCount("DELETE", kPluginPath + "/license?os_authType=basic"), kAttemptsInTwoMinutes);
}

TEST(PluginWaits, LicenceRefusedWith400IsNoFailure) {
    PluginCreate run(/*installDelayMs=*/0);
    run.server().addOverride({{"method", "PUT"},
                              {"path", kPluginPath + "/license?os_authType=basic"},
                              {"status", 400},
                              {"body", R"({"errors":[{"message":"This licence is not valid for the plugin."}]})"}});
    Status s = run.create("AAAB-refused-licence");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(run.fake.now, milliseconds(0));
    EXPECT_EQ(run.requestCount("PUT", kPluginPath + "/license?os_authType=basic"), 1u);
    // The read shows what the server applied: no licence.
    Value applied = run.data().get("applied_license");
    ASSERT_EQ(applied.elements().size(), 1u);
    EXPECT_EQ(applied.elements()[0].attr("raw_license")->asString(), "");
    EXPECT_EQ(applied.elements()[0].attr("expiry_date")->asString(), "0001-01-01 00:00:00 +0000 UTC");
    EXPECT_EQ(run.data().getBool("enabled"), true);

    // Any other refusal of the licence is a failure of the step.
    PluginCreate other(/*installDelayMs=*/0);
    other.server().addOverride({{"method", "PUT"}, {"path", kPluginPath + "/license?os_authType=basic"}, {"status", 403}});
    Status refused = other.create("AAAB-refused-licence");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Waiting for plugin updates to finish...");
}

}  // namespace plugin_waits_test
