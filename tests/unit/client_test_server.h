// Small HTTP servers for the client tests: a recording httplib server on
// 127.0.0.1 (every request with its raw target, headers and body, answered by
// a per-test handler), a raw one-shot socket server for broken answers, and a
// log capture.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "terraform/log.h"

namespace testhttp {

// Owns copies of everything, so it stays valid after httplib has finished with the request.
struct Recorded {
    std::string method;
    std::string target;  // path and query as sent
    httplib::Headers headers;
    std::string body;

    // An absent header and an empty one both read as an empty string; has() tells them apart.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);  // httplib compares header names case-insensitively
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
};

class Server {
public:
    using Handler = std::function<void(const Recorded&, httplib::Response&)>;

    Server() {
        // The request is stored before the answer is produced, so a test that has its result also
        // finds the request in requests().
        auto record = [this](const httplib::Request& req, httplib::Response& res, std::string body) {
            Recorded r{req.method, req.target, req.headers, std::move(body)};
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(r);
                // The handler is copied under the lock and called outside it. It may therefore
                // call requests() or handle() itself without a deadlock, and replacing it does not
                // destroy one that is running.
                handler = handler_;
            }
            if (handler) handler(r, res);
            else res.set_content("{}", "application/json");
        };
        server_.Get(".*", [record](const httplib::Request& req, httplib::Response& res) { record(req, res, ""); });
        auto withBody = [record](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
            std::string body;
            // httplib may deliver the body in several pieces; returning true asks for the next
            // one.
            reader([&](const char* data, size_t length) {
                body.append(data, length);
                return true;
            });
            record(req, res, std::move(body));
        };
        server_.Post(".*", withBody);
        server_.Put(".*", withBody);
        server_.Patch(".*", withBody);
        server_.Delete(".*", withBody);
        // Binding happens before the thread starts, so the port is known when the constructor
        // returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until stop(), hence the thread. The constructor then waits
        // until the server is running, so that neither a first request nor an early stop() comes
        // too soon.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~Server() {
        // stop() makes the listening call return; joining first would wait for ever.
        server_.stop();
        thread_.join();
    }
    // The registered routes hold this pointer, so a copy would record into the original object.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Applies to requests that arrive from now on; one already being answered keeps the handler it
    // copied.
    void handle(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<Recorded> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards requests_ and handler_, which the server's threads and the test thread both use.
    mutable std::mutex mutex_;
    std::vector<Recorded> requests_;
    Handler handler_;
};

// Accepts one connection, reads the whole request (head and Content-Length
// body), keeps it byte for byte, writes `answer` as it is and closes the
// connection. For answers no well-behaved server gives, and for requests
// whose raw bytes matter.
class RawServer {
public:
    explicit RawServer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port; getsockname below reads back which one it
        // was.
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The socket is already listening here, so a client can connect as soon as the constructor
        // returns, even before the thread reaches accept.
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            // accept fails when the destructor shuts the socket down without a client having
            // connected; the thread then simply ends.
            if (c < 0) return;
            std::string data;
            char buf[4096];
            // npos means that the head is not complete yet, so the total length is still unknown.
            size_t wanted = std::string::npos;
            while (wanted == std::string::npos || data.size() < wanted) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                data.append(buf, static_cast<size_t>(n));
                // Searches everything received so far, because the blank line may be split across
                // two reads.
                size_t headEnd = data.find("\r\n\r\n");
                if (wanted == std::string::npos && headEnd != std::string::npos) {
                    size_t bodyLength = 0;
                    std::string lower;
                    for (char ch : data.substr(0, headEnd)) lower += static_cast<char>(std::tolower(ch));
                    size_t at = lower.find("\r\ncontent-length:");
                    // 17 is the length of "\r\ncontent-length:". std::stoul skips the space after
                    // it and stops at the end of the digits.
                    if (at != std::string::npos) bodyLength = std::stoul(lower.substr(at + 17));
                    // With the blank line found at 50 and a Content-Length of 2, reading goes on
                    // until 50 + 4 + 2 = 56 bytes are there.
                    wanted = headEnd + 4 + bodyLength;
                }
            }
            {
                // Stored before the answer is written, so a caller that has its result can already
                // read the request.
                std::lock_guard lock(mutex_);
                request_ = data;
            }
            (void)!::write(c, answer_.data(), answer_.size());
            ::shutdown(c, SHUT_RDWR);
            ::close(c);
        });
    }
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // Joined last: the shutdown above is what releases a thread still waiting in accept.
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request as received: head lines and body.
    std::string request() const {
        std::lock_guard lock(mutex_);
        return request_;
    }
    std::string head() const {
        std::string r = request();
        // Keeps the CR LF of the last header line, so a search for a header with CR LF on both
        // sides also matches the last one.
        return r.substr(0, r.find("\r\n\r\n") + 2);
    }
    std::string body() const {
        std::string r = request();
        size_t at = r.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : r.substr(at + 4);
    }

private:
    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

// Client traces are checked through LogCapture; outside one the tests stay quiet.
inline const bool quietLogs = [] {
    // Runs once during start-up, before main; the constant exists only to trigger this call.
    terraform::log::setSink([](std::string_view) {});
    return true;
}();

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        // setSink hands back the sink it replaces, and the destructor puts that one back. Captures
        // must therefore end in the reverse order of their creation.
        previous_ = terraform::log::setSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            // The line is copied, since the view is only good for the duration of the call.
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { terraform::log::setSink(previous_); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string all() const {
        std::string out;
        // lines() does the locking. Taking the mutex here as well would deadlock, because
        // std::mutex is not recursive.
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }

private:
    terraform::log::Sink previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A port on 127.0.0.1 that nothing listens on.
inline int closedPort() {
    // Binds to port 0 to get a free port from the system, notes its number and closes the socket
    // without ever listening, so a connection attempt is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace testhttp
