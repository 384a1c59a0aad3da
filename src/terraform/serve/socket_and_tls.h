// Where the session listens and how it proves itself: the stop event, the
// private socket directory, mutual TLS with a certificate generated while gRPC
// starts, and gRPC's library lifetime.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <future>
#include <string>

#include <grpc/grpc_security.h>
#include <grpcpp/security/server_credentials.h>

#include "terraform/serve/certificate.h"

namespace terraform::serve {

// ---- stop requests ----

// A pipe: the controller (or a signal handler) writes a byte, the serving
// thread waits for it.
class StopEvent {
public:
    std::expected<void, std::string> open() {
        if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(std::string("pipe: ") + strerror(errno));
        return {};
    }
    ~StopEvent() {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    void notify() const {
        char b = 1;
        [[maybe_unused]] ssize_t n = write(fds_[1], &b, 1);  // a full pipe already holds a request
    }
    void wait() const {
        pollfd p{fds_[0], POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }
    int writeFd() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
};

// ---- mutual TLS with a certificate generated meanwhile ----

// The server's TLS credentials, given to gRPC before the certificate exists.
// gRPC creates the server (its threads and event engine) before it asks the
// credentials to open their port, so that work overlaps the generation of the
// certificate on another thread; opening the port waits for it.
class PendingTlsCredentials final : public ::grpc::ServerCredentials {
public:
    PendingTlsCredentials(std::future<std::expected<Certificate, std::string>> certificate, std::string clientCertPem)
        : certificate_(std::move(certificate)), clientCertPem_(std::move(clientCertPem)) {}
    ~PendingTlsCredentials() override {
        if (credentials_) grpc_server_credentials_release(credentials_);
    }

    void SetAuthMetadataProcessor(const std::shared_ptr<::grpc::AuthMetadataProcessor>&) override {}

    // After the port was opened: the certificate's DER bytes, or why there is none.
    const std::string& certificateDer() const { return certDer_; }
    const std::string& error() const { return error_; }

private:
    int AddPortToServer(const std::string& address, grpc_server* server) override {
        auto cert = certificate_.get();
        if (!cert) {
            error_ = cert.error();
            return 0;
        }
        grpc_ssl_pem_key_cert_pair pair{cert->keyPem.c_str(), cert->certPem.c_str()};
        // The client certificate is the only one a client may present.
        credentials_ = grpc_ssl_server_credentials_create_ex(
            clientCertPem_.c_str(), &pair, 1, GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY, nullptr);
        if (!credentials_) {
            error_ = "creating the TLS server credentials failed";
            return 0;
        }
        certDer_ = std::move(cert->certDer);
        return grpc_server_add_http2_port(server, address.c_str(), credentials_);
    }

    std::future<std::expected<Certificate, std::string>> certificate_;
    std::string clientCertPem_;
    grpc_server_credentials* credentials_ = nullptr;
    std::string certDer_;
    std::string error_;
};

// ---- the private socket directory ----

class SocketDir {
public:
    ~SocketDir() { remove(); }
    std::expected<void, std::string> create(std::string base) {
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::string templ = base + "/plugin-XXXXXX";
        if (!mkdtemp(templ.data()))
            return std::unexpected("creating a socket directory in " + base + ": " + strerror(errno));
        dir_ = templ;
        path_ = templ;
        socket_ = dir_ + "/plugin.sock";
        return {};
    }
    void remove() {
        if (dir_.empty()) return;
        unlink(socket_.c_str());
        rmdir(dir_.c_str());
        dir_.clear();
    }
    const std::string& socket() const { return socket_; }
    const std::string& directory() const { return path_; }

private:
    std::string path_;  // kept after remove()
    std::string dir_;
    std::string socket_;
};

inline size_t socketPathLength(const std::string& base) {
    size_t n = base.size();
    while (n > 1 && base[n - 1] == '/') --n;
    return n + std::strlen("/plugin-XXXXXX/plugin.sock");
}

// Holds the gRPC library for a session. The last session to end shuts gRPC
// down and waits for its threads: a process that returned from main while
// they still ran would free OpenSSL's per-thread state twice (the exit
// handlers, then the ending thread) and leak the rest.
class GrpcLibrary {
public:
    GrpcLibrary() { grpc_init(); }
    ~GrpcLibrary() { grpc_shutdown_blocking(); }
    GrpcLibrary(const GrpcLibrary&) = delete;
    GrpcLibrary& operator=(const GrpcLibrary&) = delete;
};

}  // namespace terraform::serve
