/*
 * Launches the gitcairn-devserver binary as a child process with its stdin and stdout on pipes,
 * learns its URL from the first line it prints, and then drives it over HTTP or HTTPS. The
 * constructor either completes this start-up or throws, so the other members can rely on url_ and
 * options_. Requests to the server go through send, which builds a new client per call and turns a
 * missing answer into status 0. The calls to /__devserver paths carry no credentials and report an
 * unexpected status as a Google Test failure. The destructor ends the child and reaps it.
 */
#include "support/devserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "support/terraform.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr const char* kPasswordVariable = "GITCAIRN_DEVSERVER_PASSWORD";

// Waits for the child to end, up to `timeout`; true when it has been reaped.
bool reap(pid_t pid, std::chrono::milliseconds timeout) {
    // The steady clock keeps the deadline right when the system time is changed meanwhile.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as reaped. The
        // deadline is tested only after this, so even a zero timeout checks once.
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Asks with SIGTERM first and uses SIGKILL only when the child is still there after ten seconds.
void stop(pid_t pid) {
    // kill treats zero and negative numbers as process groups, and -1 as every process it may
    // signal, so the "no child" value of pid_ must not get through.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!reap(pid, std::chrono::seconds(10))) {
        kill(pid, SIGKILL);
        // A killed child stays a zombie until it is waited for.
        reap(pid, std::chrono::seconds(5));
    }
}

// Reads the first line the server prints, within `timeout`.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
    // One deadline covers the whole line, so a server that prints slowly, byte by byte, cannot
    // extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("gitcairn-devserver printed no URL in time");
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout gives 0 here; the next round finds no time left and throws.
        if (ready <= 0) continue;
        char c;
        // Reading single bytes leaves whatever follows the newline in the pipe.
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file: the child closed its stdout. A partial line without its newline is
        // dropped.
        if (n <= 0) throw std::runtime_error("gitcairn-devserver exited before printing its URL");
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace

// Builds the argument list and environment, spawns the child and waits up to 20 seconds for its
// URL. The destructor does not run when a constructor throws, so each failure path here has to
// release what was opened before it.
DevServer::DevServer(DevServerOptions options) : options_(std::move(options)) {
    std::string binary = providerBinDir() + "/gitcairn-devserver";
    // Port 0 leaves the choice of a free port to the system, so the real number is known only from
    // the line read below.
    std::vector<std::string> args = {binary,
                                     "--port", "0",
                                     "--admin-user", options_.adminUser,
                                     "--page-size", std::to_string(options_.pageSize),
                                     "--plugin-install-delay-ms", std::to_string(options_.pluginInstallDelayMs),
                                     "--stop-on-stdin-close"};
    for (const auto& token : options_.tokens) {
        args.push_back("--token");
        args.push_back(token);
    }
    if (options_.tls) {
        args.insert(args.end(), {"--tls-cert", options_.tls->cert, "--tls-key", options_.tls->key});
    }
    if (options_.rateLimit > 0) {
        std::ostringstream rate;
        // 17 significant digits let a double survive the trip through text. With the stream's
        // default of 6, a rate of 0.12345678 would arrive as 0.123457.
        rate.precision(17);
        rate << options_.rateLimit;
        args.insert(args.end(), {"--rate-limit", rate.str()});
        // A burst has an effect only together with a rate: with rateLimit 0 it is not passed on.
        if (options_.rateBurst > 0) args.insert(args.end(), {"--rate-burst", std::to_string(options_.rateBurst)});
    }
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The password travels in the environment rather than on the command
    // line, where every local user could read it.
    std::vector<std::string> envStrings;
    for (char** e = environ; e && *e; ++e) {
        // Looking for the "=" limits the match to the exact name; a longer variable with the same
        // beginning is kept. Without this filter the child could get two entries for the password,
        // the inherited one first.
        if (std::strncmp(*e, kPasswordVariable, std::strlen(kPasswordVariable)) == 0 &&
            (*e)[std::strlen(kPasswordVariable)] == '=') {
            continue;
        }
        envStrings.emplace_back(*e);
    }
    envStrings.push_back(std::string(kPasswordVariable) + "=" + options_.adminPassword);
    std::vector<char*> envp;
    for (auto& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    int in[2];
    // Close-on-exec keeps the pipe ends out of other programs the test process starts. A copy of
    // in[1] held there would prevent the server's stdin from reaching end of file.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes lose the close-on-exec flag, so the child keeps just these two ends,
    // as its stdin and stdout.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop the child's ends: while it held out[1] itself, readLine would not see
    // end of file if the server died early.
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    // posix_spawn returns its error number instead of setting errno, so the close calls above
    // cannot disturb it.
    if (rc != 0) {
        pid_ = -1;
        close(stdinFd_);
        close(stdoutFd_);
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(rc));
    }
    try {
        url_ = readLine(stdoutFd_, std::chrono::seconds(20));
        const std::string prefix = options_.tls ? "https://127.0.0.1:" : "http://127.0.0.1:";
        if (url_.rfind(prefix, 0) != 0) {
            throw std::runtime_error("gitcairn-devserver printed an unexpected first line: " + url_);
        }
        port_ = std::stoi(url_.substr(prefix.size()));
    } catch (...) {
        close(stdinFd_);
        close(stdoutFd_);
        stop(pid_);
        throw;
    }
}

