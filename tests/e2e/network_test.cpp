// Real servers and real networks through the real CLI: a server that never
// answers, a user's Ctrl-C, SIGTERM, rate limits and busy nodes, private
// certificate authorities and proxies.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/e2e.h"
#include "support/forward_proxy.h"
#include "support/tls.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace network_test {

using namespace std::chrono_literals;
using testsupport::E2E;

const char* const kProjectPath = "/rest/api/1.0/projects";

// The settings are pasted in front of the provider block's closing brace, so each must bring its
// own line break, as in "  request_timeout = 2\n". Without it the brace would join the last
// setting's line.
std::string providerWith(const std::string& settings) {
    return R"(terraform {
  required_providers {
    gitcairn = {
      source = "gitcairn/gitcairn"
    }
  }
}

provider "gitcairn" {
)" + settings + "}\n\n";
}

// The key also makes the name: "ONE" gives "Project ONE". Two projects in one configuration need
// different labels, since Terraform refuses two resources of one type and name.
std::string project(const std::string& key, const std::string& label = "p") {
    return "resource \"gitcairn_project\" \"" + label + "\" {\n  key  = \"" + key + "\"\n  name = \"Project " + key +
           "\"\n}\n";
}

// The processes whose parent is `parent` (Terraform's plugins).
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    // Without a readable /proc the list is empty, and pluginOf() then ends in -1.
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        // atoi gives 0 for entries such as "self" or "meminfo", which the next line skips.
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself hold blanks and parentheses, so
        // the fields are counted from the last ')'. From "4711 (a) b) S 4700 ..." the rest is "S
        // 4700 ...": state S, parent 4700.
        size_t close = line.rfind(')');
        // A process that ended after readdir() listed it leaves an empty line and is skipped here.
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // A zombie stays listed under its parent until it is reaped, but it no longer runs
        // anything.
        if (ppid == parent && state != 'Z') out.push_back(pid);
    }
    closedir(proc);
    return out;
}

