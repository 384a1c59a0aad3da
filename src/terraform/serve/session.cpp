#include "terraform/serve/session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <absl/synchronization/mutex.h>
#include <grpc/grpc_security.h>
#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>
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
// Worker threads are only created when calls need them; this is the ceiling.
// They stay for the next call once created: Terraform runs up to 10 calls at
// once by default (more with -parallelism).
constexpr int kMaxWorkers = 128;
// How long a stop waits for the answer to the controller's Shutdown to go
// out, and then for the open streams to end. Terraform has nothing else
// running at Shutdown and closes its connection right after the answer: the
// server then stops at once, cutting off whatever is still open (waiting for
// the client to close its connection would cost a whole grace period at
// every exit).
constexpr auto kStopGrace = std::chrono::milliseconds(10);

// How calls are served. Every service is asynchronous on one completion
// queue, and one thread polls it: that thread reads the connection, takes
// each call off the queue and answers it itself, so a call costs no hand-over
// between threads, and no other thread of gRPC's competes for the
// connection. Only the provider calls that run resource callbacks (which
// wait on the server's REST API) are handed to worker threads, so that they
// run side by side and never hold up the other calls.

// One awaited event on the completion queue.
struct Step {
    virtual ~Step() = default;
    virtual void done(bool ok) = 0;
};

// A step that calls a member function of its owner.
template <class Owner>
class Hook final : public Step {
public:
    Hook(Owner* owner, void (Owner::*fn)(bool)) : owner_(owner), fn_(fn) {}
    void done(bool ok) override { (owner_->*fn_)(ok); }

private:
    Owner* owner_;
    void (Owner::*fn_)(bool);
};

