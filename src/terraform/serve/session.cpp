#include "terraform/serve/session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>

#include "grpc_broker.grpc.pb.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "terraform/log.h"
#include "terraform/serve/certificate.h"
#include "terraform/serve/provider_service.h"

namespace terraform::serve {

namespace {

constexpr int kMessageLimit = 256 * 1024 * 1024;
// Terraform runs up to 10 calls at once by default (more with -parallelism);
// threads are only created when calls need them, this is the ceiling.
constexpr int kMaxThreads = 128;
// Grace period for calls and connections still open when the server stops.
// Terraform has nothing running at Shutdown and closes its connection right
// after the answer, so this is normally not waited for; a client that keeps
// its connection open is cut off after it.
constexpr auto kStopGrace = std::chrono::milliseconds(10);

// ---- long-lived streams that never carry data ----

// A stream that stays open until the client leaves or the session stops.
class IdleStream {
public:
    virtual ~IdleStream() = default;
    virtual void finishNow(const ::grpc::Status& status) = 0;
    bool finished = false;  // guarded by IdleStreams::mu
};

// Every stream is finished exactly once: by the client going away, or by
// closeAll() when the session stops.
class IdleStreams {
public:
    void add(IdleStream* s) {
        {
            std::lock_guard lock(mu);
            if (!closing) {
                live.insert(s);
                return;
            }
            s->finished = true;
        }
        s->finishNow(::grpc::Status::OK);
    }
    void finish(IdleStream* s, const ::grpc::Status& status) {
        {
            std::lock_guard lock(mu);
            if (s->finished) return;
            s->finished = true;
            live.erase(s);
        }
        s->finishNow(status);
    }
    void closeAll() {
        std::vector<IdleStream*> all;
        {
            std::lock_guard lock(mu);
            closing = true;
            for (auto* s : live) s->finished = true;
            all.assign(live.begin(), live.end());
            live.clear();
        }
        for (auto* s : all) s->finishNow(::grpc::Status::OK);
    }

