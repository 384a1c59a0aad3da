// How calls are served: the completion queue, the thread that polls it, the
// workers for calls that may wait, and the routes of unary methods.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>

namespace terraform::serve {

// Worker threads are only created when calls need them; this is the ceiling.
// They stay for the next call once created: Terraform runs up to 10 calls at
// once by default (more with -parallelism).
constexpr int kMaxWorkers = 128;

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

}  // namespace terraform::serve
