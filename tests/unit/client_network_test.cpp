// The client against a busy, slow or vanishing server: busy answers sent
// again after the server's Retry-After or a back-off, the time limit of one
// request, Terraform's stop ending requests and waits; and the environment's
// proxies and certificate authorities as Go programs read them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bitbucket/client/backoff.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/proxy.h"
#include "bitbucket/client/trust.h"
#include "client_test_server.h"
#include "terraform/serve/certificate.h"
#include "terraform/stop_context.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace client_network_test {

using namespace std::chrono_literals;
using bitbucket::client::BitbucketClient;
using bitbucket::client::ClientOptions;
using testhttp::LogCapture;

// Answers are held back until the test lets them go (or a few seconds pass),
// so that a server thread never outlives its test.
class Gate {
public:
    void hold() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 5s, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    ~Gate() { open(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

ClientOptions quickRetries(int maxRetries) {
    ClientOptions o;
    o.maxRetries = maxRetries;
    o.backoff.first = 1ms;
    o.backoff.longest = 2ms;
    return o;
}

int countLines(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ClientRetries, BusyAnswersAreSentAgainUntilTheyPassOrTheRetriesRunOut) {
    struct Case {
        const char* name;
        int status;
        const char* retryAfter;  // "" for none
        int busyAnswers;         // then 200
        int maxRetries;
        size_t requests;
        bool ok;
        int warnings;
    };
    const Case cases[] = {
        {"429 with Retry-After twice", 429, "0", 2, 5, 3, true, 2},
        {"503 without Retry-After", 503, "", 1, 5, 2, true, 1},
        {"no retries", 429, "0", 1, 0, 1, false, 0},
        {"retries run out", 503, "0", 10, 2, 3, false, 2},
        {"other failures are not retried", 500, "0", 1, 5, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testhttp::Server server;
        std::atomic<int> seen{0};
        server.handle([&](const testhttp::Recorded&, httplib::Response& res) {
            if (seen++ < c.busyAnswers) {
                res.status = c.status;
                if (*c.retryAfter) res.set_header("Retry-After", c.retryAfter);
                res.set_content(R"({"errors":[{"message":"Rate limit exceeded"}]})", "application/json");
                return;
            }
            res.set_content("{}", "application/json");
        });
        BitbucketClient client(server.url(), "admin", "secret-password", "", quickRetries(c.maxRetries));
        LogCapture log;
        auto r = client.post("/rest/api/1.0/projects", R"({"key":"PRJ"})");
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(r.ok(), c.ok) << r.errorText();
        if (!c.ok) {
            EXPECT_EQ(r.errorText(), "API Error: " + std::to_string(c.status) +
                                         " /rest/api/1.0/projects Rate limit exceeded\n");
        }
        EXPECT_EQ(countLines(log.all(), "[WARN] POST /rest/api/1.0/projects answered"), c.warnings) << log.all();
        EXPECT_EQ(log.all().find("secret-password"), std::string::npos);
    }
}

TEST(ClientRetries, TheWarningNamesStatusRetryAndWaitWithSecretsMasked) {
    testhttp::Server server;
    std::atomic<int> seen{0};
    server.handle([&](const testhttp::Recorded&, httplib::Response& res) {
        if (seen++ == 0) {
            res.status = 429;
            res.set_header("Retry-After", "0");
            return;
        }
        res.set_content("{}", "application/json");
    });
    BitbucketClient client(server.url(), "admin", "pw", "", quickRetries(3));
    LogCapture log;
    ASSERT_TRUE(client.send("POST", "/rest/api/1.0/admin/users?name=ann&password=hunter22", std::nullopt, "").ok());
    EXPECT_NE(log.all().find("[WARN] POST /rest/api/1.0/admin/users?name=ann&password=******** answered 429; retry 1 "
                             "of 3 in 0.0 s"),
              std::string::npos)
        << log.all();
    EXPECT_EQ(log.all().find("hunter22"), std::string::npos);
}

TEST(ClientTimeLimit, AnAnswerThatDoesNotComeFailsWithTheLimitNamed) {
    testhttp::Server server;
    Gate gate;
    server.handle([&](const testhttp::Recorded&, httplib::Response& res) {
        gate.hold();
        res.set_content("{}", "application/json");
    });
    ClientOptions o;
    o.requestTimeout = 1s;
    BitbucketClient client(server.url(), "admin", "pw", "", o);
    auto r = client.get("/rest/api/1.0/projects/PRJ");
    gate.open();
    EXPECT_EQ(r.errorText(), "no complete answer to GET /rest/api/1.0/projects/PRJ within 1 s (request_timeout)");
}

TEST(ClientStop, RequestsInFlightAndWaitsEndAndLaterRequestsAreNotSent) {
    testhttp::Server server;
    Gate gate;
    server.handle([&](const testhttp::Recorded& r, httplib::Response& res) {
        if (r.target == "/rest/busy") {
            res.status = 429;
            res.set_header("Retry-After", "30");
            return;
        }
        gate.hold();
        res.set_content("{}", "application/json");
    });
    auto stop = std::make_shared<terraform::StopContext>();
    ClientOptions o;
    o.stop = stop;
    BitbucketClient client(server.url(), "admin", "pw", "", o);
    for (const char* path : {"/rest/slow", "/rest/busy"}) {
        SCOPED_TRACE(path);
        auto local = std::make_shared<terraform::StopContext>();
        ClientOptions lo;
        lo.stop = local;
        BitbucketClient c(server.url(), "admin", "pw", "", lo);
        std::thread stopper([&] {
            std::this_thread::sleep_for(200ms);
            local->stop();
        });
        auto r = c.get(path);
        stopper.join();
        EXPECT_EQ(r.errorText(), std::string("GET ") + path +
                                     (std::string(path) == "/rest/slow" ? " cancelled: " : " cancelled while waiting to retry: ") +
                                     "Terraform asked the provider to stop");
    }
    gate.open();
    stop->stop();
    const size_t before = server.requests().size();
    EXPECT_EQ(client.get("/rest/later").errorText(), "GET /rest/later not sent: Terraform asked the provider to stop");
    EXPECT_EQ(server.requests().size(), before);
}

TEST(RetryAfter, SecondsAndHttpDatesCutAtTheLongestWait) {
    using bitbucket::client::parseRetryAfter;
    using bitbucket::client::retryDelay;
    const auto now = std::chrono::system_clock::from_time_t(784111777 - 5);  // 5 s before 06 Nov 1994 08:49:37
    struct Case {
        const char* value;
        std::optional<std::chrono::milliseconds> want;
    };
    const Case cases[] = {
        {"2", 2000ms},
        {" 120 ", 120000ms},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 5000ms},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 5000ms},
        {"Sun Nov  6 08:49:37 1994", 5000ms},
        {"Sat, 05 Nov 1994 08:49:37 GMT", 0ms},
        {"-1", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseRetryAfter(c.value, now), c.want) << c.value;

    std::mt19937_64 random(7);
    bitbucket::client::Backoff backoff;
    EXPECT_EQ(retryDelay(1, "3600", backoff, now, random), 60000ms);
    // Without Retry-After: full jitter under a ceiling that doubles from 1 s to 30 s.
    for (auto [retry, ceiling] : {std::pair{1, 1000ms}, {2, 2000ms}, {5, 16000ms}, {6, 30000ms}, {20, 30000ms}}) {
        std::chrono::milliseconds longest{0};
        for (int i = 0; i < 2000; ++i) longest = std::max(longest, retryDelay(retry, "", backoff, now, random));
        EXPECT_LE(longest, ceiling) << retry;
        EXPECT_GT(longest, ceiling * 9 / 10) << retry;
    }
}

TEST(ProxyEnvironment, GoesThroughTheProxyTheEnvironmentNamesForTheURL) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env env;
        const char* url;
        const char* want;
    };
    const Case cases[] = {
        {"https proxy", {{"HTTPS_PROXY", "http://proxy:3128"}}, "https://bb.example/rest", "http://proxy:3128"},
        {"lower case", {{"https_proxy", "http://p2:1"}}, "https://bb.example/rest", "http://p2:1"},
        {"upper case wins", {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}}, "https://bb.example",
         "http://up:1"},
        {"upper-case HTTP_PROXY counts", {{"HTTP_PROXY", "proxy:8080"}}, "http://bb.example:7990/rest",
         "http://proxy:8080"},
        {"scheme decides", {{"HTTP_PROXY", "http://p:1"}}, "https://bb.example", ""},
        {"CGI ignores HTTP_PROXY", {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}, "http://bb.example", ""},
        {"loopback never", {{"HTTP_PROXY", "http://p:1"}}, "http://127.0.0.1:7990", ""},
        {"localhost never", {{"HTTP_PROXY", "http://p:1"}}, "http://localhost:7990", ""},
        {"IPv6 loopback never", {{"HTTP_PROXY", "http://p:1"}}, "http://[::1]:7990", ""},
        {"domain and subdomains", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "http://bb.example.com",
         ""},
        {"the domain itself", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", " other, example.com "}},
         "http://example.com", ""},
        {"not a suffix of the name", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}},
         "http://notexample.com", "http://p:1"},
        {"leading dot: subdomains only", {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", ".example.com"}},
         "http://example.com", "http://p:1"},
        {"star dot", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.com"}}, "http://a.example.com", ""},
        {"port must match", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8080"}},
         "http://example.com:7990", "http://p:1"},
        {"default port counts", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:443"}},
         "https://example.com/x", ""},
        {"an address", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.1.2.3"}}, "http://10.1.2.3:7990", ""},
        {"a range", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http://10.1.2.3:7990", ""},
        {"outside the range", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http://11.1.2.3",
         "http://p:1"},
        {"every host", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "http://bb.example", ""},
        {"socks resolves remotely", {{"HTTPS_PROXY", "socks5://s:1080"}}, "https://bb.example", "socks5h://s:1080"},
    };
    for (const auto& c : cases) {
        auto env = bitbucket::client::ProxyEnvironment::read(
            [&](std::string_view name) -> std::optional<std::string> {
                auto it = c.env.find(std::string(name));
                if (it == c.env.end()) return std::nullopt;
                return it->second;
            });
        EXPECT_EQ(env.proxyFor(c.url), c.want) << c.name;
    }
}

class TrustFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/gitcairn-trust-XXXXXX";
        dir_ = mkdtemp(templ);
        auto cert = terraform::serve::generateCertificate();
        ASSERT_TRUE(cert) << cert.error();
        certPem_ = cert->certPem;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& content) {
        std::string path = dir_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << content;
        return path;
    }
    std::string dir_;
    std::string certPem_;
};