    std::mutex mu;

private:
    bool closing = false;
    std::set<IdleStream*> live;
};

// plugin.GRPCStdio/StreamStdio: open, never written to (logs go to stderr).
class StdioStream final : public ::grpc::ServerWriteReactor<::plugin::StdioData>, public IdleStream {
public:
    explicit StdioStream(IdleStreams& streams) : streams_(streams) { streams_.add(this); }
    void OnCancel() override { streams_.finish(this, ::grpc::Status::CANCELLED); }
    void OnDone() override { delete this; }
    void finishNow(const ::grpc::Status& status) override { Finish(status); }

private:
    IdleStreams& streams_;
};

// plugin.GRPCBroker/StartStream: reads and drops whatever arrives.
class BrokerStream final : public ::grpc::ServerBidiReactor<::plugin::ConnInfo, ::plugin::ConnInfo>,
                           public IdleStream {
public:
    BrokerStream(IdleStreams& streams, ::grpc::CallbackServerContext* ctx) : streams_(streams), ctx_(ctx) {
        StartRead(&incoming_);
        streams_.add(this);
    }
    void OnReadDone(bool ok) override {
        if (ok) StartRead(&incoming_);
        else streams_.finish(this, ::grpc::Status::OK);
    }
    void OnCancel() override { streams_.finish(this, ::grpc::Status::CANCELLED); }
    void OnDone() override { delete this; }
    void finishNow(const ::grpc::Status& status) override {
        // A read is always pending; cancelling completes it.
        ctx_->TryCancel();
        Finish(status);
    }

private:
    IdleStreams& streams_;
    ::grpc::CallbackServerContext* ctx_;
    ::plugin::ConnInfo incoming_;
};

class StdioService final : public ::plugin::GRPCStdio::CallbackService {
public:
    explicit StdioService(IdleStreams& streams) : streams_(streams) {}
    ::grpc::ServerWriteReactor<::plugin::StdioData>* StreamStdio(::grpc::CallbackServerContext*,
                                                                  const ::google::protobuf::Empty*) override {
        return new StdioStream(streams_);
    }

private:
    IdleStreams& streams_;
};

class BrokerService final : public ::plugin::GRPCBroker::CallbackService {
public:
    explicit BrokerService(IdleStreams& streams) : streams_(streams) {}
    ::grpc::ServerBidiReactor<::plugin::ConnInfo, ::plugin::ConnInfo>* StartStream(
        ::grpc::CallbackServerContext* ctx) override {
        return new BrokerStream(streams_, ctx);
    }

private:
    IdleStreams& streams_;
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

// plugin.GRPCController/Shutdown: the stop is requested once the answer has
// gone out, so the server can then be stopped without waiting for the client
// to close its connection.
class ShutdownCall final : public ::grpc::ServerUnaryReactor {
public:
    explicit ShutdownCall(const StopEvent& stop) : stop_(stop) { Finish(::grpc::Status::OK); }
    void OnDone() override {
        stop_.notify();
        delete this;
    }

private:
    const StopEvent& stop_;
};

class ControllerService final : public ::plugin::GRPCController::CallbackService {
public:
    explicit ControllerService(const StopEvent& stop) : stop_(stop) {}
    ::grpc::ServerUnaryReactor* Shutdown(::grpc::CallbackServerContext*, const ::plugin::Empty*,
                                         ::plugin::Empty*) override {
        return new ShutdownCall(stop_);
    }

private:
    const StopEvent& stop_;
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

}  // namespace

struct Session::Impl {
    std::shared_ptr<protocol::ProviderServer> provider;
    StopEvent stopEvent;
    SocketDir socketDir;
    IdleStreams streams;
    std::string certDer;
    std::unique_ptr<ProviderService> providerService;
    std::unique_ptr<ControllerService> controller;
    std::unique_ptr<StdioService> stdio;
    std::unique_ptr<BrokerService> broker;
    std::unique_ptr<::grpc::Server> server;
    std::mutex stopMu;
    bool stopped = false;
};

std::expected<std::unique_ptr<Session>, std::string> Session::start(std::shared_ptr<protocol::ProviderServer> server,
                                                                    const SessionOptions& options) {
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

    std::shared_ptr<::grpc::ServerCredentials> credentials;
    if (!options.clientCertPem.empty()) {
        auto cert = generateCertificate();
        if (!cert) return std::unexpected(cert.error());
        ::grpc::SslServerCredentialsOptions ssl(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
        ssl.pem_root_certs = options.clientCertPem;  // the only certificate a client may present
        ssl.pem_key_cert_pairs.push_back({cert->keyPem, cert->certPem});
        credentials = ::grpc::SslServerCredentials(ssl);
        impl->certDer = std::move(cert->certDer);
    } else {
        credentials = ::grpc::InsecureServerCredentials();
    }

    impl->providerService = std::make_unique<ProviderService>(impl->provider);
    impl->controller = std::make_unique<ControllerService>(impl->stopEvent);
    impl->stdio = std::make_unique<StdioService>(impl->streams);
    impl->broker = std::make_unique<BrokerService>(impl->streams);

    ::grpc::EnableDefaultHealthCheckService(true);
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + impl->socketDir.socket(), credentials);
    builder.SetMaxReceiveMessageSize(kMessageLimit);
    builder.SetMaxSendMessageSize(kMessageLimit);
    builder.SetSyncServerOption(::grpc::ServerBuilder::SyncServerOption::NUM_CQS, 1);
    builder.SetSyncServerOption(::grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, 1);
    builder.SetSyncServerOption(::grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, 2);
    ::grpc::ResourceQuota quota("gitcairn-plugin");
    quota.SetMaxThreads(kMaxThreads);
    builder.SetResourceQuota(quota);
    builder.RegisterService(impl->providerService.get());
    builder.RegisterService(impl->controller.get());
    builder.RegisterService(impl->stdio.get());
    builder.RegisterService(impl->broker.get());

    impl->server = builder.BuildAndStart();
    if (!impl->server) return std::unexpected("could not listen on the unix socket " + impl->socketDir.socket());
    if (auto* health = impl->server->GetHealthCheckService()) health->SetServingStatus("plugin", true);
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
    if (auto* health = impl_->server->GetHealthCheckService()) health->SetServingStatus("plugin", false);
    impl_->streams.closeAll();
    impl_->server->Shutdown(std::chrono::system_clock::now() + kStopGrace);
    impl_->server->Wait();
    impl_->socketDir.remove();
}

}  // namespace terraform::serve
