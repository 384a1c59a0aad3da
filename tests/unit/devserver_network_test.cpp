// The stand-in as a misbehaving production server: HTTPS with a private
// authority, the rate limiter, throttled answers, and answers that never come
// (silent) or stop after the headers (stall).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/devserver.h"
#include "support/process.h"
#include "support/terraform.h"
#include "support/tls.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace devserver_network_test {

using nlohmann::json;
using testsupport::DevServer;
using testsupport::DevServerOptions;
using testsupport::TestPki;
using testsupport::TlsFiles;
using Clock = std::chrono::steady_clock;

const std::string kProperties = "/rest/api/1.0/application-properties";

std::string basicAuth(const std::string& user = "admin", const std::string& password = "stand-in-secret") {
    return "Basic " + testsupport::base64(user + ":" + password);
}

// A GET over HTTPS from a client that trusts `caCert` (empty: the system's
// authorities) and checks the host name `host`.
httplib::Result httpsGet(const std::string& host, int port, const std::string& caCert,
                         const std::string& path = kProperties) {
    httplib::SSLClient client(host, port);
    if (!caCert.empty()) client.set_ca_cert_path(caCert.c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    return client.Get(path.c_str(), {{"Authorization", basicAuth()}});
}

// A raw HTTP/1.1 connection, to see exactly which bytes an answer sends.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool get(const std::string& path) {
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + basicAuth() +
                              "\r\n\r\n";
        return connected_ && ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(request.size());
    }
    // Reads for up to `time`; `closed` tells whether the server closed the connection meanwhile.
    std::string read(std::chrono::milliseconds time, bool* closed = nullptr) {
        std::string data;
        auto deadline = Clock::now() + time;
        if (closed) *closed = false;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return data;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed) *closed = true;
                return data;
            }
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Waits up to five seconds for the stand-in to hold `count` connections.
bool holdsBecome(const DevServer& server, long long count) {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (server.activeHolds() != count) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string firstMessage(const std::string& body) {
    json parsed = json::parse(body, nullptr, false);
    if (!parsed.is_object() || !parsed["errors"].is_array() || parsed["errors"].empty()) return "";
    return parsed["errors"][0].value("message", "");
}

// ---- HTTPS ----------------------------------------------------------------------

TEST(DevServerTls, ServesHttpsToClientsThatTrustItsAuthority) {
    TestPki pki;
    TestPki otherAuthority;
    TlsFiles good = pki.issue("server", {"DNS:localhost", "IP:127.0.0.1"});
    DevServerOptions options;
    options.tls = good;
    DevServer server(options);
    ASSERT_EQ(server.url(), "https://127.0.0.1:" + std::to_string(server.port()));

    struct Case {
        const char* what;
        std::string host;
        std::string caCert;
        bool served;
    };
    const std::vector<Case> cases = {
        {"the authority, by address", "127.0.0.1", pki.caCert(), true},
        {"the authority, by name", "localhost", pki.caCert(), true},
        {"another authority", "127.0.0.1", otherAuthority.caCert(), false},
        {"the system's authorities", "127.0.0.1", "", false},
    };
    for (const auto& c : cases) {
        auto result = httpsGet(c.host, server.port(), c.caCert);
        EXPECT_EQ(bool(result), c.served) << c.what << ": " << httplib::to_string(result.error());
        if (result) {
            EXPECT_EQ(json::parse(result->body)["version"], "8.9.1") << c.what;
        }
    }
    // Plain HTTP gets no answer from it.
    httplib::Client plain("http://127.0.0.1:" + std::to_string(server.port()));
    plain.set_read_timeout(5);
    auto refused = plain.Get(kProperties.c_str());
    EXPECT_TRUE(!refused || refused->status >= 400);

    // The launcher's calls and the control paths work over HTTPS.
    server.resetRequests();
    EXPECT_EQ(server.call("POST", "/rest/api/1.0/projects", R"({"key":"TLS","name":"Tls"})").status, 201);
    json log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["status"], 201);
    // Links the server hands out name its own scheme.
    EXPECT_EQ(json::parse(server.call("GET", "/rest/api/1.0/projects/TLS").body)["links"]["self"][0]["href"],
              server.url() + "/projects/TLS");

    // A silent answer holds a TLS connection until the client leaves.
    server.addOverride({{"method", "GET"}, {"path", kProperties}, {"silent", true}});
    {
        httplib::SSLClient impatient("127.0.0.1", server.port());
        impatient.set_ca_cert_path(pki.caCert().c_str());
        impatient.set_read_timeout(1);
        EXPECT_FALSE(impatient.Get(kProperties.c_str(), {{"Authorization", basicAuth()}}));
    }
    EXPECT_TRUE(holdsBecome(server, 0));
}

