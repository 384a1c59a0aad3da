// A small forward proxy for tests of clients that take their proxy from the
// environment. It listens on a free loopback port and serves
//   - absolute-form requests ("GET http://host:port/path HTTP/1.1"): sent on
//     to host:port in origin form ("GET /path HTTP/1.1", the Host header as
//     the client wrote it, Proxy-* headers dropped, "Connection: close"), one
//     request per client connection, the answer relayed back as it comes;
//   - CONNECT host:port: "200 Connection established", then a byte tunnel
//     (HTTPS goes through it untouched).
// Host names are looked up in the table given to the constructor first, so a
// made-up name that no resolver knows ("bitbucket.test") reaches a local
// server, which proves the client went through the proxy. A host that cannot
// be reached gets 502, a request in another form 400.
//
//   ForwardProxy proxy({{"bitbucket.test", "127.0.0.1"}});
//   env["HTTPS_PROXY"] = proxy.url();
//   ... proxy.requests() == {{"CONNECT", "bitbucket.test:PORT"}}
#pragma once

#include <atomic>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ForwardProxy {
public:
    // `hosts`: host name -> the address (or name) connected to instead.
    // Throws std::runtime_error when it cannot listen.
    explicit ForwardProxy(std::initializer_list<std::pair<const std::string, std::string>> hosts = {});
    // Stops listening, closes every open connection and tunnel, and joins
    // the threads.
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT", for HTTP_PROXY / HTTPS_PROXY.
    std::string url() const;

    struct Forwarded {
        std::string method;  // "CONNECT", "GET", ...
        std::string target;  // as the client sent it: "host:port", or the absolute URL
        bool operator==(const Forwarded&) const = default;
    };
    // Every request the proxy received, in arrival order (those it refused too).
    std::vector<Forwarded> requests() const;

private:
    void acceptLoop();
    void serve(int client);
    // Connects to `host`:`port` after the host table; -1 on failure.
    int connectTo(const std::string& host, const std::string& port);
    // Copies bytes both ways until both sides have ended (or the proxy stops).
    void relay(int a, int b);
    // Tracks a socket so that the destructor can shut it down; untrack before close.
    void track(int fd);
    void untrack(int fd);

    std::map<std::string, std::string> hosts_;
    int listenFd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};  // the write end is closed to wake every thread
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    std::vector<Forwarded> requests_;
    std::set<int> open_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace testsupport
