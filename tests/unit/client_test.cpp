// The server REST client against a recording HTTP server on loopback: what
// goes on the wire, how answers are classified, and what reaches the log.
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "client_test_server.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace client_test {

using bitbucket::client::BitbucketClient;
using bitbucket::client::Result;
using testhttp::LogCapture;
using testhttp::Recorded;

// Encodes three bytes at a time into four characters and pads what is left, so the tests build the
// expected Basic credentials without the client's own code. "admin:" has six bytes, two full
// groups, and becomes "YWRtaW46" without padding. Empty input gives an empty string.
std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, because the size is unsigned and the
    // subtraction would wrap round for inputs shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter for bytes from 0x80 up: a negative char would be sign-extended and its
        // set bits would spill over the neighbouring bytes.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += table[v >> 18 & 63], out += table[v >> 12 & 63], out += table[v >> 6 & 63], out += table[v & 63];
    }
    // One byte left: its 8 bits fill one character and 2 bits of the next, hence two characters
    // and two pad signs. With two bytes left, 16 bits need three characters and one pad sign.
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += table[v >> 18 & 63], out += table[v >> 12 & 63], out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += table[v >> 18 & 63], out += table[v >> 12 & 63], out += table[v >> 6 & 63], out += '=';
    }
    return out;
}

// The header names a request carried, lower-cased, without the entries
// httplib adds about the connection itself.
std::set<std::string> headerNames(const Recorded& r) {
    // A set makes the comparison independent of the order on the wire. A header sent twice shows
    // up once here.
    std::set<std::string> names;
    for (const auto& [name, value] : r.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        std::string lower;
        // std::tolower is undefined for negative values, so the character passes through unsigned
        // char first.
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(lower);
    }
    return names;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// googletest builds a new fixture for each test, so every test starts with an empty request list
// and the default answer, status 200 with "{}", until it installs its own handler.
class ClientTest : public ::testing::Test {
protected:
    testhttp::Server server;
    // Each call builds a separate client with a password and an empty token, which means Basic
    // authentication. Tests that need other credentials construct BitbucketClient themselves.
    BitbucketClient client() const { return BitbucketClient(server.url(), "admin", "s3cret-pw", ""); }
};

TEST_F(ClientTest, AuthenticationFollowsThePassword) {
    struct Case {
        std::string password, token, expected;
    } cases[] = {
        {"pw:with:colons", "", "Basic " + base64("admin:pw:with:colons")},
        {"", "tok-123", "Bearer tok-123"},
        {"pw", "tok-123", "Basic " + base64("admin:pw")},
        {"", "", "Bearer"},
    };
    for (const auto& c : cases) {
        BitbucketClient client(server.url(), "admin", c.password, c.token);
        ASSERT_TRUE(client.get("/rest/api/1.0/projects").ok());
        EXPECT_EQ(server.requests().back().header("Authorization"), c.expected) << c.password << "/" << c.token;
    }
}

TEST_F(ClientTest, HeadersAndContentType) {
    auto c = client();
    ASSERT_TRUE(c.post("/rest/api/1.0/projects", R"({"key":"PRJ"})").ok());
    ASSERT_TRUE(c.send("PUT", "/rest/plugins/1.0/x-key", std::string("{}"), "application/vnd.atl.plugins.plugin+json").ok());
    ASSERT_TRUE(c.send("POST", "/rest/api/1.0/admin/users?name=u", std::nullopt, "text/plain").ok());
    ASSERT_TRUE(c.get("/rest/api/1.0/projects/PRJ").ok());
    ASSERT_TRUE(c.putOnly("/rest/api/1.0/admin/groups/add-user").ok());
    ASSERT_TRUE(c.remove("/rest/api/1.0/projects/PRJ").ok());

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 6u);
    for (const auto& r : reqs) {
        EXPECT_EQ(r.header("X-Atlassian-Token"), "no-check") << r.method;
        EXPECT_EQ(r.header("Connection"), "close") << r.method;
        EXPECT_FALSE(r.has("Expect")) << r.method;
    }
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, R"({"key":"PRJ"})");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[1].method, "PUT");
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/vnd.atl.plugins.plugin+json");
    // Without a body no Content-Type goes out, whatever the caller passed; a
    // body-less POST or PUT still states its empty length.
    EXPECT_EQ(reqs[2].method, "POST");
    EXPECT_FALSE(reqs[2].has("Content-Type"));
    EXPECT_EQ(reqs[2].header("Content-Length"), "0");
    EXPECT_EQ(reqs[2].target, "/rest/api/1.0/admin/users?name=u");
    for (size_t i = 3; i < 6; ++i) EXPECT_FALSE(reqs[i].has("Content-Type")) << reqs[i].method;
    EXPECT_EQ(reqs[3].method, "GET");
    EXPECT_EQ(reqs[4].method, "PUT");
    EXPECT_EQ(reqs[4].header("Content-Length"), "0");
    EXPECT_EQ(reqs[5].method, "DELETE");
}