// Closing stdin first gives the server its own cue to stop, then stop sends SIGTERM and waits. The
// read end of stdout stays open until then, so output during shutdown does not meet a closed pipe.
DevServer::~DevServer() {
    if (stdinFd_ >= 0) close(stdinFd_);
    stop(pid_);
    if (stdoutFd_ >= 0) close(stdoutFd_);
}

// Makes one request on a connection of its own. Failures before an answer arrives come back as
// status 0 with the reason in the body, which callers must check for.
DevServer::Reply DevServer::send(const std::string& method, const std::string& path, const std::string& body,
                                 bool authenticate, const std::string& contentType) const {
    httplib::Client client(url_);
    if (options_.tls) {
        // The library's own check covers the host name too; this one the
        // chain only: the test authority (or the certificate itself) is the
        // trust anchor.
        client.enable_server_certificate_verification(false);
        SSL_CTX* context = client.ssl_context();
        if (!context || SSL_CTX_load_verify_locations(context, options_.tls->caCert.c_str(), nullptr) != 1) {
            return {0, "cannot trust " + options_.tls->caCert};
        }
        // Lets a certificate in the store end the chain although it is not self-signed; OpenSSL
        // otherwise insists on reaching a root.
        X509_STORE_set_flags(SSL_CTX_get_cert_store(context), X509_V_FLAG_PARTIAL_CHAIN);
        // Puts OpenSSL's own chain check in place of the library check turned off above: the
        // handshake fails when the chain does not lead to caCert.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    // The path goes out as given, so callers pass it already escaped.
    client.set_url_encode(false);
    client.set_tcp_nodelay(true);
    client.set_connection_timeout(10);
    client.set_read_timeout(60);
    httplib::Request request;
    request.method = method;
    request.path = path;
    // Atlassian servers skip their XSRF check for requests with this header.
    request.set_header("X-Atlassian-Token", "no-check");
    if (authenticate) client.set_basic_auth(options_.adminUser, options_.adminPassword);
    // Without a body no Content-Type is sent, whatever contentType says.
    if (!body.empty()) {
        request.body = body;
        request.set_header("Content-Type", contentType);
    }
    auto result = client.send(request);
    if (!result) return {0, "no answer from gitcairn-devserver: " + httplib::to_string(result.error())};
    return {result->status, result->body};
}

DevServer::Reply DevServer::call(const std::string& method, const std::string& path, const std::string& body,
                                 const std::string& contentType) const {
    return send(method, path, body, true, contentType);
}

nlohmann::json DevServer::requests() const {
    Reply reply = send("GET", "/__devserver/requests", "", false);
    // With exceptions turned off, text that is not JSON parses to a discarded value, which is not
    // an array. The plain-text reason of a status 0 reply therefore ends in the failure below.
    auto log = nlohmann::json::parse(reply.body, nullptr, false);
    if (reply.status != 200 || !log.is_array()) {
        ADD_FAILURE() << "cannot read the request log: " << reply.status << " " << reply.body;
        return nlohmann::json::array();
    }
    return log;
}

std::vector<std::pair<std::string, bool>> DevServer::issuedSecrets() const {
    Reply reply = send("GET", "/__devserver/secrets", "", false);
    auto list = nlohmann::json::parse(reply.body, nullptr, false);
    std::vector<std::pair<std::string, bool>> out;
    if (reply.status != 200 || !list.is_array()) {
        ADD_FAILURE() << "cannot read the stand-in's issued secrets: " << reply.status << " " << reply.body;
        return out;
    }
    // Keeps the order of the server's list; E2E::afterRun remembers by position which entries it
    // has handled.
    for (const auto& entry : list) out.emplace_back(entry.value("secret", ""), entry.value("sentBack", false));
    return out;
}

void DevServer::resetRequests() {
    Reply reply = send("DELETE", "/__devserver/requests", "", false);
    if (reply.status != 204) ADD_FAILURE() << "cannot clear the request log: " << reply.status << " " << reply.body;
}

void DevServer::addOverride(const nlohmann::json& override) {
    Reply reply = send("POST", "/__devserver/overrides", override.dump(), false);
    if (reply.status != 201) ADD_FAILURE() << "override refused: " << reply.status << " " << reply.body;
}

void DevServer::clearOverrides() {
    Reply reply = send("DELETE", "/__devserver/overrides", "", false);
    if (reply.status != 204) ADD_FAILURE() << "cannot clear overrides: " << reply.status << " " << reply.body;
}

void DevServer::throttle(const std::string& method, const std::string& path, int status, int times,
                         std::optional<std::string> retryAfter) {
    // Any status but 429 gets the wording of a 503.
    std::string message = status == 429 ? "Rate limit exceeded" : "Bitbucket is unavailable while it starts up.";
    std::string exception = status == 429 ? "com.atlassian.bitbucket.throttle.RateLimitExceededException"
                                          : "com.atlassian.bitbucket.ServiceUnavailableException";
    nlohmann::json error = {{"context", nullptr}, {"message", message}, {"exceptionName", exception}};
    nlohmann::json override = {{"method", method}, {"path", path}, {"status", status}, {"times", times},
                               {"body", {{"errors", nlohmann::json::array({error})}}}, {"contentType", "application/json;charset=UTF-8"}};
    // Added only when given, so that without it the override has no "headers" member at all.
    if (retryAfter) override["headers"] = {{"Retry-After", *retryAfter}};
    addOverride(override);
}

// Returns null on failure, which callers tell apart with is_object.
nlohmann::json DevServer::controlObject(const std::string& path) const {
    Reply reply = send("GET", path, "", false);
    auto object = nlohmann::json::parse(reply.body, nullptr, false);
    if (reply.status != 200 || !object.is_object()) {
        ADD_FAILURE() << "cannot read " << path << ": " << reply.status << " " << reply.body;
        return nullptr;
    }
    return object;
}

long long DevServer::rateLimited() const {
    auto stats = controlObject("/__devserver/rate-limit");
    // -1 stands for "could not be read", apart from a true count of 0. The LL suffix makes value
    // return a long long.
    return stats.is_object() ? stats.value("limited", -1LL) : -1;
}

long long DevServer::activeHolds() const {
    auto holds = controlObject("/__devserver/holds");
    return holds.is_object() ? holds.value("active", -1LL) : -1;
}

// Fetches the whole log again about every 20 ms until an entry matches. The deadline is tested
// after the search, so a zero timeout still looks once.
std::optional<nlohmann::json> DevServer::waitForRequest(const std::string& method, const std::string& path,
                                                        std::chrono::milliseconds timeout) const {
    bool withQuery = path.find('?') != std::string::npos;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& entry : requests()) {
            std::string target = entry.value("path", "");
            // Path "/a" thus matches a logged "/a?limit=25", while "/a?limit=25" matches only
            // itself. With no "?" in the target, find gives npos and substr keeps it whole.
            if (!withQuery) target = target.substr(0, target.find('?'));
            if ((method.empty() || entry.value("method", "") == method) && target == path) return entry;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace testsupport
