// Starts the Bitbucket stand-in server (gitcairn-devserver) for one test or
// fixture, on a free loopback port, and talks to its control paths. The
// server stops when the object is destroyed, and also when the test process
// ends without destroying it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/tls.h"

namespace testsupport {

struct DevServerOptions {
    int pageSize = 25;
    std::string adminUser = "admin";
    std::string adminPassword = "stand-in-secret";
    std::vector<std::string> tokens;
    int pluginInstallDelayMs = 200;
    // Serve HTTPS with tls->cert and tls->key (--tls-cert, --tls-key). The
    // launcher's own calls trust tls->caCert and check the chain only, not
    // the host name (so a certificate for other names still serves tests).
    std::optional<TlsFiles> tls;
    // The rate limiter (--rate-limit, --rate-burst): requests per second per
    // user, 0 for none; the burst 0 leaves the server's default (the rate
    // rounded up).
    double rateLimit = 0;
    int rateBurst = 0;
    std::vector<std::string> extraArgs;  // e.g. {"--app-version", "8.19.0"}
};

class DevServer {
public:
    // Starts <providerBinDir()>/gitcairn-devserver --port 0 ... and reads its
    // base URL. Throws std::runtime_error when the server does not come up.
    explicit DevServer(DevServerOptions options = {});
    ~DevServer();  // SIGTERM, wait

    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // "http://127.0.0.1:PORT", or "https://..." with options().tls.
    const std::string& url() const { return url_; }
    int port() const { return port_; }
    const DevServerOptions& options() const { return options_; }

    // The request log: an array of {"method","path","headers","body",
    // "receivedMs","status"} in arrival order (path with its query as sent,
    // header names lower case, receivedMs the arrival in milliseconds since
    // the epoch, status the answer's or null while none has been sent: a
    // silent answer never sends one). A request is logged when it arrives,
    // before it is answered or held.
    nlohmann::json requests() const;
    // The first logged request with `method` (empty: any) and `path` (with a
    // "?": the path and query exactly; without: the path, whatever the
    // query), waiting up to `timeout` for it to arrive; nullopt when none
    // came.
    std::optional<nlohmann::json> waitForRequest(const std::string& method, const std::string& path,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    void resetRequests();
    // The secrets the stand-in handed out so far (access tokens, request
    // tokens), each with whether clients send it back to the server.
    std::vector<std::pair<std::string, bool>> issuedSecrets() const;
    // Installs a canned answer (see the server's /__devserver/overrides).
    void addOverride(const nlohmann::json& override);
    // Clearing also ends the holds of silent and stalled answers.
    void clearOverrides();
    // Answers the next `times` requests of `method` `path` with `status`
    // (429 or 503) and the server's error body, with a Retry-After header
    // when `retryAfter` is given (seconds or an HTTP date, sent as given).
    void throttle(const std::string& method, const std::string& path, int status, int times,
                  std::optional<std::string> retryAfter = std::nullopt);
    // Requests the rate limiter refused so far (GET /__devserver/rate-limit).
    long long rateLimited() const;
    // Connections that silent and stalled answers hold open now
    // (GET /__devserver/holds).
    long long activeHolds() const;

    // A REST call as the admin, for tests that seed or remove state behind
    // Terraform's back. A body is sent with `contentType`. Status 0 means
    // the call did not get an answer; the body then holds the reason.
    struct Reply {
        int status;
        std::string body;
    };
    Reply call(const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& contentType = "application/json") const;

private:
    Reply send(const std::string& method, const std::string& path, const std::string& body, bool authenticate,
               const std::string& contentType = "application/json") const;
    // A control path's JSON object (GET), or null after a test failure.
    nlohmann::json controlObject(const std::string& path) const;

    DevServerOptions options_;
    std::string url_;
    int port_ = 0;
    pid_t pid_ = -1;
    int stdinFd_ = -1;   // closing it stops the server
    int stdoutFd_ = -1;
};

}  // namespace testsupport