TEST_F(ClientTest, SuccessReturnsTheResponseAndTracesRequestAndResponseOnly) {
    server.handle([](const Recorded&, httplib::Response& res) {
        res.status = 200;
        res.set_header("X-Request-Id", "abc");
        res.set_content(R"({"key":"PRJ"})", "application/json");
    });
    LogCapture log;
    Result r = client().get("/rest/api/1.0/projects/PRJ");
    ASSERT_TRUE(r.ok()) << r.errorText();
    ASSERT_TRUE(r.response);
    EXPECT_FALSE(r.apiError);
    EXPECT_EQ(r.errorText(), "");
    EXPECT_EQ(r.response->statusCode, 200);
    EXPECT_EQ(r.response->status, "200 OK");
    EXPECT_EQ(r.response->proto, "HTTP/1.1");
    EXPECT_EQ(r.response->body, R"({"key":"PRJ"})");
    EXPECT_EQ(r.response->header("x-request-ID"), "abc");
    EXPECT_EQ(r.response->header("Missing"), "");

    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << log.all();
    EXPECT_EQ(lines[0], "[DEBUG] Sending request to GET " + server.url() + "/rest/api/1.0/projects/PRJ");
    EXPECT_TRUE(lines[1].starts_with("[DEBUG] Resp: &{Status:200 OK StatusCode:200 Proto:HTTP/1.1 Header:map["))
        << lines[1];
    EXPECT_TRUE(contains(lines[1], "X-Request-Id:[abc]")) << lines[1];
    EXPECT_TRUE(contains(lines[1], "ContentLength:13}")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" Err: <nil>")) << lines[1];
}

TEST_F(ClientTest, FailureStatusesGiveTheResponseAndAnError) {
    struct Case {
        int status;
        std::string contentType, body, expectedText;
        size_t entries;
    } cases[] = {
        {404, "application/json",
         R"({"errors":[{"context":null,"message":"Project PRJ does not exist.","exceptionName":"com.x.NoSuchProjectException"}]})",
         "API Error: 404 /rest/api/1.0/projects/PRJ Project PRJ does not exist.\n", 1},
        {409, "application/json", R"({"errors":[{"message":"first"},{"message":"second"}]})",
         "API Error: 409 /rest/api/1.0/projects/PRJ first\nsecond\n", 2},
        {500, "text/html", "<html><body>Internal error</body></html>", "API Error: 500 /rest/api/1.0/projects/PRJ ", 0},
        {400, "application/json", R"({"errors":"not a list"})", "API Error: 400 /rest/api/1.0/projects/PRJ ", 0},
        {401, "text/plain", "", "API Error: 401 /rest/api/1.0/projects/PRJ ", 0},
    };
    for (const auto& c : cases) {
        // The server thread works on a copy: what it reads is not freed under it.
        server.handle([c](const Recorded&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.contentType.c_str());
        });
        LogCapture log;
        Result r = client().get("/rest/api/1.0/projects/PRJ");
        ASSERT_TRUE(r.response) << c.status;
        ASSERT_TRUE(r.apiError) << c.status;
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.response->statusCode, c.status);
        EXPECT_EQ(r.response->body, c.body);
        EXPECT_EQ(r.apiError->statusCode, c.status);
        EXPECT_EQ(r.apiError->endpoint, "/rest/api/1.0/projects/PRJ");
        EXPECT_EQ(r.apiError->errors.size(), c.entries);
        EXPECT_EQ(r.apiError->text(), c.expectedText);
        EXPECT_EQ(r.errorText(), c.expectedText);
        EXPECT_EQ(log.lines().back(), "[DEBUG] Resp Body: " + c.body) << log.all();
    }
    server.handle([](const Recorded&, httplib::Response& res) {
        res.status = 404;
        res.set_content(R"({"errors":[{"context":"name","message":"m","exceptionName":"E"}]})", "application/json");
    });
    auto e = client().get("/x").apiError;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errors[0].context, "name");
    EXPECT_EQ(e->errors[0].message, "m");
    EXPECT_EQ(e->errors[0].exception, "E");
}

