/*
 * Runs an HTTP proxy on a loopback port that records the method and target of each request and can
 * send chosen host names to other addresses. One thread accepts connections and gives each its own
 * thread, which reads the request head, opens the upstream connection and relays bytes both ways,
 * either as a CONNECT tunnel or as a rewritten plain request. mutex_ guards the request list, the
 * connection threads and the set of open sockets. To stop, the destructor closes the wake-up pipe,
 * shuts down those sockets and joins the threads.
 */
#include "support/forward_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// Bounds what a client can make serve buffer before its head is complete.
constexpr std::size_t kMaxHead = 64 * 1024;

// send may take only part of the data, so this goes on until all is out; false means the peer can
// no longer be written to.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendAll(int fd, const std::string& text) { return sendAll(fd, text.data(), text.size()); }

void answer(int fd, const char* statusLine) {
    sendAll(fd, std::string("HTTP/1.1 ") + statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// Waits until `fd` is readable; false when the proxy's wake-up pipe fires first.
bool readable(int fd, int wake) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        int ready = poll(p, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // Any event on the pipe counts, as closing its write end shows up as a hang-up rather than
        // as data.
        if (ready < 0 || p[1].revents) return false;
        return true;
    }
}

// "host:port" or "[v6]:port" apart; nullopt without a port.
std::optional<std::pair<std::string, std::string>> splitAuthority(const std::string& authority,
                                                                  const std::string& defaultPort) {
    // "[::1]:8080" gives "::1" and "8080": the bracket closes at 4, so the port starts at 6. A
    // missing port takes defaultPort; an empty default, as CONNECT passes, makes the port
    // mandatory.
    std::string host = authority, port = defaultPort;
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return std::nullopt;
            port = host.substr(close + 2);
        }
        host = host.substr(1, close - 1);
    } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty() || port.empty()) return std::nullopt;
    return std::pair{host, port};
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

ForwardProxy::ForwardProxy(std::initializer_list<std::pair<const std::string, std::string>> hosts) {
    for (auto& [name, address] : hosts) hosts_[lower(name)] = address;  // host names know no case
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in address is still 0, so bind picks a free one and getsockname reads it back.
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, SOMAXCONN) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        // Taken before close, which may overwrite errno.
        std::string reason = std::strerror(errno);
        if (listenFd_ >= 0) close(listenFd_);
        throw std::runtime_error("forward proxy: cannot listen on 127.0.0.1: " + reason);
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses hosts_, listenFd_ and wake_.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ForwardProxy::~ForwardProxy() {
    // Must be set before the sockets are shut down: a socket tracked after that loop then sees the
    // flag in track and is shut down there.
    stopping_ = true;
    close(wake_[1]);  // every poll on the read end returns
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_) shutdown(fd, SHUT_RDWR);  // ends blocked sends and connects
    }
    acceptor_.join();
    // No thread is added once the acceptor has ended.
    for (auto& thread : connections_) thread.join();
    close(listenFd_);
    close(wake_[0]);
}

std::string ForwardProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ForwardProxy::Forwarded> ForwardProxy::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Enters a socket among those the destructor shuts down. Whichever side gets the lock first, a new
// socket is caught either by the destructor's loop or by the check here.
void ForwardProxy::track(int fd) {
    std::lock_guard lock(mutex_);
    open_.insert(fd);
    if (stopping_) shutdown(fd, SHUT_RDWR);
}

// Has to come before close: a closed number can be reused at once, and the destructor would then
// shut down a stranger's descriptor.
void ForwardProxy::untrack(int fd) {
    std::lock_guard lock(mutex_);
    open_.erase(fd);
}

void ForwardProxy::acceptLoop() {
    while (readable(listenFd_, wake_[0])) {
        int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        track(client);
        // Locked only now, since track takes the same mutex.
        std::lock_guard lock(mutex_);
        // Finished threads stay in the list until the destructor joins them.
        connections_.emplace_back([this, client] {
            serve(client);
            untrack(client);
            close(client);
        });
    }
}