// Threads for the calls that may wait.
class Workers {
public:
    ~Workers() { stop(); }
    // Every task gets a worker of its own: an idle one that has not been
    // woken for another task yet, or a new one (up to the ceiling; beyond it
    // the task waits for the next free worker).
    void run(std::function<void()> task) {
        std::lock_guard lock(mu_);
        tasks_.push_back(std::move(task));
        if (tasks_.size() > static_cast<size_t>(idle_) && threads_.size() < kMaxWorkers) {
            threads_.emplace_back([this] { work(); });
        } else {
            cv_.notify_one();
        }
    }
    // Runs what is queued, then joins every worker.
    void stop() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
            cv_.notify_all();
        }
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void work() {
        std::unique_lock lock(mu_);
        while (true) {
            while (tasks_.empty() && !stopping_) {
                ++idle_;
                cv_.wait(lock);
                --idle_;
            }
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    int idle_ = 0;  // waiting, and not woken yet
    bool stopping_ = false;
};

// The completion queue and the thread that polls it.
class CallQueue {
public:
    void attach(std::unique_ptr<::grpc::ServerCompletionQueue> cq) { cq_ = std::move(cq); }
    ::grpc::ServerCompletionQueue* cq() const { return cq_.get(); }
    Workers& workers() { return workers_; }

    void start() {
        thread_ = std::thread([this] {
            void* tag;
            bool ok;
            while (cq_->Next(&tag, &ok)) {
                // Pairs with the release in runOnQueue: a step made on another
                // thread comes here through gRPC's core, which race detectors
                // do not see into; this makes the hand-over visible to them.
                (void)handOvers_.load(std::memory_order_acquire);
                static_cast<Step*>(tag)->done(ok);
            }
        });
    }
    // Runs `fn` on the polling thread and waits for it (stream state is only
    // ever touched there).
    void runOnQueue(std::function<void()> fn) {
        if (!thread_.joinable()) {
            fn();
            return;
        }
        auto* step = new Posted(std::move(fn));
        auto ran = step->ran.get_future();
        handOvers_.fetch_add(1, std::memory_order_release);
        step->alarm.Set(cq_.get(), std::chrono::system_clock::now(), step);
        ran.wait();
    }
    // After the server's shutdown: lets the workers finish, then drains the
    // queue and ends the polling thread.
    void stop() {
        workers_.stop();
        if (!cq_) return;
        cq_->Shutdown();
        if (thread_.joinable()) {
            thread_.join();
        } else {
            void* tag;
            bool ok;
            while (cq_->Next(&tag, &ok)) static_cast<Step*>(tag)->done(ok);
        }
    }

private:
    struct Posted final : Step {
        explicit Posted(std::function<void()> f) : fn(std::move(f)) {}
        void done(bool) override {
            fn();
            ran.set_value();
            delete this;
        }
        std::function<void()> fn;
        std::promise<void> ran;
        ::grpc::Alarm alarm;
    };

    std::unique_ptr<::grpc::ServerCompletionQueue> cq_;
    Workers workers_;
    std::thread thread_;
    std::atomic<uint64_t> handOvers_{0};  // steps runOnQueue handed to the polling thread
};

// ---- unary calls ----

struct UnaryRoute {
    virtual ~UnaryRoute() = default;
    virtual void arm() = 0;
};

// One unary method of a service: keeps one request armed, answers each call
// on the polling thread or, if it may wait, on a worker.
template <class Service, class Req, class Resp>
class Unary final : public UnaryRoute {
public:
    using RequestFn = void (Service::*)(::grpc::ServerContext*, Req*, ::grpc::ServerAsyncResponseWriter<Resp>*,
                                        ::grpc::CompletionQueue*, ::grpc::ServerCompletionQueue*, void*);
    using Handler = std::function<::grpc::Status(::grpc::ServerContext*, const Req*, Resp*)>;

    Unary(CallQueue& queue, Service& service, RequestFn request, Handler handler, bool mayWait,
          std::function<void()> answered = {})
        : queue_(queue), service_(service), request_(request), handler_(std::move(handler)), mayWait_(mayWait),
          answered_(std::move(answered)) {}

    void arm() override {
        auto* call = new Call(*this);
        (service_.*request_)(&call->ctx, &call->req, &call->writer, queue_.cq(), queue_.cq(), call);
    }

private:
    struct Call final : Step {
        explicit Call(Unary& route) : route(route), writer(&ctx) {}
        void done(bool ok) override {
            bool wasAnswered;
            {
                // A worker may still be inside Finish when its answer's
                // completion arrives here: this waits for it to leave.
                std::lock_guard lock(mu);
                wasAnswered = answered;
            }
            if (!ok || wasAnswered) {  // not started (server stopping), or answered
                if (wasAnswered && route.answered_) route.answered_();
                delete this;
                return;
            }
            route.arm();
            if (route.mayWait_) {
                route.queue_.workers().run([this] { answer(); });
            } else {
                answer();
            }
        }
        void answer() {
            Resp resp;
            ::grpc::Status status = route.handler_(&ctx, &req, &resp);
            std::lock_guard lock(mu);
            answered = true;
            writer.Finish(resp, status, this);
        }

        Unary& route;
        ::grpc::ServerContext ctx;
        Req req;
        ::grpc::ServerAsyncResponseWriter<Resp> writer;
        std::mutex mu;  // answered, and the writer while Finish runs
        bool answered = false;
    };

    CallQueue& queue_;
    Service& service_;
    RequestFn request_;
    Handler handler_;
    bool mayWait_;
    std::function<void()> answered_;  // after an answer went out
};

// ---- long-lived streams that never carry data ----

// The open stdio and broker streams and health watches, closed when the
// session stops. Touched on the polling thread only.
struct OpenStream {
    virtual ~OpenStream() = default;
    virtual void close() = 0;
};

class OpenStreams {
public:
    // False when the session is already stopping.
    bool add(OpenStream* s) {
        if (closing_) return false;
        open_.insert(s);
        return true;
    }
    void remove(OpenStream* s) {
        open_.erase(s);
        if (closing_ && open_.empty()) drained_();
    }
    // Closes every open stream; `drained` runs once none is left.
    void closeAll(std::function<void()> drained) {
        closing_ = true;
        drained_ = std::move(drained);
        if (open_.empty()) drained_();
        auto open = open_;
        for (auto* s : open) s->close();
    }
    bool closing() const { return closing_; }

private:
    bool closing_ = false;
    std::set<OpenStream*> open_;
    std::function<void()> drained_;
};

// Counts the events a stream call awaits; the call is deleted when none is
// left and it can start no more.
class StreamCall : public OpenStream {
protected:
    StreamCall(OpenStreams& streams) : streams_(streams) {}
    // After the request arrived: registers the stream (or closes it at once
    // when the session is stopping).
    void opened() {
        ++pending_;  // the done notification
        if (!streams_.add(this)) close();
    }
    void await() { ++pending_; }
    void settle() {
        if (--pending_ == 0) {
            streams_.remove(this);
            delete this;
        }
    }
    OpenStreams& streams_;

private:
    int pending_ = 0;
};

// plugin.GRPCStdio/StreamStdio: open, never written to (logs go to stderr).
class StdioCall final : public StreamCall {
public:
    static void arm(plugin::GRPCStdio::AsyncService& service, ::grpc::ServerCompletionQueue* cq, OpenStreams& streams) {
        auto* call = new StdioCall(service, cq, streams);
        call->ctx_.AsyncNotifyWhenDone(&call->gone_);
        service.RequestStreamStdio(&call->ctx_, &call->req_, &call->writer_, cq, cq, &call->requested_);
    }
    void close() override {
        if (finishing_ || ended_) return;
        finishing_ = true;
        await();
        writer_.Finish(::grpc::Status::OK, &finished_);
    }

private:
    StdioCall(plugin::GRPCStdio::AsyncService& service, ::grpc::ServerCompletionQueue* cq, OpenStreams& streams)
        : StreamCall(streams), service_(service), cq_(cq), writer_(&ctx_) {}
    void onRequested(bool ok) {
        if (!ok) {
            delete this;
            return;
        }
        arm(service_, cq_, streams_);
        opened();
    }
    void onGone(bool) {
        ended_ = true;
        settle();
    }
    void onFinished(bool) { settle(); }

    plugin::GRPCStdio::AsyncService& service_;
    ::grpc::ServerCompletionQueue* cq_;
    ::grpc::ServerContext ctx_;
    ::google::protobuf::Empty req_;
    ::grpc::ServerAsyncWriter<::plugin::StdioData> writer_;
    bool finishing_ = false;
    bool ended_ = false;
    Hook<StdioCall> requested_{this, &StdioCall::onRequested};
    Hook<StdioCall> gone_{this, &StdioCall::onGone};
    Hook<StdioCall> finished_{this, &StdioCall::onFinished};
};

// plugin.GRPCBroker/StartStream: reads and drops whatever arrives.
class BrokerCall final : public StreamCall {
public:
    static void arm(plugin::GRPCBroker::AsyncService& service, ::grpc::ServerCompletionQueue* cq, OpenStreams& streams) {
        auto* call = new BrokerCall(service, cq, streams);
        call->ctx_.AsyncNotifyWhenDone(&call->gone_);
        service.RequestStartStream(&call->ctx_, &call->stream_, cq, cq, &call->requested_);
    }
    // A read only a cancel ends: cancelled, the read fails and the stream finishes.
    void close() override { ctx_.TryCancel(); }

private:
    BrokerCall(plugin::GRPCBroker::AsyncService& service, ::grpc::ServerCompletionQueue* cq, OpenStreams& streams)
        : StreamCall(streams), service_(service), cq_(cq), stream_(&ctx_) {}
    void onRequested(bool ok) {
        if (!ok) {
            delete this;
            return;
        }
        arm(service_, cq_, streams_);
        opened();
        await();
        stream_.Read(&incoming_, &read_);
    }
    void onRead(bool ok) {
        if (ok) {
            stream_.Read(&incoming_, &read_);
            return;
        }
        stream_.Finish(::grpc::Status::OK, &finished_);
    }
    void onGone(bool) { settle(); }
    void onFinished(bool) { settle(); }

    plugin::GRPCBroker::AsyncService& service_;
    ::grpc::ServerCompletionQueue* cq_;
    ::grpc::ServerContext ctx_;
    ::grpc::ServerAsyncReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo> stream_;
    ::plugin::ConnInfo incoming_;
    Hook<BrokerCall> requested_{this, &BrokerCall::onRequested};
    Hook<BrokerCall> read_{this, &BrokerCall::onRead};
    Hook<BrokerCall> gone_{this, &BrokerCall::onGone};
    Hook<BrokerCall> finished_{this, &BrokerCall::onFinished};
};

// ---- grpc.health.v1.Health ----

// Serving status per service name; "" (the server as a whole) is SERVING from
// the start. After shutdown() every service reports NOT_SERVING.
class HealthStatuses {
public:
    using Response = ::grpc::health::v1::HealthCheckResponse;

    HealthStatuses() { statuses_[""] = Response::SERVING; }
    void set(const std::string& service, bool serving) {
        std::lock_guard lock(mu_);
        if (shutdown_) return;
        statuses_[service] = serving ? Response::SERVING : Response::NOT_SERVING;
    }
    void shutdown() {
        std::lock_guard lock(mu_);
        shutdown_ = true;
        for (auto& [name, status] : statuses_) status = Response::NOT_SERVING;
    }
    std::optional<Response::ServingStatus> get(const std::string& service) const {
        std::lock_guard lock(mu_);
        auto it = statuses_.find(service);
        if (it == statuses_.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex mu_;
    bool shutdown_ = false;
    std::map<std::string, Response::ServingStatus> statuses_;
};

// Health/Watch: sends the status now and after every change, until the
// client leaves or the session stops (it then sends NOT_SERVING and ends).
class WatchCall final : public StreamCall {
public:
    using Response = ::grpc::health::v1::HealthCheckResponse;
    static void arm(::grpc::health::v1::Health::AsyncService& service, ::grpc::ServerCompletionQueue* cq,
                    OpenStreams& streams, const HealthStatuses& statuses) {
        auto* call = new WatchCall(service, cq, streams, statuses);
        call->ctx_.AsyncNotifyWhenDone(&call->gone_);
        service.RequestWatch(&call->ctx_, &call->req_, &call->writer_, cq, cq, &call->requested_);
    }
    // The statuses changed (the session is stopping): send, then end.
    void close() override { next(); }

private:
    WatchCall(::grpc::health::v1::Health::AsyncService& service, ::grpc::ServerCompletionQueue* cq,
              OpenStreams& streams, const HealthStatuses& statuses)
        : StreamCall(streams), service_(service), cq_(cq), statuses_(statuses), writer_(&ctx_) {}
    void onRequested(bool ok) {
        if (!ok) {
            delete this;
            return;
        }
        arm(service_, cq_, streams_, statuses_);
        opened();
        if (!finishing_) next();
    }
    // Writes the current status if it differs from the one sent; finishes
    // once the session stops and the last status is out.
    void next() {
        if (writing_ || finishing_ || ended_) return;
        auto now = statuses_.get(req_.service()).value_or(Response::SERVICE_UNKNOWN);
        if (now != sent_) {
            sent_ = now;
            Response response;
            response.set_status(now);
            writing_ = true;
            await();
            writer_.Write(response, &written_);
            return;
        }
        if (streams_.closing()) {
            finishing_ = true;
            await();
            writer_.Finish(::grpc::Status::OK, &finished_);
        }
    }
    void onWritten(bool ok) {
        writing_ = false;
        if (!ok) ended_ = true;  // the client went away
        else next();
        settle();
    }
    void onGone(bool) {
        ended_ = true;
        settle();
    }
    void onFinished(bool) { settle(); }

    ::grpc::health::v1::Health::AsyncService& service_;
    ::grpc::ServerCompletionQueue* cq_;
    const HealthStatuses& statuses_;
    ::grpc::ServerContext ctx_;
    ::grpc::health::v1::HealthCheckRequest req_;
    ::grpc::ServerAsyncWriter<Response> writer_;
    std::optional<Response::ServingStatus> sent_;
    bool writing_ = false;
    bool finishing_ = false;
    bool ended_ = false;
    Hook<WatchCall> requested_{this, &WatchCall::onRequested};
    Hook<WatchCall> written_{this, &WatchCall::onWritten};
    Hook<WatchCall> gone_{this, &WatchCall::onGone};
    Hook<WatchCall> finished_{this, &WatchCall::onFinished};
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
#define GITCAIRN_ROUTE(Name, Message, mayWait)                                                                 \
    route<Provider, ::tfplugin6::Message::Request, ::tfplugin6::Message::Response>(                            \
        providerAsync, &Provider::Request##Name,                                                               \
        [&p](::grpc::ServerContext* ctx, const ::tfplugin6::Message::Request* req,                              \
             ::tfplugin6::Message::Response* resp) { return p.Name(ctx, req, resp); },                          \
        mayWait);
    GITCAIRN_ROUTE(GetMetadata, GetMetadataMsg, false)
    GITCAIRN_ROUTE(GetProviderSchema, GetProviderSchema, false)
    GITCAIRN_ROUTE(ValidateProviderConfig, ValidateProviderConfig, false)
    GITCAIRN_ROUTE(ValidateResourceConfig, ValidateResourceConfig, false)
    GITCAIRN_ROUTE(ValidateDataResourceConfig, ValidateDataResourceConfig, false)
    GITCAIRN_ROUTE(UpgradeResourceState, UpgradeResourceState, false)
    GITCAIRN_ROUTE(ConfigureProvider, ConfigureProvider, true)
    GITCAIRN_ROUTE(ReadResource, ReadResource, true)
    GITCAIRN_ROUTE(PlanResourceChange, PlanResourceChange, false)
    GITCAIRN_ROUTE(ApplyResourceChange, ApplyResourceChange, true)
    GITCAIRN_ROUTE(ImportResourceState, ImportResourceState, true)
    GITCAIRN_ROUTE(MoveResourceState, MoveResourceState, false)
    GITCAIRN_ROUTE(ReadDataSource, ReadDataSource, true)
    GITCAIRN_ROUTE(ValidateEphemeralResourceConfig, ValidateEphemeralResourceConfig, false)
    GITCAIRN_ROUTE(OpenEphemeralResource, OpenEphemeralResource, false)
    GITCAIRN_ROUTE(RenewEphemeralResource, RenewEphemeralResource, false)
    GITCAIRN_ROUTE(CloseEphemeralResource, CloseEphemeralResource, false)
    GITCAIRN_ROUTE(GetFunctions, GetFunctions, false)
    GITCAIRN_ROUTE(CallFunction, CallFunction, false)
    GITCAIRN_ROUTE(GetResourceIdentitySchemas, GetResourceIdentitySchemas, false)
    GITCAIRN_ROUTE(UpgradeResourceIdentity, UpgradeResourceIdentity, false)
    GITCAIRN_ROUTE(StopProvider, StopProvider, false)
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