TEST_F(ClientTest, RedirectsFollowedForReadsOnly) {
    server.handle([](const Recorded& r, httplib::Response& res) {
        if (r.target.starts_with("/old")) {
            res.status = 302;
            res.set_header("Location", "/new");
        } else if (r.target == "/cached") {
            res.status = 304;
        } else {
            res.set_content(R"({"moved":true})", "application/json");
        }
    });
    auto c = client();
    Result get = c.get("/old");
    ASSERT_TRUE(get.ok()) << get.errorText();
    EXPECT_EQ(get.response->statusCode, 200);
    EXPECT_EQ(get.response->body, R"({"moved":true})");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].target, "/new");
    EXPECT_EQ(reqs[1].header("Authorization"), "Basic " + base64("admin:s3cret-pw"));

    // A 3xx that was not followed keeps the success rule for a read.
    Result notModified = c.get("/cached");
    EXPECT_TRUE(notModified.ok());
    EXPECT_EQ(notModified.response->statusCode, 304);

    // A write answered with a redirect did not happen: an error, nothing re-sent.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        const size_t before = server.requests().size();
        Result write = c.send(method, "/old/thing", std::string("{}"), "");
        ASSERT_TRUE(write.apiError) << method;
        ASSERT_TRUE(write.response) << method;
        EXPECT_EQ(write.apiError->statusCode, 302);
        EXPECT_TRUE(write.errorText().starts_with("API Error: 302 /old/thing ")) << write.errorText();
        EXPECT_TRUE(contains(write.errorText(), "redirect to /new")) << write.errorText();
        EXPECT_EQ(server.requests().size(), before + 1) << method;
    }
}

TEST_F(ClientTest, CredentialsNeverFollowARedirectToAnotherHost) {
    testhttp::Server other;
    const std::string target = "http://localhost:" + std::to_string(other.port()) + "/elsewhere";
    server.handle([&](const Recorded&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", target);
    });
    for (const auto& [password, token] : {std::pair{"pw", ""}, std::pair{"", "tok-123"}, std::pair{"", ""}}) {
        BitbucketClient c(server.url(), "admin", password, token);
        Result r = c.get("/start");
        ASSERT_TRUE(r.ok()) << r.errorText();
        ASSERT_FALSE(other.requests().empty());
        EXPECT_FALSE(other.requests().back().has("Authorization")) << other.requests().back().header("Authorization");
        EXPECT_TRUE(server.requests().back().has("Authorization"));
    }
}

