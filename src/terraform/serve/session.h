// One serving session: a gRPC server on a unix socket in a private temporary
// directory, with the provider service and the helper services Terraform
// expects next to it (controller, stdio, broker, health). Mutual TLS when a
// client certificate is given, plain text otherwise.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "terraform/protocol/provider_server.h"

namespace terraform::serve {

struct SessionOptions {
    // PEM certificate the client must present; empty serves plain text.
    std::string clientCertPem;
    // Directory that receives the private socket directory.
    std::string socketDir = "/tmp";
    // Used instead when socketDir would make the socket path too long; empty
    // makes that an error.
    std::string fallbackSocketDir;
};

class Session {
public:
    static std::expected<std::unique_ptr<Session>, std::string> start(
        std::shared_ptr<protocol::ProviderServer> server, const SessionOptions& options);
    ~Session();  // stops if still serving
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& socketPath() const;
    // DER bytes of the server certificate; empty without TLS.
    const std::string& certificateDer() const;

    // Blocks until the controller's Shutdown was called or a stop was requested.
    void waitForStopRequest();
    // Did the controller's Shutdown ask for the stop (rather than a signal or
    // requestStop)?
    bool shutdownRequested() const;
    // The private directory holding the socket.
    const std::string& socketDirectory() const;
    // Safe to call from a signal handler: writes to `stopFd()`.
    void requestStop();
    int stopFd() const;

    // Ends idle streams, stops the server with a short grace period and
    // removes the socket and its directory. Idempotent.
    void stop();

    struct Impl;

private:
    explicit Session(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The longest unix socket path gRPC accepts.
inline constexpr size_t kMaxSocketPath = 107;

}  // namespace terraform::serve