// Connects to the mapped address of a host, or to the host itself when it has no entry. Returns -1
// on failure; otherwise the socket is still tracked, and the caller must untrack and close it.
int ForwardProxy::connectTo(const std::string& host, const std::string& port) {
    auto mapped = hosts_.find(lower(host));
    const std::string& name = mapped == hosts_.end() ? host : mapped->second;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // Tries the resolved addresses in turn and stops at the first that connects.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // Tracked before connect, so that the destructor can interrupt a connect that hangs.
        track(fd);
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            untrack(fd);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

// Handles a single request per connection. The client socket belongs to the accepting thread's
// lambda, which closes it after any return from here.
void ForwardProxy::serve(int client) {
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    // The request head, and whatever came after it.
    std::string data;
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        // An oversized head, or the proxy stopping, ends the connection without an answer.
        if (data.size() > kMaxHead || !readable(client, wake_[0])) return;
        char buffer[4096];
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
        headEnd = data.find("\r\n\r\n");
    }
    std::string head = data.substr(0, headEnd + 2);  // each line with its CRLF
    // Bytes that arrived along with the head: the start of a body or of tunnel data. They are sent
    // upstream before relay starts, because relay sees only what is still to come.
    std::string rest = data.substr(headEnd + 4);

    std::istringstream requestLine(head.substr(0, head.find("\r\n")));
    std::string method, target, version;
    requestLine >> method >> target >> version;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the target is checked, so refused requests are listed too.
        requests_.push_back({method, target});
    }

    if (method == "CONNECT") {
        auto authority = splitAuthority(target, "");
        int upstream = authority ? connectTo(authority->first, authority->second) : -1;
        // An upstream of -1 has two causes: a target without a usable port is the client's error,
        // anything else a failed connection.
        if (upstream < 0) return answer(client, authority ? "502 Bad Gateway" : "400 Bad Request");
        if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && sendAll(upstream, rest)) {
            relay(client, upstream);
        }
        untrack(upstream);
        close(upstream);
        return;
    }

    const std::string scheme = "http://";
    // A plain proxy request must name its target as an absolute http URL. An empty version means
    // the request line had fewer than three words.
    if (lower(target.substr(0, scheme.size())) != scheme || version.empty()) return answer(client, "400 Bad Request");
    std::string afterScheme = target.substr(scheme.size());
    std::size_t pathStart = afterScheme.find_first_of("/?");
    std::string path = pathStart == std::string::npos ? "/" : afterScheme.substr(pathStart);
    if (path.front() == '?') path.insert(0, "/");
    auto authority = splitAuthority(afterScheme.substr(0, pathStart), "80");
    if (!authority) return answer(client, "400 Bad Request");

    // The head in origin form, without the hop-by-hop headers of the proxy leg.
    std::string forwarded = method + " " + path + " " + version + "\r\n";
    // Starts behind the request line, which has been rewritten above. Each remaining line ends
    // with CRLF, so the find in the loop succeeds.
    std::size_t line = head.find("\r\n") + 2;
    while (line < head.size()) {
        std::size_t next = head.find("\r\n", line);
        std::string header = head.substr(line, next - line);
        std::string name = lower(header.substr(0, header.find(':')));
        if (name != "proxy-connection" && name != "proxy-authorization" && name != "connection" &&
            name != "keep-alive") {
            forwarded += header + "\r\n";
        }
        line = next + 2;
    }
    // Asks the server to close after its answer. relay does not parse what it passes on, so a
    // second request on this connection would go out neither recorded nor rewritten.
    forwarded += "Connection: close\r\n\r\n";

    int upstream = connectTo(authority->first, authority->second);
    if (upstream < 0) return answer(client, "502 Bad Gateway");
    if (sendAll(upstream, forwarded) && sendAll(upstream, rest)) relay(client, upstream);
    untrack(upstream);
    close(upstream);
}

// Copies bytes in both directions until both sides have finished sending, one cannot be written
// to, or the proxy stops. It closes neither socket; that is left to the callers.
void ForwardProxy::relay(int a, int b) {
    bool open[2] = {true, true};  // whether a, b still send
    int fds[2] = {a, b};
    while (open[0] || open[1]) {
        // poll skips negative descriptors. A side that has finished would otherwise stay readable
        // and keep the loop spinning.
        pollfd p[3] = {{open[0] ? a : -1, POLLIN, 0}, {open[1] ? b : -1, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int ready = poll(p, 3, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || p[2].revents) return;
        for (int side = 0; side < 2; ++side) {
            // Errors and hang-ups count as well as data; recv then reports them.
            if (!p[side].revents) continue;
            char buffer[16384];
            ssize_t n = recv(fds[side], buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // This side is done: pass the end on.
                open[side] = false;
                // Closes only the sending half, so the answer can still come back after the client
                // has finished its request.
                shutdown(fds[1 - side], SHUT_WR);
                continue;
            }
            if (!sendAll(fds[1 - side], buffer, static_cast<std::size_t>(n))) return;
        }
    }
}

}  // namespace testsupport
