// Starts the Bitbucket stand-in server (gitcairn-devserver) for one test or
// fixture, on a free loopback port, and talks to its control paths. The
// server stops when the object is destroyed, and also when the test process
// ends without destroying it.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

struct DevServerOptions {
    int pageSize = 25;
    std::string adminUser = "admin";
    std::string adminPassword = "stand-in-secret";
    std::vector<std::string> tokens;
    int pluginInstallDelayMs = 200;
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

    const std::string& url() const { return url_; }
    const DevServerOptions& options() const { return options_; }

    // The request log: an array of {"method","path","headers","body"} in
    // arrival order (path with its query as sent, header names lower case).
    nlohmann::json requests() const;
    void resetRequests();
    // The secrets the stand-in handed out so far (access tokens, request
    // tokens), each with whether clients send it back to the server.
    std::vector<std::pair<std::string, bool>> issuedSecrets() const;
    // Installs a canned answer (see the server's /__devserver/overrides).
    void addOverride(const nlohmann::json& override);
    void clearOverrides();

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

    DevServerOptions options_;
    std::string url_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;   // closing it stops the server
    int stdoutFd_ = -1;
};

}  // namespace testsupport
