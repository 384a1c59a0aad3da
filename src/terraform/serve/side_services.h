// The side services Terraform expects next to the provider, whose calls are
// long-lived streams that never carry data: plugin.GRPCStdio, plugin.GRPCBroker
// and the health service's watches (with its statuses). They end when the
// session stops.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <grpcpp/grpcpp.h>

#include "grpc_broker.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "terraform/serve/calls.h"

namespace terraform::serve {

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

}  // namespace terraform::serve
