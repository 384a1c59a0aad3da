// The forward proxy of the test support: absolute-form HTTP requests sent on
// in origin form, CONNECT tunnels for HTTPS, host names through its table.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/devserver.h"
#include "support/forward_proxy.h"
#include "support/terraform.h"
#include "support/tls.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace forward_proxy_test {

using nlohmann::json;
using testsupport::DevServer;
using testsupport::DevServerOptions;
using testsupport::ForwardProxy;

const std::string kProperties = "/rest/api/1.0/application-properties";

httplib::Headers adminAuth() {
    return {{"Authorization", "Basic " + testsupport::base64("admin:stand-in-secret")}};
}

TEST(ForwardProxy, ForwardsAbsoluteFormRequestsThroughItsHostTable) {
    DevServer server;
    ForwardProxy proxy({{"Bitbucket.Test", "127.0.0.1"}});
    EXPECT_EQ(proxy.url(), "http://127.0.0.1:" + std::to_string(proxy.port()));
    const std::string origin = "http://bitbucket.test:" + std::to_string(server.port());

    // A client of a proxy names the whole URL in the request line, and the
    // origin in the Host header.
    httplib::Client client("127.0.0.1", proxy.port());
    client.set_url_encode(false);
    httplib::Headers headers = adminAuth();
    headers.emplace("Host", "bitbucket.test:" + std::to_string(server.port()));
    auto answered = client.Get((origin + kProperties + "?x=1").c_str(), headers);
    ASSERT_TRUE(answered) << httplib::to_string(answered.error());
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(json::parse(answered->body)["version"], "8.9.1");

    json log = server.requests();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["path"], kProperties + "?x=1");
    EXPECT_EQ(log[0]["headers"]["host"], "bitbucket.test:" + std::to_string(server.port()));
    EXPECT_EQ(log[0]["headers"]["connection"], "close");

    // What it cannot serve: a host that is nowhere, a request in origin form.
    struct Case {
        std::string target;
        int status;
    };
    const std::vector<Case> refused = {
        {"http://nowhere.invalid" + kProperties, 502},
        {kProperties, 400},
    };
    for (const auto& c : refused) {
        auto result = client.Get(c.target.c_str());
        ASSERT_TRUE(result) << c.target;
        EXPECT_EQ(result->status, c.status) << c.target;
    }
    std::vector<ForwardProxy::Forwarded> expected = {{"GET", origin + kProperties + "?x=1"},
                                                     {"GET", "http://nowhere.invalid" + kProperties},
                                                     {"GET", kProperties}};
    EXPECT_EQ(proxy.requests(), expected);
}

TEST(ForwardProxy, TunnelsConnectForHttps) {
    testsupport::TestPki pki;
    DevServerOptions options;
    options.tls = pki.issue("server", {"DNS:bitbucket.test"});
    DevServer server(options);
    ForwardProxy proxy({{"bitbucket.test", "127.0.0.1"}});

    // The certificate names the made-up host, and only the proxy knows where it is.
    httplib::SSLClient client("bitbucket.test", server.port());
    client.set_ca_cert_path(pki.caCert().c_str());
    client.enable_server_certificate_verification(true);
    client.set_proxy("127.0.0.1", proxy.port());
    auto answered = client.Get(kProperties.c_str(), adminAuth());
    ASSERT_TRUE(answered) << httplib::to_string(answered.error());
    EXPECT_EQ(answered->status, 200);

    std::vector<ForwardProxy::Forwarded> expected = {{"CONNECT", "bitbucket.test:" + std::to_string(server.port())}};
    EXPECT_EQ(proxy.requests(), expected);
    EXPECT_EQ(server.requests().size(), 1u);

    // Without the proxy the name leads nowhere.
    httplib::SSLClient direct("bitbucket.test", server.port());
    direct.set_ca_cert_path(pki.caCert().c_str());
    direct.set_connection_timeout(5);
    EXPECT_FALSE(direct.Get(kProperties.c_str(), adminAuth()));
}

}  // namespace forward_proxy_test
