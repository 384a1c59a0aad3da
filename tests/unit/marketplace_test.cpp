// The marketplace client against a recording loopback server.
#include "bitbucket/marketplace/client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "client_test_server.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace marketplace_test {

using bitbucket::marketplace::Client;
using testhttp::Recorded;

// Runs the marketplace client against a loopback server that records each request, and checks what
// goes over the wire as well as what comes back. A handler picks its reply by the request target,
// the client makes the call, and the assertions read the recorded requests, the captured log and
// the error text. Downloads go into a temporary file, which fileContent flushes and rewinds before
// reading, because a stream must be repositioned or flushed between writing and reading. The base
// URL test changes the process environment and restores it at its end.
std::string fileContent(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

TEST(Marketplace, BaseURLFromTheEnvironment) {
    const char* old = std::getenv("GITCAIRN_MARKETPLACE_URL");
    // Copied before the environment changes, since the pointer from getenv may then no longer be
    // valid; from here on, old only tells whether the variable was set.
    const std::string saved = old ? old : "";
    unsetenv("GITCAIRN_MARKETPLACE_URL");
    EXPECT_EQ(Client().baseUrl(), "https://marketplace.atlassian.com");
    // A variable that is set but empty counts as unset and gives the default.
    setenv("GITCAIRN_MARKETPLACE_URL", "", 1);
    EXPECT_EQ(Client().baseUrl(), "https://marketplace.atlassian.com");
    setenv("GITCAIRN_MARKETPLACE_URL", "http://127.0.0.1:9/mirror/", 1);
    EXPECT_EQ(Client().baseUrl(), "http://127.0.0.1:9/mirror");
    if (old) setenv("GITCAIRN_MARKETPLACE_URL", saved.c_str(), 1);
    else unsetenv("GITCAIRN_MARKETPLACE_URL");
}

TEST(Marketplace, DoSendsJsonContentTypeAndNoCredentials) {
    testhttp::Server server;
    server.handle([](const Recorded& r, httplib::Response& res) {
        if (r.target.ends_with("/9.9")) {
            res.status = 404;
            res.set_content(R"({"errors":[{"message":"no such version"}]})", "application/json");
            return;
        }
        res.set_content(R"({"name":"1.0"})", "application/json");
    });
    // The extra slash must not show up: the target and the log line checked below have a single
    // one.
    Client client(server.url() + "/");
    testhttp::LogCapture log;
    auto ok = client.get("/rest/2/addons/com.example.plugin/versions/name/1.0");
    ASSERT_TRUE(ok.ok()) << ok.errorText();
    EXPECT_EQ(ok.response->body, R"({"name":"1.0"})");
    const Recorded req = server.requests().back();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/rest/2/addons/com.example.plugin/versions/name/1.0");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Connection"), "close");
    EXPECT_FALSE(req.has("Authorization"));
    EXPECT_FALSE(req.has("X-Atlassian-Token"));
    EXPECT_EQ(log.lines().front(),
              "[DEBUG] Sending request to GET " + server.url() + "/rest/2/addons/com.example.plugin/versions/name/1.0");

    auto missing = client.get("/rest/2/addons/com.example.plugin/versions/name/9.9");
    ASSERT_TRUE(missing.apiError);
    // An error status leaves both apiError and the response filled in, so callers can still read
    // the status code.
    ASSERT_TRUE(missing.response);
    EXPECT_EQ(missing.response->statusCode, 404);
    // The server's own message is not part of this text, which ends in a blank after the path; the
    // body appears only in the debug log.
    EXPECT_EQ(missing.errorText(), "Marketplace Error: 404 /rest/2/addons/com.example.plugin/versions/name/9.9 ");
    EXPECT_EQ(log.lines().back(), R"([DEBUG] Resp Body: {"errors":[{"message":"no such version"}]})");

    ASSERT_TRUE(client.post("/p", "{\"a\":1}").ok());
    EXPECT_EQ(server.requests().back().body, "{\"a\":1}");
    EXPECT_EQ(server.requests().back().header("Content-Type"), "application/json");
    ASSERT_TRUE(client.remove("/p").ok());
    EXPECT_EQ(server.requests().back().method, "DELETE");
    EXPECT_EQ(server.requests().back().header("Content-Type"), "application/json");
}

TEST(Marketplace, DownloadArtifact) {
    testhttp::Server server;
    // The explicit length is needed because the data holds a NUL, at which a plain C string would
    // end after four bytes. The 18 bytes are the 17 written out plus the literal's closing NUL.
    const std::string artifact("PK\x03\x04\0jar bytes\r\n\xff", 18);
    server.handle([artifact](const Recorded& r, httplib::Response& res) {
        if (r.target == "/download/p.jar") {
            res.set_content(artifact, "application/java-archive");
        } else if (r.target == "/moved") {
            res.status = 302;
            res.set_header("Location", "/download/p.jar");
        } else {
            res.status = 500;
            res.set_content("<html>broken</html>", "text/html");
        }
    });
    // This host can never resolve, so a download succeeds only if the client uses the full URL it
    // is given and not its base URL.
    Client client("https://unused.invalid");

    for (const char* path : {"/download/p.jar", "/moved"}) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fputs("kept:", f);  // written at the file's current position
        testhttp::LogCapture log;
        auto err = client.downloadArtifact(server.url() + path, f);
        EXPECT_FALSE(err) << *err;
        EXPECT_EQ(fileContent(f), "kept:" + artifact) << path;
        EXPECT_EQ(log.lines().front(), "[DEBUG] Downloading file from " + server.url() + path);
        std::fclose(f);
    }

    // After a failed download the file must hold just what it held before: neither the HTML of the
    // 500 answer nor a truncation may reach it.
    std::FILE* f = std::tmpfile();
    std::fputs("untouched", f);
    auto err = client.downloadArtifact(server.url() + "/broken.jar", f);
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, "Marketplace Error: 500 " + server.url() + "/broken.jar ");
    EXPECT_EQ(fileContent(f), "untouched");

    auto unreachable =
        client.downloadArtifact("http://127.0.0.1:" + std::to_string(testhttp::closedPort()) + "/p.jar", f);
    ASSERT_TRUE(unreachable);
    // With no HTTP answer there is no status to report, so the text starts with the method and URL
    // instead of "Marketplace Error".
    EXPECT_TRUE(unreachable->starts_with("GET http://127.0.0.1:")) << *unreachable;
    EXPECT_EQ(fileContent(f), "untouched");
    std::fclose(f);

    for (const auto& header : server.requests()) EXPECT_FALSE(header.has("Authorization"));
}

}  // namespace marketplace_test
