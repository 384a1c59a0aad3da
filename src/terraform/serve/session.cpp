#include "terraform/serve/session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <absl/synchronization/mutex.h>
#include <grpc/grpc_security.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>

#include "grpc_broker.grpc.pb.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "terraform/log.h"
#include "terraform/serve/certificate.h"
#include "terraform/serve/provider_service.h"

namespace terraform::serve {

namespace {

constexpr int kMessageLimit = 256 * 1024 * 1024;
// Threads are only created when calls need them; this is the ceiling.
constexpr int kMaxThreads = 128;
// Handler threads that are idle after a call stay for the next one, up to this
// many: Terraform runs up to 10 calls at once by default (more with
// -parallelism), and ending a thread after each call and starting another for
// the next costs more than the call itself.
constexpr int kMaxIdleThreads = 32;
// Grace period for calls and connections still open when the server stops.
// Terraform has nothing running at Shutdown and closes its connection right
// after the answer, so this is normally not waited for; a client that keeps
// its connection open is cut off after it.
constexpr auto kStopGrace = std::chrono::milliseconds(10);
// How often a call that waits for the session to stop also looks whether its
// client has gone away.
constexpr auto kCancelPoll = std::chrono::milliseconds(200);

// Every service is served by synchronous handlers on the server's own thread
// pool: no callback service, so gRPC starts no callback completion-queue
// threads next to it.

// ---- long-lived calls that never carry data ----

// The stdio and broker streams stay open until the client leaves or the
// session stops; each holds its handler thread meanwhile.
class LongCalls {
public:
    // Registers a call; false when the session is already stopping. A call
    // registered as cancellable is cancelled at the stop (it waits in a read
    // that only a cancel ends); the others are woken.
    bool enter(::grpc::ServerContext* ctx, bool cancellable) {
        std::lock_guard lock(mu_);
        if (closing_) return false;
        if (cancellable) cancellable_.insert(ctx);
        return true;
    }
    void leave(::grpc::ServerContext* ctx) {
        std::lock_guard lock(mu_);
        cancellable_.erase(ctx);
    }
    // Blocks until the session stops (true) or the client cancels (false).
    bool waitForStop(::grpc::ServerContext* ctx) {
        std::unique_lock lock(mu_);
        while (!closing_) {
            if (ctx->IsCancelled()) return false;
            cv_.wait_for(lock, kCancelPoll);
        }
        return true;
    }
    void closeAll() {
        std::lock_guard lock(mu_);
        closing_ = true;
        for (auto* ctx : cancellable_) ctx->TryCancel();
        cancellable_.clear();
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool closing_ = false;
    std::set<::grpc::ServerContext*> cancellable_;
};

// plugin.GRPCStdio/StreamStdio: open, never written to (logs go to stderr).
class StdioService final : public ::plugin::GRPCStdio::Service {
public:
    explicit StdioService(LongCalls& calls) : calls_(calls) {}
    ::grpc::Status StreamStdio(::grpc::ServerContext* ctx, const ::google::protobuf::Empty*,
                               ::grpc::ServerWriter<::plugin::StdioData>*) override {
        if (!calls_.enter(ctx, false)) return ::grpc::Status::OK;
        bool stopped = calls_.waitForStop(ctx);
        calls_.leave(ctx);
        return stopped ? ::grpc::Status::OK : ::grpc::Status::CANCELLED;
    }

private:
    LongCalls& calls_;
};

// plugin.GRPCBroker/StartStream: reads and drops whatever arrives.
class BrokerService final : public ::plugin::GRPCBroker::Service {
public:
    explicit BrokerService(LongCalls& calls) : calls_(calls) {}
    ::grpc::Status StartStream(::grpc::ServerContext* ctx,
                               ::grpc::ServerReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>* stream) override {
        if (!calls_.enter(ctx, true)) return ::grpc::Status::OK;
        ::plugin::ConnInfo incoming;
        while (stream->Read(&incoming)) {
        }
        calls_.leave(ctx);
        return ::grpc::Status::OK;
    }

private:
    LongCalls& calls_;
};

// ---- grpc.health.v1.Health ----

// Serving status per service name; "" (the server as a whole) is SERVING from
// the start. After shutdown() every service reports NOT_SERVING and watches end.
class HealthService final : public ::grpc::health::v1::Health::Service {
public:
    using Response = ::grpc::health::v1::HealthCheckResponse;