// A certificate for other names, or one no authority vouches for, is refused
// by clients that check; the launcher still reaches its server.
TEST(DevServerTls, CertificatesClientsRefuse) {
    TestPki pki;
    struct Case {
        const char* what;
        TlsFiles files;
    };
    const std::vector<Case> cases = {
        {"another host name", pki.issue("other", {"DNS:wrong.example"})},
        {"self-signed", pki.selfSigned("rogue", {"DNS:localhost", "IP:127.0.0.1"})},
    };
    for (const auto& c : cases) {
        DevServerOptions options;
        options.tls = c.files;
        DevServer server(options);
        EXPECT_FALSE(httpsGet("127.0.0.1", server.port(), pki.caCert())) << c.what;
        EXPECT_EQ(server.call("GET", kProperties).status, 200) << c.what;
    }
    // Trusted as itself, the self-signed one is served.
    DevServerOptions options;
    options.tls = cases[1].files;
    DevServer server(options);
    EXPECT_TRUE(httpsGet("127.0.0.1", server.port(), cases[1].files.cert));
}

TEST(DevServerTls, RefusesToStartWithFilesItCannotUse) {
    TestPki pki;
    TlsFiles good = pki.issue("server", {"IP:127.0.0.1"});
    TlsFiles other = pki.issue("other", {"IP:127.0.0.1"});
    std::string garbage = pki.dir() + "/garbage.pem";
    std::ofstream(garbage) << "not a certificate\n";

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing certificate", {"--tls-cert", pki.dir() + "/none.pem", "--tls-key", good.key}, 1,
         "cannot load the TLS certificate chain " + pki.dir() + "/none.pem"},
        {"not a certificate", {"--tls-cert", garbage, "--tls-key", good.key}, 1, "cannot load the TLS certificate chain"},
        {"not a key", {"--tls-cert", good.cert, "--tls-key", garbage}, 1, "cannot load the TLS private key"},
        {"another certificate's key", {"--tls-cert", good.cert, "--tls-key", other.key}, 1, "does not belong to"},
        {"certificate alone", {"--tls-cert", good.cert}, 2, "--tls-cert and --tls-key go together"},
        {"burst without rate", {"--rate-burst", "5"}, 2, "--rate-burst needs --rate-limit"},
        {"rate zero", {"--rate-limit", "0"}, 2, "--rate-limit must be"},
        {"rate not a number", {"--rate-limit", "fast"}, 2, "--rate-limit must be"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {testsupport::providerBinDir() + "/gitcairn-devserver", "--port", "0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = testsupport::runProcess(argv, {{"GITCAIRN_DEVSERVER_PASSWORD", "stand-in-secret"}}, "",
                                              std::chrono::seconds(20));
        EXPECT_EQ(result.exitCode, c.status) << c.what << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << "\n" << result.err;
        EXPECT_EQ(result.out, "") << c.what;
    }
}

// ---- the rate limiter -------------------------------------------------------------