TEST_F(TrustFiles, ABundleMustBeReadableAndHoldACertificate) {
    using bitbucket::client::readCertificateBundle;
    auto missing = readCertificateBundle(dir_ + "/nope.pem");
    EXPECT_EQ(missing.error(), "cannot read the certificate bundle " + dir_ + "/nope.pem: No such file or directory");
    auto empty = readCertificateBundle(write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"));
    EXPECT_EQ(empty.error(), "the certificate bundle " + dir_ + "/key.pem holds no PEM certificate");
    auto broken = readCertificateBundle(write("broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
    EXPECT_FALSE(broken);
    auto good = readCertificateBundle(write("two.pem", "comment\n" + certPem_ + certPem_));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(bitbucket::client::countCertificates(*good), 2);
}

TEST_F(TrustFiles, PlatformRootsFollowSslCertFileAndSslCertDir) {
    using bitbucket::client::platformRoots;
    std::string file = write("file/ca.pem", certPem_);
    write("dir1/a.pem", certPem_);
    write("dir1/not-a-cert.txt", "hello");
    write("dir2/b.crt", certPem_ + certPem_);
    auto count = [](const std::map<std::string, std::string>& env) -> std::optional<int> {
        auto pem = platformRoots([&](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
        if (!pem) return std::nullopt;
        return bitbucket::client::countCertificates(*pem);
    };
    EXPECT_EQ(count({}), std::nullopt);  // the library's own system bundle
    EXPECT_EQ(count({{"SSL_CERT_FILE", file}, {"SSL_CERT_DIR", dir_ + "/empty"}}), 1);
    EXPECT_EQ(count({{"SSL_CERT_FILE", dir_ + "/missing"}, {"SSL_CERT_DIR", dir_ + "/dir1:" + dir_ + "/dir2"}}), 3);
    EXPECT_EQ(count({{"SSL_CERT_FILE", dir_ + "/missing"}, {"SSL_CERT_DIR", dir_ + "/empty"}}), 0);
}

}  // namespace client_network_test