    HealthService() { statuses_[""] = Response::SERVING; }

    void set(const std::string& service, bool serving) {
        std::lock_guard lock(mu_);
        if (shutdown_) return;
        statuses_[service] = serving ? Response::SERVING : Response::NOT_SERVING;
        cv_.notify_all();
    }
    void shutdown() {
        std::lock_guard lock(mu_);
        shutdown_ = true;
        for (auto& [name, status] : statuses_) status = Response::NOT_SERVING;
        cv_.notify_all();
    }

    ::grpc::Status Check(::grpc::ServerContext*, const ::grpc::health::v1::HealthCheckRequest* request,
                         Response* response) override {
        std::lock_guard lock(mu_);
        auto it = statuses_.find(request->service());
        if (it == statuses_.end()) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, "service name unknown");
        response->set_status(it->second);
        return ::grpc::Status::OK;
    }

    // Sends the status now and after every change, until the client leaves or
    // the service shuts down.
    ::grpc::Status Watch(::grpc::ServerContext* ctx, const ::grpc::health::v1::HealthCheckRequest* request,
                         ::grpc::ServerWriter<Response>* writer) override {
        std::unique_lock lock(mu_);
        std::optional<Response::ServingStatus> sent;
        while (true) {
            auto it = statuses_.find(request->service());
            auto now = it == statuses_.end() ? Response::SERVICE_UNKNOWN : it->second;
            if (now != sent) {
                sent = now;
                Response response;
                response.set_status(now);
                lock.unlock();
                bool written = writer->Write(response);
                lock.lock();
                if (!written) return ::grpc::Status::CANCELLED;
                continue;
            }
            if (shutdown_) return ::grpc::Status::OK;
            if (ctx->IsCancelled()) return ::grpc::Status::CANCELLED;
            cv_.wait_for(lock, kCancelPoll);
        }
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool shutdown_ = false;
    std::map<std::string, Response::ServingStatus> statuses_;
};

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

// plugin.GRPCController/Shutdown: requests the stop and answers. The serving
// thread then stops the server, which lets this call finish first; the
// server does not wait for the client to close its connection.
class ControllerService final : public ::plugin::GRPCController::Service {
public:
    explicit ControllerService(const StopEvent& stop) : stop_(stop) {}
    ::grpc::Status Shutdown(::grpc::ServerContext*, const ::plugin::Empty*, ::plugin::Empty*) override {
        stop_.notify();
        return ::grpc::Status::OK;
    }

private:
    const StopEvent& stop_;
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

private:
    std::string dir_;
    std::string socket_;
};

size_t socketPathLength(const std::string& base) {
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

}  // namespace

struct Session::Impl {
    GrpcLibrary grpc;  // first: ends after everything below
    std::shared_ptr<protocol::ProviderServer> provider;
    StopEvent stopEvent;
    SocketDir socketDir;
    LongCalls longCalls;
    std::string certDer;
    std::unique_ptr<ProviderService> providerService;
    std::unique_ptr<ControllerService> controller;
    std::unique_ptr<StdioService> stdio;
    std::unique_ptr<BrokerService> broker;
    std::unique_ptr<HealthService> health;
    std::unique_ptr<::grpc::Server> server;
    std::mutex stopMu;
    bool stopped = false;
};

std::expected<std::unique_ptr<Session>, std::string> Session::start(std::shared_ptr<protocol::ProviderServer> server,
                                                                    const SessionOptions& options) {
    // Generating the certificate takes a few milliseconds, most of them
    // OpenSSL's one-time start-up; a second thread does it while this one
    // starts gRPC and builds the server (see PendingTlsCredentials). Without
    // a thread to spare it is generated when the port opens.
    std::future<std::expected<Certificate, std::string>> certificate;
    if (!options.clientCertPem.empty())
        certificate = std::async(std::launch::async | std::launch::deferred, generateCertificate);

    auto impl = std::make_unique<Impl>();
    impl->provider = std::move(server);
    if (auto ok = impl->stopEvent.open(); !ok) return std::unexpected(ok.error());

    std::string base = options.socketDir.empty() ? "/tmp" : options.socketDir;
    if (socketPathLength(base) > kMaxSocketPath) {
        if (options.fallbackSocketDir.empty())
            return std::unexpected("the socket directory " + base + " is too long for a unix socket path (limit " +
                                   std::to_string(kMaxSocketPath) + " bytes)");
        base = options.fallbackSocketDir;
    }
    if (auto ok = impl->socketDir.create(base); !ok) return std::unexpected(ok.error());

    // Debian's abseil checks every mutex acquisition for lock-order cycles;
    // gRPC takes many locks per call.
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);

