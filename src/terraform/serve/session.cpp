#include "terraform/serve/session.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <absl/synchronization/mutex.h>
#include <grpcpp/grpcpp.h>

#include "grpc_controller.grpc.pb.h"
#include "terraform/log.h"
#include "terraform/serve/calls.h"
#include "terraform/serve/provider_service.h"
#include "terraform/serve/rpcs.h"
#include "terraform/serve/side_services.h"
#include "terraform/serve/socket_and_tls.h"

namespace terraform::serve {

namespace {

constexpr int kMessageLimit = 256 * 1024 * 1024;
// How long a stop waits for the answer to the controller's Shutdown to go
// out, and then for the open streams to end. Terraform has nothing else
// running at Shutdown and closes its connection right after the answer: the
// server then stops at once, cutting off whatever is still open (waiting for
// the client to close its connection would cost a whole grace period at
// every exit).
constexpr auto kStopGrace = std::chrono::milliseconds(10);

}  // namespace

struct Session::Impl {
    GrpcLibrary grpc;  // first: ends after everything below
    std::shared_ptr<protocol::ProviderServer> provider;
    StopEvent stopEvent;
    SocketDir socketDir;
    std::string certDer;
    std::unique_ptr<ProviderService> providerService;
    HealthStatuses health;
    // The services as gRPC sees them; every method is answered from the queue.
    ::tfplugin6::Provider::AsyncService providerAsync;
    ::plugin::GRPCController::AsyncService controllerAsync;
    ::plugin::GRPCStdio::AsyncService stdioAsync;
    ::plugin::GRPCBroker::AsyncService brokerAsync;
    ::grpc::health::v1::Health::AsyncService healthAsync;
    // Declared before the server: it outlives it.
    CallQueue queue;
    OpenStreams streams;
    std::vector<std::unique_ptr<UnaryRoute>> routes;
    std::unique_ptr<::grpc::Server> server;
    std::mutex stopMu;
    bool stopped = false;
    // The controller's Shutdown: asked for, and its answer sent.
    mutable std::mutex shutdownMu;
    std::condition_variable shutdownCv;
    bool shutdownAsked = false;
    bool shutdownAnswered = false;
    bool streamsEnded = false;

    template <class Service, class Req, class Resp>
    void route(Service& service, typename Unary<Service, Req, Resp>::RequestFn request,
               typename Unary<Service, Req, Resp>::Handler handler, bool mayWait = false,
               std::function<void()> answered = {}) {
        routes.push_back(std::make_unique<Unary<Service, Req, Resp>>(queue, service, request, std::move(handler),
                                                                     mayWait, std::move(answered)));
    }
    void addRoutes();
    void armAll() {
        for (auto& r : routes) r->arm();
        StdioCall::arm(stdioAsync, queue.cq(), streams);
        BrokerCall::arm(brokerAsync, queue.cq(), streams);
        WatchCall::arm(healthAsync, queue.cq(), streams, health);
    }
};

void Session::Impl::addRoutes() {
    using Provider = ::tfplugin6::Provider::AsyncService;
    ProviderService& p = *providerService;
    // The provider calls that run resource callbacks wait on the server's
    // REST API: they are answered on workers. Every other call is answered
    // from the request alone, on the polling thread.
#define GITCAIRN_ROUTE(Name, Message, method, mayWait)                                                        \
    route<Provider, ::tfplugin6::Message::Request, ::tfplugin6::Message::Response>(                            \
        providerAsync, &Provider::Request##Name,                                                               \
        [&p](::grpc::ServerContext* ctx, const ::tfplugin6::Message::Request* req,                              \
             ::tfplugin6::Message::Response* resp) { return p.Name(ctx, req, resp); },                          \
        mayWait);
    GITCAIRN_PROVIDER_RPCS(GITCAIRN_ROUTE)
#undef GITCAIRN_ROUTE

    // plugin.GRPCController/Shutdown: requests the stop and answers. The
    // serving thread then stops the server once the answer went out; the
    // server does not wait for the client to close its connection.
    using Controller = ::plugin::GRPCController::AsyncService;
    route<Controller, ::plugin::Empty, ::plugin::Empty>(
        controllerAsync, &Controller::RequestShutdown,
        [this](::grpc::ServerContext*, const ::plugin::Empty*, ::plugin::Empty*) {
            {
                std::lock_guard lock(shutdownMu);
                shutdownAsked = true;
            }
            stopEvent.notify();
            return ::grpc::Status::OK;
        },
        false,
        [this] {
            std::lock_guard lock(shutdownMu);
            shutdownAnswered = true;
            shutdownCv.notify_all();
        });

    using Health = ::grpc::health::v1::Health::AsyncService;
    route<Health, ::grpc::health::v1::HealthCheckRequest, ::grpc::health::v1::HealthCheckResponse>(
        healthAsync, &Health::RequestCheck,
        [this](::grpc::ServerContext*, const ::grpc::health::v1::HealthCheckRequest* request,
               ::grpc::health::v1::HealthCheckResponse* response) {
            auto status = health.get(request->service());
            if (!status) return ::grpc::Status(::grpc::StatusCode::NOT_FOUND, "service name unknown");
            response->set_status(*status);
            return ::grpc::Status::OK;
        });
}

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
    impl->health.set("plugin", true);
    impl->addRoutes();

    ::grpc::ServerBuilder builder;
    builder.SetMaxReceiveMessageSize(kMessageLimit);
    builder.SetMaxSendMessageSize(kMessageLimit);
    builder.RegisterService(&impl->providerAsync);
    builder.RegisterService(&impl->controllerAsync);
    builder.RegisterService(&impl->stdioAsync);
    builder.RegisterService(&impl->brokerAsync);
    builder.RegisterService(&impl->healthAsync);
    impl->queue.attach(builder.AddCompletionQueue());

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
    impl->armAll();
    impl->queue.start();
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
bool Session::shutdownRequested() const {
    std::lock_guard lock(impl_->shutdownMu);
    return impl_->shutdownAsked;
}
const std::string& Session::socketDirectory() const { return impl_->socketDir.directory(); }
void Session::requestStop() { impl_->stopEvent.notify(); }
int Session::stopFd() const { return impl_->stopEvent.writeFd(); }

void Session::stop() {
    std::lock_guard lock(impl_->stopMu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    Impl& s = *impl_;
    {
        std::unique_lock wait(s.shutdownMu);
        if (s.shutdownAsked) s.shutdownCv.wait_for(wait, kStopGrace, [&] { return s.shutdownAnswered; });
    }
    // The stdio and broker streams and the health watches end (a watch
    // sends NOT_SERVING first).
    s.queue.runOnQueue([&s] {
        s.health.shutdown();
        s.streams.closeAll([&s] {
            std::lock_guard lock(s.shutdownMu);
            s.streamsEnded = true;
            s.shutdownCv.notify_all();
        });
    });
    {
        std::unique_lock wait(s.shutdownMu);
        s.shutdownCv.wait_for(wait, kStopGrace, [&] { return s.streamsEnded; });
    }
    s.server->Shutdown(std::chrono::system_clock::now());
    impl_->server->Wait();
    impl_->queue.stop();
    impl_->socketDir.remove();
}

}  // namespace terraform::serve