TEST(DevServerRateLimit, RefusesPastTheBurstPerUserAndRefills) {
    DevServerOptions options;
    options.tokens = {"bearer-one"};
    options.rateLimit = 0.5;  // a token every two seconds
    options.rateBurst = 2;
    DevServer server(options);
    auto get = [&](const std::string& authorization, const std::string& path = kProperties) {
        httplib::Client client(server.url());
        return client.Get(path.c_str(), {{"Authorization", authorization}});
    };
    const std::string bearer = "Bearer bearer-one";

    EXPECT_EQ(get(basicAuth())->status, 200);
    EXPECT_EQ(server.call("POST", "/rest/api/1.0/projects", R"({"key":"RL","name":"Limited"})").status, 201);
    // The bucket is empty: refused with the server's body, and not carried out.
    auto refused = server.call("POST", "/rest/api/1.0/projects", R"({"key":"RL2","name":"Refused"})");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(firstMessage(refused.body), "Rate limit exceeded");
    auto limited = get(basicAuth());
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    std::string retryAfter = limited->get_header_value("Retry-After");
    EXPECT_TRUE(retryAfter == "1" || retryAfter == "2") << retryAfter;
    EXPECT_EQ(json::parse(limited->body)["errors"][0]["exceptionName"],
              "com.atlassian.bitbucket.throttle.RateLimitExceededException");

    // Another user's bucket is full; bad credentials and the paths that need
    // none take no token and are never refused.
    EXPECT_EQ(get(bearer)->status, 200);
    EXPECT_EQ(get(basicAuth("admin", "wrong"))->status, 401);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(get("", "/rest/2/addons/com.example.hello/versions/name/1.0.0")->status, 200);
        EXPECT_EQ(get("", "/__devserver/health")->status, 200);
    }
    EXPECT_EQ(get(bearer)->status, 200);
    EXPECT_EQ(get(bearer)->status, 429);
    EXPECT_EQ(server.rateLimited(), 3);

    // After the wait it names, a request is served again.
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(retryAfter)));
    EXPECT_EQ(server.call("GET", "/rest/api/1.0/projects/RL2").status, 404);
    EXPECT_EQ(server.call("GET", "/rest/api/1.0/projects/RL").status, 429);

    auto stats = json::parse(server.call("GET", "/__devserver/rate-limit").body);
    EXPECT_EQ(stats, (json{{"limited", 4}, {"rate", 0.5}, {"burst", 2}}));
    // Refusals are logged with their status.
    int logged429 = 0;
    for (const auto& entry : server.requests()) logged429 += entry["status"] == 429;
    EXPECT_EQ(logged429, 4);

    DevServer unlimited;
    EXPECT_EQ(json::parse(unlimited.call("GET", "/__devserver/rate-limit").body),
              (json{{"limited", 0}, {"rate", nullptr}, {"burst", nullptr}}));
}

// ---- overrides: throttled, silent and stalled answers --------------------------------