    impl->providerService = std::make_unique<ProviderService>(impl->provider);
    impl->controller = std::make_unique<ControllerService>(impl->stopEvent);
    impl->stdio = std::make_unique<StdioService>(impl->longCalls);
    impl->broker = std::make_unique<BrokerService>(impl->longCalls);
    impl->health = std::make_unique<HealthService>();
    impl->health->set("plugin", true);

    ::grpc::ResourceQuota quota("gitcairn-plugin");  // starts gRPC
    quota.SetMaxThreads(kMaxThreads);
    ::grpc::ServerBuilder builder;
    builder.SetResourceQuota(quota);
    builder.SetMaxReceiveMessageSize(kMessageLimit);
    builder.SetMaxSendMessageSize(kMessageLimit);
    builder.SetSyncServerOption(::grpc::ServerBuilder::SyncServerOption::NUM_CQS, 1);
    builder.SetSyncServerOption(::grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, 1);
    builder.SetSyncServerOption(::grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, kMaxIdleThreads);
    builder.RegisterService(impl->providerService.get());
    builder.RegisterService(impl->controller.get());
    builder.RegisterService(impl->stdio.get());
    builder.RegisterService(impl->broker.get());
    builder.RegisterService(impl->health.get());

    std::shared_ptr<PendingTlsCredentials> tls;
    if (certificate.valid()) {
        tls = std::make_shared<PendingTlsCredentials>(std::move(certificate), options.clientCertPem);
        builder.AddListeningPort("unix:" + impl->socketDir.socket(), tls);
    } else {
        builder.AddListeningPort("unix:" + impl->socketDir.socket(), ::grpc::InsecureServerCredentials());
    }

    impl->server = builder.BuildAndStart();
    if (tls && !tls->error().empty()) return std::unexpected(tls->error());
    if (!impl->server) return std::unexpected("could not listen on the unix socket " + impl->socketDir.socket());
    if (tls) impl->certDer = tls->certificateDer();
    log::debug("plugin serving on unix socket " + impl->socketDir.socket() +
               (impl->certDer.empty() ? " (plain text)" : " (mutual TLS)"));
    return std::unique_ptr<Session>(new Session(std::move(impl)));
}

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Session::~Session() { stop(); }

const std::string& Session::socketPath() const { return impl_->socketDir.socket(); }
const std::string& Session::certificateDer() const { return impl_->certDer; }
void Session::waitForStopRequest() { impl_->stopEvent.wait(); }
void Session::requestStop() { impl_->stopEvent.notify(); }
int Session::stopFd() const { return impl_->stopEvent.writeFd(); }

void Session::stop() {
    std::lock_guard lock(impl_->stopMu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->health->shutdown();
    impl_->longCalls.closeAll();
    impl_->server->Shutdown(std::chrono::system_clock::now() + kStopGrace);
    impl_->server->Wait();
    impl_->socketDir.remove();
}

}  // namespace terraform::serve