TEST_F(ClientTest, DotSegmentsAreRefusedBeforeSending) {
    for (const char* path : {"/rest/api/1.0/projects/PRJ/../K", "/rest/api/1.0/projects/./PRJ", "/rest/a/..",
                             "/rest/a/%2e%2E/b", "/rest/a/%2E?x=1"}) {
        Result r = client().get(path);
        EXPECT_FALSE(r.response) << path;
        EXPECT_FALSE(r.apiError) << path;
        EXPECT_TRUE(contains(r.transportError, "\"..\" segment")) << path << ": " << r.transportError;
    }
    EXPECT_TRUE(server.requests().empty());
    for (const char* path : {"/rest/a/..b/c", "/rest/a/.hidden", "/rest/a?x=../y", "/rest/a/b.."}) {
        EXPECT_TRUE(client().get(path).ok()) << path;
    }
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(ClientTest, TransportFailures) {
    // Nothing listens.
    BitbucketClient refused("http://127.0.0.1:" + std::to_string(testhttp::closedPort()), "admin", "pw", "");
    LogCapture log;
    Result r = refused.get("/rest/api/1.0/projects");
    EXPECT_FALSE(r.response);
    EXPECT_FALSE(r.apiError);
    EXPECT_FALSE(r.transportError.empty());
    EXPECT_TRUE(r.transportError.starts_with("GET " + refused.server + "/rest/api/1.0/projects: ")) << r.transportError;
    EXPECT_EQ(r.errorText(), r.transportError);
    EXPECT_TRUE(log.lines().back().starts_with("[DEBUG] Resp: <nil> Err: GET ")) << log.all();

    // A failure answer whose body breaks off is a transport failure.
    {
        testhttp::RawServer raw(
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"errors\":");
        BitbucketClient c(raw.url(), "admin", "pw", "");
        Result broken = c.get("/rest/api/1.0/projects");
        EXPECT_FALSE(broken.response);
        EXPECT_FALSE(broken.apiError);
        EXPECT_FALSE(broken.transportError.empty());
    }
    // A success answer whose body breaks off: the server carried the request
    // out, so the call succeeds (a create keeps its ID) and the body says why
    // it cannot be decoded.
    {
        testhttp::RawServer raw("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"key\":");
        BitbucketClient c(raw.url(), "admin", "pw", "");
        LogCapture warned;
        Result broken = c.post("/rest/api/1.0/projects", "{}");
        ASSERT_TRUE(broken.ok()) << broken.errorText();
        EXPECT_EQ(broken.response->statusCode, 201);
        EXPECT_EQ(broken.response->body, "{\"key\":");
        EXPECT_TRUE(broken.response->bodyError.starts_with("the answer broke off after 7 bytes of its body: "))
            << broken.response->bodyError;
        EXPECT_EQ(broken.response->request, "POST /rest/api/1.0/projects");
        EXPECT_NE(warned.all().find("[WARN] Resp: "), std::string::npos) << warned.all();
    }

    // A URL that cannot be a request.
    BitbucketClient malformed("not a url", "admin", "pw", "");
    EXPECT_FALSE(malformed.get("/x").transportError.empty());
    EXPECT_FALSE(client().get("/a b").transportError.empty());
    EXPECT_FALSE(client().send("GE T", "/x", std::nullopt, "").transportError.empty());
    EXPECT_FALSE(client().send("POST", "/x", std::string("{}"), "text/plain\r\nX-Injected: 1").transportError.empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, SecretsNeverReachTheLog) {
    const std::string licence = "AAAB-licence\nline two \"quoted\"";
    server.handle([](const Recorded& r, httplib::Response& res) {
        if (r.target.starts_with("/fail")) {
            res.status = 400;
            res.set_content(R"({"errors":[{"message":"bad password s3cret-pw for tok-123"}]})", "application/json");
            return;
        }
        res.set_header("Set-Cookie", "JSESSIONID=cookie-secret; Path=/");
        res.set_header("upm-token", "upm-secret");
        res.set_content("{}", "application/json");
    });
    BitbucketClient c(server.url(), "admin", "s3cret-pw", "tok-123");
    LogCapture log;
    // Password and token anywhere; a declared secret as written, JSON-escaped,
    // query-escaped and path-escaped; the value of a password query parameter.
    nlohmann::json body = {{"license", licence}, {"note", "uses s3cret-pw and tok-123"}};
    c.post("/rest/api/1.0/admin/license", body.dump(), {licence});
    c.post("/rest/api/1.0/admin/users?name=bob&password=gen%20pass%26word&displayName=Bob", "", {});
    Result hooked = c.get("/rest/x/" + bitbucket::client::escapePathSegment("hook secret/1") + "?s=" +
                              bitbucket::client::escapeQueryValue("hook secret/1"),
                          {"hook secret/1"});
    // Only the trace is masked: callers still read the header (the plugin-manager token).
    ASSERT_TRUE(hooked.ok());
    EXPECT_EQ(hooked.response->header("UPM-Token"), "upm-secret");
    Result failed = c.post("/fail?password=p4ss", "{}", {});
    const std::string all = log.all();
    for (const char* secret : {"AAAB", "line two", "s3cret-pw", "tok-123", "gen%20pass", "gen pass", "hook",
                               "cookie-secret", "upm-secret", "p4ss"}) {
        EXPECT_FALSE(contains(all, secret)) << secret << " in\n" << all;
    }
    EXPECT_FALSE(contains(all, "Authorization")) << all;
    EXPECT_FALSE(contains(all, base64("admin:s3cret-pw"))) << all;
    EXPECT_TRUE(contains(all, "Set-Cookie:[********]")) << all;
    EXPECT_TRUE(contains(all, "upm-token:[********]")) << all;
    EXPECT_TRUE(contains(all, "password=********&displayName=Bob")) << all;
    EXPECT_TRUE(contains(all, "With payload {\"license\":\"********\",\"note\":\"uses ******** and ********\"}")) << all;
    EXPECT_TRUE(contains(all, "Resp Body: {\"errors\":[{\"message\":\"bad password ******** for ********\"}]}")) << all;
    // The Error reaches Terraform's output: the password of the call is masked there too.
    ASSERT_TRUE(failed.apiError);
    EXPECT_EQ(failed.apiError->endpoint, "/fail?password=********");
}

TEST_F(ClientTest, DeclaredSecretsAreMaskedInTheErrorAndInTransportErrors) {
    server.handle([](const Recorded&, httplib::Response& res) {
        res.status = 409;
        res.set_content(R"({"errors":[{"message":"exists"}]})", "application/json");
    });
    auto c = client();
    Result r = c.post("/rest/api/1.0/admin/users?name=bob&password=Gen+Pw%21", "", {"Gen Pw!"});
    ASSERT_TRUE(r.apiError);
    EXPECT_EQ(r.errorText(), "API Error: 409 /rest/api/1.0/admin/users?name=bob&password=******** exists\n");

    BitbucketClient refused("http://127.0.0.1:" + std::to_string(testhttp::closedPort()), "admin", "pw", "");
    Result down = refused.post("/rest/api/1.0/admin/users?name=bob&password=Gen+Pw%21", "", {"Gen Pw!"});
    EXPECT_FALSE(down.transportError.empty());
    EXPECT_FALSE(contains(down.transportError, "Gen")) << down.transportError;
}

TEST_F(ClientTest, EmptyPasswordMasksNothing) {
    BitbucketClient c(server.url(), "admin", "", "tok-123");
    LogCapture log;
    ASSERT_TRUE(c.post("/rest/api/1.0/projects", R"({"key":"PRJ"})").ok());
    EXPECT_EQ(log.lines()[0], "[DEBUG] Sending request to POST " + server.url() + "/rest/api/1.0/projects");
    EXPECT_EQ(log.lines()[1], R"([DEBUG] With payload {"key":"PRJ"})");
}

TEST_F(ClientTest, InstallPluginWithUriRequest) {
    server.handle([](const Recorded& r, httplib::Response& res) {
        res.status = r.target.ends_with("deny") ? 403 : 202;
        res.set_content("{}", "application/json");
    });
    // Only a token configured: the plugin manager still gets basic authentication.
    BitbucketClient c(server.url(), "admin", "", "tok-123");
    LogCapture log;
    Result r = c.installPluginWithUri("/rest/plugins/1.0/?token=upm-abc", "https://example.test/p.jar?a=1&b=\"2\"",
                                      "com.example.plugin");
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r.response->statusCode, 202);
    const Recorded req = server.requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/rest/plugins/1.0/?token=upm-abc");
    EXPECT_EQ(req.body, R"({"pluginUri":"https://example.test/p.jar?a=1&b=\"2\"","pluginName":"com.example.plugin"})");
    EXPECT_EQ(headerNames(req), (std::set<std::string>{"host", "content-type", "authorization", "x-atlassian-token",
                                                       "accept", "connection", "content-length"}));
    EXPECT_EQ(req.header("Content-Type"), "application/vnd.atl.plugins.install.uri+json");
    EXPECT_EQ(req.header("Authorization"), "Basic " + base64("admin:"));
    EXPECT_EQ(req.header("X-Atlassian-Token"), "no-check");
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("Connection"), "close");

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << log.all();
    EXPECT_EQ(lines[0], "[DEBUG] Sending request to POST " + server.url() + "/rest/plugins/1.0/?token=********");
    EXPECT_TRUE(lines[1].starts_with("[DEBUG] Resp: ")) << lines[1];

    Result denied = c.installPluginWithUri("/rest/plugins/1.0/?token=upm-abc&deny", "u", "n");
    ASSERT_TRUE(denied.apiError);
    EXPECT_EQ(denied.apiError->statusCode, 403);
    EXPECT_EQ(denied.errorText(), "API Error: 403 /rest/plugins/1.0/?token=********&deny ");
}

TEST_F(ClientTest, PostFileUploadSendsTheFileFirst) {
    char tmpl[] = "/tmp/gitcairn-upload-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string path = dir + "/plugin.jar";
    const std::string content("PK\x03\x04\0binary\r\n--not-a-boundary", 27);
    std::ofstream(path, std::ios::binary) << content;
    const std::string answer = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";

    std::string firstType;
    {
        testhttp::RawServer raw(answer);
        BitbucketClient c(raw.url(), "admin", "", "tok-123");
        Result r = c.postFileUpload("/rest/plugins/1.0/?token=t", {{"alpha", "one"}, {"beta", "two words"}}, "plugin",
                                    path);
        ASSERT_TRUE(r.ok()) << r.errorText();
        EXPECT_EQ(r.response->statusCode, 201);
        const std::string head = raw.head();
        EXPECT_TRUE(head.starts_with("POST /rest/plugins/1.0/?token=t HTTP/1.1\r\n")) << head;
        EXPECT_TRUE(contains(head, "\r\nAuthorization: Basic " + base64("admin:") + "\r\n")) << head;
        EXPECT_TRUE(contains(head, "\r\nX-Atlassian-Token: no-check\r\n")) << head;
        EXPECT_TRUE(contains(head, "\r\nConnection: close\r\n")) << head;
        const std::string typePrefix = "\r\nContent-Type: multipart/form-data; boundary=";
        const size_t at = head.find(typePrefix);
        ASSERT_NE(at, std::string::npos) << head;
        const std::string boundary = head.substr(at + typePrefix.size(), head.find("\r\n", at + 2) - at - typePrefix.size());
        EXPECT_GE(boundary.size(), 30u);
        firstType = boundary;

        const std::string filePart = "--" + boundary +
                                     "\r\nContent-Disposition: form-data; name=\"plugin\"; filename=\"plugin.jar\"\r\n"
                                     "Content-Type: application/octet-stream\r\n\r\n" + content;
        const std::string alpha = "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"alpha\"\r\n\r\none";
        const std::string beta =
            "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"beta\"\r\n\r\ntwo words";
        const std::string end = "\r\n--" + boundary + "--\r\n";
        const std::string body = raw.body();
        EXPECT_TRUE(body == filePart + alpha + beta + end || body == filePart + beta + alpha + end) << body;
    }
    {
        // A fresh boundary per request.
        testhttp::RawServer raw(answer);
        ASSERT_TRUE(BitbucketClient(raw.url(), "admin", "pw", "").postFileUpload("/u", {}, "plugin", path).ok());
        EXPECT_TRUE(contains(raw.head(), "boundary="));
        EXPECT_FALSE(contains(raw.head(), firstType));
    }

    // A file that cannot be read fails before anything is sent.
    for (const std::string& bad : {dir + "/missing.jar", dir}) {
        Result missing = client().postFileUpload("/rest/plugins/1.0/", {}, "plugin", bad);
        EXPECT_FALSE(missing.response) << bad;
        EXPECT_TRUE(contains(missing.transportError, bad)) << missing.transportError;
    }
    EXPECT_TRUE(server.requests().empty());
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

TEST_F(ClientTest, ConcurrentCallsShareOneClient) {
    server.handle([](const Recorded& r, httplib::Response& res) { res.set_content(r.target, "text/plain"); });
    const auto c = client();
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const std::string path = "/rest/t" + std::to_string(t) + "/" + std::to_string(i);
                Result r = c.get(path);
                if (r.ok() && r.response->body == path) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 160);
}

}  // namespace client_test