TEST(DevServerOverrides, ThrottleTheNextRequestsWithOrWithoutRetryAfter) {
    DevServer server;
    struct Case {
        const char* method;
        std::string path;
        int status;
        std::optional<std::string> retryAfter;
    };
    const std::vector<Case> cases = {
        {"GET", kProperties, 429, "1"},
        {"GET", kProperties, 503, std::nullopt},
        {"GET", kProperties, 503, "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"POST", "/rest/api/1.0/projects", 429, "2"},
    };
    for (const auto& c : cases) {
        server.throttle(c.method, c.path, c.status, 2, c.retryAfter);
        httplib::Client client(server.url());
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.headers = {{"Authorization", basicAuth()}};
        if (std::string(c.method) == "POST") request.set_header("Content-Type", "application/json");
        request.body = std::string(c.method) == "POST" ? R"({"key":"THR","name":"Throttled"})" : "";
        for (int i = 0; i < 3; ++i) {
            auto result = client.send(request);
            ASSERT_TRUE(result) << c.status;
            if (i == 2) {
                EXPECT_LT(result->status, 300) << c.status << ": only the next two";
                continue;
            }
            EXPECT_EQ(result->status, c.status);
            EXPECT_EQ(result->has_header("Retry-After"), c.retryAfter.has_value()) << c.status;
            EXPECT_EQ(result->get_header_value("Retry-After"), c.retryAfter.value_or("")) << c.status;
            EXPECT_FALSE(firstMessage(result->body).empty()) << result->body;
        }
    }
    // The throttled create was not carried out: the third one created it.
    json projects = json::parse(server.call("GET", "/rest/api/1.0/projects").body);
    EXPECT_EQ(projects["size"], 1);
}

// A silent answer sends nothing, a stalled one the status line and headers;
// both hold the connection until the client leaves, holdMs passes, the
// overrides are cleared or the server stops.
TEST(DevServerOverrides, SilentAndStalledAnswersHoldTheConnection) {
    auto server = std::make_unique<DevServer>();
    const std::string silentPath = "/rest/api/1.0/projects/SILENT";
    const std::string stallPath = "/rest/api/1.0/projects/STALL";
    server->addOverride({{"path", silentPath}, {"silent", true}});
    server->addOverride({{"path", stallPath}, {"stall", true}, {"status", 200}, {"body", R"({"key":"STALL"})"}});
    server->addOverride({{"path", silentPath + "/held"}, {"silent", true}, {"holdMs", 300}});
    server->addOverride({{"path", stallPath + "/held"}, {"stall", true}, {"cutAfter", 3}, {"holdMs", 300}});

    struct Case {
        std::string path;
        std::string sent;  // what arrives before the connection ends (the head up to "\r\n\r\n")
        bool closesAlone;  // the hold ends by itself (holdMs)
    };
    const std::vector<Case> cases = {
        {silentPath, "", false},
        {stallPath, "Content-Length: 15", false},
        {silentPath + "/held", "", true},
        {stallPath + "/held", "Content-Length: 1024", true},
    };
    for (const auto& c : cases) {
        RawConnection connection(server->port());
        ASSERT_TRUE(connection.get(c.path)) << c.path;
        bool closed = false;
        std::string received = connection.read(std::chrono::milliseconds(c.closesAlone ? 2000 : 700), &closed);
        EXPECT_EQ(closed, c.closesAlone) << c.path;
        if (c.sent.empty()) {
            EXPECT_EQ(received, "") << c.path;
        } else {
            EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << c.path << ": " << received;
            EXPECT_NE(received.find(c.sent), std::string::npos) << c.path << ": " << received;
            std::string body = received.substr(received.find("\r\n\r\n") + 4);
            EXPECT_EQ(body, c.closesAlone ? "   " : "") << c.path;
        }
        // The request is logged on arrival; a silent one has no status.
        auto logged = server->waitForRequest("GET", c.path, std::chrono::seconds(5));
        ASSERT_TRUE(logged) << c.path;
        EXPECT_EQ((*logged)["status"], c.sent.empty() ? json(nullptr) : json(200)) << c.path;
        // A client that leaves frees the connection's thread.
        connection.close();
        EXPECT_TRUE(holdsBecome(*server, 0)) << c.path;
    }

    // Clearing the overrides ends the holds, without an answer.
    RawConnection cleared(server->port());
    ASSERT_TRUE(cleared.get(silentPath));
    ASSERT_TRUE(holdsBecome(*server, 1));
    server->clearOverrides();
    bool closed = false;
    EXPECT_EQ(cleared.read(std::chrono::seconds(5), &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(server->call("GET", silentPath).status, 404);

    // Neither keeps the server from stopping.
    server->addOverride({{"path", silentPath}, {"silent", true}});
    server->addOverride({{"path", stallPath}, {"stall", true}});
    RawConnection silent(server->port()), stalled(server->port());
    ASSERT_TRUE(silent.get(silentPath) && stalled.get(stallPath));
    ASSERT_TRUE(holdsBecome(*server, 2));
    auto stopping = Clock::now();
    server.reset();
    // Well under the launcher's ten seconds before it kills the server.
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_EQ(silent.read(std::chrono::seconds(2), &closed), "");
    EXPECT_TRUE(closed);
}

TEST(DevServerOverrides, RefusesBadHoldSettings) {
    DevServer server;
    for (const json& bad : {json{{"path", "/x"}, {"silent", "yes"}}, json{{"path", "/x"}, {"stall", 1}},
                            json{{"path", "/x"}, {"silent", true}, {"stall", true}},
                            json{{"path", "/x"}, {"holdMs", 100}},
                            json{{"path", "/x"}, {"silent", true}, {"holdMs", -1}}}) {
        auto refused = server.call("POST", "/__devserver/overrides", bad.dump());
        EXPECT_EQ(refused.status, 400) << bad.dump();
    }
}

}  // namespace devserver_network_test