// A zombie counts as ended. Sending signal 0 with kill() would still succeed for one, so the state
// letter is read instead. The size check keeps a line cut short after ')' from being read past its
// end.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits until `pid` has ended; false at the timeout.
bool endsWithin(pid_t pid, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    // The process is looked at before the clock, so one that is already gone gives true however
    // short the timeout is.
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The plugin Terraform runs for the phase in progress.
pid_t pluginOf(pid_t terraform) {
    // Up to 200 scans with 20 ms between them: about 4 s plus the time of the scans. The result is
    // -1 when no plugin turns up, and callers must check it before they send a signal.
    for (int i = 0; i < 200; ++i) {
        for (pid_t child : childrenOf(terraform)) {
            std::error_code ec;
            // The child may end between the scan and this call. The error_code overload turns that
            // into another round instead of an exception.
            auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
            if (!ec && exe.filename() == "terraform-provider-gitcairn") return child;
        }
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// The search goes on one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Tests that watch the sockets must start Terraform with socketEnv(). Until it is called sockets_
// is empty, and socketsRemoved() would throw because is_empty() finds no such path.
class NetworkTest : public E2E {
protected:
    // A socket directory of the test's own, to see what the plugin leaves behind.
    std::map<std::string, std::string> socketEnv() {
        sockets_ = workspace().path() + "/sockets";
        // The directory exists before Terraform starts, so that it can be examined at any time
        // during the run.
        std::filesystem::create_directories(sockets_);
        return {{"PLUGIN_UNIX_SOCKET_DIR", sockets_}};
    }
    bool socketsRemoved() const { return std::filesystem::is_empty(sockets_); }

    std::string sockets_;
};

TEST_F(NetworkTest, ASilentServerFailsTheRequestAtItsTimeLimit) {
    // The override names the method as well, so only the create is left hanging.
    server().addOverride({{"method", "POST"}, {"path", kProjectPath}, {"silent", true}});
    workspace().write("main.tf", providerWith("  request_timeout = 2\n") + project("SLOW"));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    // The message has to name the request and the limit that ended it: 2 s is the value set above,
    // not a default.
    EXPECT_NE(flat(r.err).find("no complete answer to POST /rest/api/1.0/projects within 2 s (request_timeout)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(requestsTo("POST", kProjectPath).size(), 1u);  // a time-out is not retried
}

// Each case holds one request open, interrupts Terraform while it hangs, and then checks three
// things: how long the stop took, what the error says, and that the plugin process is gone as
// well.
TEST_F(NetworkTest, OneInterruptEndsAStalledRefreshAndAStalledCreate) {
    workspace().write("main.tf", providerBlock() + project("ONE"));
    // ONE must be in the state first, or the plan of the first case would have nothing to refresh.
    apply();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        nlohmann::json hold;  // the request that never gets its whole answer
        const char* request;  // the message's request
    };
    // The first case covers an answer that begins and then stops, the second one that does not
    // begin. With -refresh=false the second run sends no refresh of ONE and gets to the POST of
    // TWO directly.
    const Case cases[] = {
        {"refresh stalled after the headers",
         {"plan", "-no-color"},
         {{"method", "GET"}, {"path", "/rest/api/1.0/projects/ONE"}, {"stall", true}},
         "GET /rest/api/1.0/projects/ONE"},
        {"create never answered",
         {"apply", "-auto-approve", "-refresh=false", "-no-color"},
         {{"method", "POST"}, {"path", kProjectPath}, {"silent", true}},
         "POST /rest/api/1.0/projects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().clearOverrides();
        // The record starts empty for each case, so that a request from the setup or from the case
        // before cannot end the wait below.
        server().resetRequests();
        server().addOverride(c.hold);
        // ONE stays in the configuration, or the apply would also plan to destroy it. TWO takes
        // the label "q" because "p" is in use.
        if (c.args[0] == "apply") workspace().write("main.tf", providerBlock() + project("ONE") + project("TWO", "q"));
        auto run = start(c.args);
        // The interrupt has to arrive while the request hangs. Sent earlier, it would only show
        // how Terraform stops when idle.
        ASSERT_TRUE(server().waitForRequest(c.hold["method"], c.hold["path"]));
        // The plugin is looked up before the signal, because afterwards it may be gone and its
        // process ID could no longer be found.
        pid_t plugin = pluginOf(run.process->pid());
        ASSERT_GT(plugin, 0);
        const auto interrupted = std::chrono::steady_clock::now();
        run.process->signal(SIGINT);
        // This limit is wider than the 5 s checked below, so a stop that takes 8 s is reported
        // with its measured time.
        auto r = workspace().finish(run, 30s);
        const auto took = std::chrono::steady_clock::now() - interrupted;
        EXPECT_LT(took, 5s) << "Terraform took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms after the interrupt";
        EXPECT_NE(r.exitCode, 0);
        const std::string err = flat(r.err);
        EXPECT_NE(err.find(c.request), std::string::npos) << r.err;
        EXPECT_NE(err.find("Terraform asked the provider to stop"), std::string::npos) << r.err;
        // The check goes by process ID and not by parent, so it also sees a plugin that outlived
        // Terraform.
        EXPECT_TRUE(endsWithin(plugin, 2s)) << "the plugin " << plugin << " is still running";
    }
    // The hold must go before the last plan, which has to refresh ONE.
    server().clearOverrides();
    // The refresh and the create cut short changed nothing: the project is
    // still in the state, and the second one was never created.
    workspace().write("main.tf", providerBlock() + project("ONE"));
    // Had TWO reached the state, this plan would want to destroy it, since the configuration names
    // only ONE.
    expectCleanPlan();
}

TEST_F(NetworkTest, SigtermEndsAPluginWithARequestInFlightAndRemovesItsSocket) {
    server().addOverride({{"method", "GET"}, {"path", "/rest/api/1.0/application-properties"}, {"silent", true}});
    workspace().write("main.tf", providerBlock() + "data \"gitcairn_application_properties\" \"p\" {}\n");
    // A data source whose arguments are known is read during the plan, so a plan is enough to get
    // a request in flight.
    auto run = start({"plan", "-no-color"}, socketEnv());
    ASSERT_TRUE(server().waitForRequest("GET", "/rest/api/1.0/application-properties"));
    pid_t plugin = pluginOf(run.process->pid());
    // This check also guards the kill() below: with -1 it would signal every process the user may
    // signal.
    ASSERT_GT(plugin, 0);
    // The directory must be in use now. Otherwise the last check would also pass for a plugin that
    // put its socket elsewhere.
    ASSERT_FALSE(socketsRemoved());
    // The signal goes to the plugin and not to Terraform, so the plugin has to clean up by itself,
    // without being asked to stop first.
    kill(plugin, SIGTERM);
    EXPECT_TRUE(endsWithin(plugin, 1500ms)) << "the plugin did not end after SIGTERM";
    auto r = workspace().finish(run, 30s);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(socketsRemoved()) << "the plugin left its socket directory behind";
}

TEST_F(NetworkTest, BusyAnswersAreRetriedAsTheServerAsks) {
    // `busy` is how many busy answers come before a normal one. `requests` is the number of POSTs
    // expected: busy + 1 where the retries succeed, as in 2 + 1 = 3, and just 1 where retries are
    // switched off.
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> retryAfter;
        int busy;
        std::string settings;
        size_t requests;
        bool ok;
    };
    const Case cases[] = {
        {"429 with Retry-After twice", 429, "1", 2, "", 3, true},
        {"503 without Retry-After", 503, std::nullopt, 1, "", 2, true},
        {"max_retries = 0", 429, "1", 1, "  max_retries = 0\n", 1, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server().resetRequests();
        // Each case gets its own key, BUSY1 to BUSY3, so a project left over from one case cannot
        // clash with the next.
        const std::string key = "BUSY" + std::to_string(++n);
        server().throttle("POST", kProjectPath, c.status, c.busy, c.retryAfter);
        workspace().write("main.tf", providerWith(c.settings) + project(key));
        auto r = terraform({"apply", "-auto-approve", "-no-color"});
        EXPECT_EQ(requestsTo("POST", kProjectPath).size(), c.requests);
        // The trace is read before the destroy below runs Terraform again.
        const std::string trace = workspace().lastTrace();
        if (c.ok) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // One warning is expected per busy answer and none for the final success, so the count
            // equals `busy`.
            EXPECT_EQ(count(trace, "[WARN] POST /rest/api/1.0/projects answered " + std::to_string(c.status) +
                                       "; retry "),
                      c.busy)
                << trace.substr(0, 4000);
            if (c.retryAfter) {
                // The text holds 429 because the one successful case with a Retry-After uses that
                // status; a case with another status needs its own text. The wait of 1.0 s follows
                // the header's "1", and the limit of 5 applies where max_retries is not set.
                EXPECT_NE(trace.find("answered 429; retry 1 of 5 in 1.0 s"), std::string::npos);
            }
        } else {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_NE(r.err.find("API Error: 429 /rest/api/1.0/projects Rate limit exceeded"), std::string::npos)
                << r.err;
            EXPECT_EQ(count(trace, "answered 429; retry"), 0);
            server().clearOverrides();
        }
        // The outcome is not checked: this only clears the state for the next case, and after a
        // refused create there is nothing to destroy.
        terraform({"destroy", "-auto-approve", "-no-color"});
    }
}

TEST_F(NetworkTest, SettingsOutOfRangeOrUnreadableAreRefused) {
    // Both bad settings stand in one configuration, so the plan must report them together and not
    // stop at the first.
    workspace().write("main.tf", providerWith("  request_timeout = -1\n  max_retries = -2\n") + project("X"));
    auto r = terraform({"plan", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    const std::string err = flat(r.err);
    EXPECT_NE(err.find("expected request_timeout to be at least (0), got -1"), std::string::npos) << r.err;
    EXPECT_NE(err.find("Attribute request_timeout value must be at least 0, got: -1"), std::string::npos) << r.err;
    EXPECT_NE(err.find("expected max_retries to be at least (0), got -2"), std::string::npos) << r.err;

    // The path lies in the test's own workspace and is not created, which makes the system's error
    // text predictable.
    const std::string missing = workspace().path() + "/no-such-ca.pem";
    workspace().write("main.tf", providerWith("  ca_cert_file = \"" + missing + "\"\n") + project("X"));
    r = terraform({"plan", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("Invalid ca_cert_file"), std::string::npos) << r.err;
    EXPECT_NE(flat(r.err).find("cannot read the certificate bundle " + missing + ": No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_NE(flat(r.err).find("with provider[\"registry.terraform.io/gitcairn/gitcairn\"], on main.tf line"),
              std::string::npos);

    // main.tf still names the missing bundle, so this run fails in any case. Only the message
    // shows that the variable was refused, and so the exit code is not checked.
    r = terraform({"plan", "-no-color"}, {{"BITBUCKET_REQUEST_TIMEOUT", "soon"}});
    EXPECT_NE(flat(r.err).find("BITBUCKET_REQUEST_TIMEOUT must be a whole number of 0 or more for request_timeout, got "
                               "\"soon\""),
              std::string::npos)
        << r.err;
}

// The stand-in over HTTPS with a certificate of a throw-away authority.
class HttpsTest : public E2E {
protected:
    // The certificate comes from the virtual certificate(), so a subclass changes what the server
    // presents by overriding that one method.
    testsupport::DevServerOptions serverOptions() const override {
        testsupport::DevServerOptions o;
        o.tls = certificate();
        return o;
    }
    virtual testsupport::TlsFiles certificate() const { return pki().issue("server", {"DNS:localhost", "IP:127.0.0.1"}); }
    static const testsupport::TestPki& pki() {
        // The authority is made on first use and shared by the tests of this process. The server's
        // certificate and the bundle passed to the provider must come from the same one, or trust
        // fails for the wrong reason.
        static testsupport::TestPki shared;
        return shared;
    }
    // Reads the server's application properties with `settings` and `env`.
    testsupport::ProcessResult readFacts(const std::string& settings, std::map<std::string, std::string> env = {}) {
        workspace().write("main.tf", providerWith(settings) + "data \"gitcairn_application_properties\" \"p\" {}\n");
        return terraform({"plan", "-no-color"}, std::move(env));
    }
};

TEST_F(HttpsTest, APrivateAuthorityIsTrustedOnlyWhenNamed) {
    // This run is the baseline: the system does not know the authority, so each success below is
    // due to the one setting or variable it adds.
    auto refused = readFacts("");
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(flat(refused.err).find("SSL certificate problem"), std::string::npos) << refused.err;

    auto named = readFacts("  ca_cert_file = \"" + pki().caCert() + "\"\n");
    EXPECT_EQ(named.exitCode, 0) << named.err;

    auto fromEnvironment = readFacts("", {{"SSL_CERT_FILE", pki().caCert()}});
    EXPECT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;

    auto fromVariable = readFacts("", {{"BITBUCKET_CA_CERT_FILE", pki().caCert()}});
    EXPECT_EQ(fromVariable.exitCode, 0) << fromVariable.err;

    // ca_cert_file replaces the system's authorities: another authority's
    // bundle does not make the server trusted, whatever SSL_CERT_FILE says.
    testsupport::TestPki other;
    // Both bundles are given at once. If they were merged, the right authority from SSL_CERT_FILE
    // would let this run succeed.
    auto otherAuthority = readFacts("  ca_cert_file = \"" + other.caCert() + "\"\n", {{"SSL_CERT_FILE", pki().caCert()}});
    EXPECT_NE(otherAuthority.exitCode, 0);
}

// The authority is the shared one and only the name in the certificate differs, so a refusal
// cannot come from a missing authority.
class HttpsWrongNameTest : public HttpsTest {
protected:
    testsupport::TlsFiles certificate() const override { return pki().issue("other", {"DNS:wrong.example"}); }
};

TEST_F(HttpsWrongNameTest, ACertificateForAnotherHostIsRefused) {
    auto r = readFacts("  ca_cert_file = \"" + pki().caCert() + "\"\n");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("matches target host name '127.0.0.1'"), std::string::npos) << r.err;
}

TEST_F(NetworkTest, RequestsGoThroughTheProxyTheEnvironmentNames) {
    testsupport::ForwardProxy proxy({{"bitbucket.test", "127.0.0.1"}});
    // A host name no resolver knows: only the proxy can reach it.
    const std::string url = "http://bitbucket.test:" + std::to_string(server().port());
    workspace().write("main.tf", providerBlock() + "data \"gitcairn_application_properties\" \"p\" {}\n");
    // This run without a proxy must fail; otherwise the success of the next one would not show
    // that the proxy was used.
    auto direct = terraform({"plan", "-no-color"}, {{"BITBUCKET_SERVER", url}});
    EXPECT_NE(direct.exitCode, 0);
    auto r = terraform({"plan", "-no-color"}, {{"BITBUCKET_SERVER", url}, {"HTTP_PROXY", proxy.url()}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    bool seen = false;
    // For plain HTTP a client sends a proxy the whole URL as the request target, so the entry is
    // compared with host and port included.
    for (const auto& request : proxy.requests())
        seen = seen || request.target == url + "/rest/api/1.0/application-properties";
    EXPECT_TRUE(seen);
    // NO_PROXY sends it past the proxy again.
    auto bypassed = terraform({"plan", "-no-color"},
                              {{"BITBUCKET_SERVER", url}, {"HTTP_PROXY", proxy.url()}, {"NO_PROXY", ".test"}});
    // The leading dot makes ".test" match names that end in it, bitbucket.test among them. The
    // request then goes direct and fails like the first run.
    EXPECT_NE(bypassed.exitCode, 0);
}

}  // namespace network_test
