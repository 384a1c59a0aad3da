// gitcairn-devserver: a stateful, in-memory Bitbucket Server stand-in on the
// loopback interface. The first line on standard output is the base URL;
// everything else goes to standard error.
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core.h"
#include "families.h"

namespace {

constexpr const char* kUsage =
    "usage: gitcairn-devserver --admin-password <pw> [--admin-user admin] [--port 7990]\n"
    "                          [--page-size 25] [--token <bearer token>]...\n"
    "                          [--plugin-install-delay-ms 1000] [--app-version 8.9.1]\n"
    "                          [--stop-on-stdin-close] [--tls-cert <pem> --tls-key <pem>]\n"
    "                          [--rate-limit <per second> [--rate-burst <requests>]]\n"
    "The admin password may instead come from GITCAIRN_DEVSERVER_PASSWORD.\n"
    "--port 0 picks a free port. The server listens on 127.0.0.1 only.\n"
    "--tls-cert and --tls-key (a PEM certificate chain and its key) serve HTTPS.\n"
    "--rate-limit gives each user a bucket of --rate-burst requests (the rate rounded\n"
    "up by default) that refills at that many a second; an empty one answers 429.\n";

// The options that take a value.
constexpr const char* kValuedFlags[] = {"--admin-password", "--admin-user", "--port", "--page-size", "--token",
                                        "--plugin-install-delay-ms", "--app-version", "--tls-cert", "--tls-key",
                                        "--rate-limit", "--rate-burst"};

bool parseInt(const std::string& text, long long min, long long max, int& out) {
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return false;
    out = static_cast<int>(value);
    return true;
}

// Parses the command line; exits with status 2 (usage on stderr) on a bad one.
devserver::Config parseArgs(int argc, char** argv) {
    devserver::Config config;
    bool havePassword = false;
    auto fail = [](const std::string& message) {
        std::cerr << "gitcairn-devserver: " << message << "\n" << kUsage;
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (arg == "--stop-on-stdin-close") {
            config.stopOnStdinClose = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        bool known = false;
        for (const char* flag : kValuedFlags) known = known || name == flag;
        if (!known) fail("unknown argument " + arg);
        if (!inlineValue) {
            if (i + 1 >= argc) fail(name + " needs a value");
            value = argv[++i];
        }
        if (name == "--admin-password") {
            if (value.empty()) fail("--admin-password must not be empty");
            config.adminPassword = value;
            havePassword = true;
        } else if (name == "--admin-user") {
            if (value.empty() || value.find(':') != std::string::npos) fail("--admin-user must be a non-empty name without ':'");
            config.adminUser = value;
        } else if (name == "--port") {
            if (!parseInt(value, 0, 65535, config.port)) fail("--port must be 0 to 65535");
        } else if (name == "--page-size") {
            if (!parseInt(value, 1, 100000, config.pageSize)) fail("--page-size must be a positive integer");
        } else if (name == "--token") {
            if (value.empty()) fail("--token must not be empty");
            config.tokens.push_back(value);
        } else if (name == "--plugin-install-delay-ms") {
            if (!parseInt(value, 0, 3600000, config.pluginInstallDelayMs)) {
                fail("--plugin-install-delay-ms must be 0 to 3600000");
            }
        } else if (name == "--app-version") {
            if (value.empty()) fail("--app-version must not be empty");
            config.appVersion = value;
        } else if (name == "--tls-cert" || name == "--tls-key") {
            if (value.empty()) fail(name + " must not be empty");
            (name == "--tls-cert" ? config.tlsCert : config.tlsKey) = value;
        } else if (name == "--rate-limit") {
            double rate = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
            if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(rate) || rate <= 0 ||
                rate > 1e6) {
                fail("--rate-limit must be a number of requests per second above 0 (at most 1000000)");
            }
            config.rateLimit = rate;
        } else if (name == "--rate-burst") {
            if (!parseInt(value, 1, 1000000, config.rateBurst)) fail("--rate-burst must be 1 to 1000000");
        }
    }
    if (config.tlsCert.empty() != config.tlsKey.empty()) fail("--tls-cert and --tls-key go together");
    if (config.rateBurst > 0 && config.rateLimit == 0) fail("--rate-burst needs --rate-limit");
    if (config.rateLimit > 0 && config.rateBurst == 0) {
        config.rateBurst = std::max(1, static_cast<int>(std::ceil(config.rateLimit)));
    }
    if (!havePassword) {
        const char* env = std::getenv("GITCAIRN_DEVSERVER_PASSWORD");
        if (!env || !*env) fail("an admin password is required (--admin-password or GITCAIRN_DEVSERVER_PASSWORD)");
        config.adminPassword = env;
    }
    return config;
}

devserver::Request toRequest(const httplib::Request& in) {
    devserver::Request out;
    out.method = in.method;
    out.target = in.target;
    out.path = in.target.substr(0, in.target.find('?'));
    out.decodedPath = in.path;
    for (const auto& [name, value] : in.params) out.query.emplace(name, value);
    for (const auto& [name, value] : in.headers) {
        // The transport's own pseudo headers are not part of the request.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        auto& slot = out.headers[devserver::toLower(name)];
        slot = slot.empty() ? value : slot + ", " + value;
    }
    out.body = in.body;
    return out;
}

// OpenSSL's queued errors, oldest first, and the queue emptied.
std::string opensslErrors() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += (text.empty() ? "" : "; ") + std::string(buffer);
    }
    return text.empty() ? "unknown error" : text;
}

// The server: HTTPS with the configured certificate chain and key, else
// HTTP. A chain or key that cannot be loaded ends the program (status 1).
httplib::Server* makeServer(const devserver::Config& config) {
    if (config.tlsCert.empty()) return new httplib::Server();
    std::string error;
    auto* server = new httplib::SSLServer([&](SSL_CTX& ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
        if (SSL_CTX_use_certificate_chain_file(&ctx, config.tlsCert.c_str()) != 1) {
            error = "cannot load the TLS certificate chain " + config.tlsCert + ": " + opensslErrors();
        } else if (SSL_CTX_use_PrivateKey_file(&ctx, config.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1) {
            if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
                error = "the TLS private key " + config.tlsKey + " does not belong to the certificate in " +
                        config.tlsCert;
                ERR_clear_error();
            } else {
                error = "cannot load the TLS private key " + config.tlsKey + ": " + opensslErrors();
            }
        }
        return error.empty();
    });
    if (!server->is_valid()) {
        std::cerr << "[ERROR] gitcairn-devserver: " << (error.empty() ? "cannot set up TLS" : error) << "\n";
        std::exit(1);
    }
    return server;
}

// The port of a socket address; -1 for other families.
int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// The socket a request came in on: the TLS session's, else the one whose
// local and peer ports are the request's (the library does not hand its
// sockets to handlers). -1 when none is found.
int connectionSocket(const httplib::Request& in) {
    if (in.ssl) return SSL_get_fd(in.ssl);
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == dirfd(dir)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
            continue;
        }
        if (portOf(local) == in.local_port && portOf(peer) == in.remote_port) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Whether the client has closed its end of the connection.
bool hungUp(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// What a stalled answer announces when it has no body of its own.
constexpr std::size_t kStalledBodySize = 1024;

}  // namespace

int main(int argc, char** argv) {
    devserver::Config config = parseArgs(argc, argv);

    // Signals are taken by one thread with sigwait; every other thread has them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The server and the core belong to main: the threads that use them have
    // ended before main returns (the server's workers when listening ends,
    // the signal thread when it is joined below).
    std::unique_ptr<httplib::Server> server(makeServer(config));
    server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Headers and body go out in separate writes; without this, Nagle's
    // algorithm and the client's delayed ACK add ~40 ms to every answer.
    server->set_tcp_nodelay(true);
    // The library listens with a backlog of 5, which drops connections when
    // Terraform opens ten at once (the client then waits a second to retry).
    // Keep the listening socket so its backlog can be raised after binding.
    int listenFd = -1;
    server->set_socket_options([&listenFd](int fd) {
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        listenFd = fd;
    });

    int port = config.port;
    if (port == 0) {
        port = server->bind_to_any_port("127.0.0.1");
    } else if (!server->bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "[ERROR] gitcairn-devserver: cannot listen on 127.0.0.1:" << config.port << "\n";
        return 1;
    }

    if (listenFd >= 0) listen(listenFd, SOMAXCONN);

    std::string baseUrl = (config.tlsCert.empty() ? "http://" : "https://") + std::string("127.0.0.1:") +
                          std::to_string(port);
    devserver::Core core(config);
    core.setAddress(baseUrl, port);
    devserver::registerFamilies(core);

    auto handler = [&core](const httplib::Request& in, httplib::Response& out) {
        using Delivery = devserver::Reply::Delivery;
        devserver::Request request = toRequest(in);
        devserver::Reply reply = core.handle(request);
        if (reply.delivery == Delivery::Silent) {
            // Not a byte of an answer: hold the connection, then close it.
            int fd = connectionSocket(in);
            core.hold(reply, [fd] { return hungUp(fd); });
            if (fd >= 0) shutdown(fd, SHUT_RDWR);
            out.status = 500;  // only sent if the socket was not found
            return;
        }
        out.status = reply.status;
        for (const auto& [name, value] : reply.headers) out.set_header(name, value);
        const std::string type = reply.contentType.empty() ? "application/octet-stream" : reply.contentType;
        if (reply.cutAfter || reply.delivery == Delivery::Stall) {
            // Announces the whole body and sends part of it (none for a stall
            // without cutAfter); a stall then holds the connection. Returning
            // false closes it.
            bool stall = reply.delivery == Delivery::Stall;
            if (stall && reply.body.empty()) reply.body.assign(kStalledBodySize, ' ');
            auto body = std::make_shared<std::string>(std::move(reply.body));
            std::size_t cut = std::min(reply.cutAfter.value_or(0), body->size());
            int fd = stall ? connectionSocket(in) : -1;
            reply.body.clear();
            out.set_content_provider(body->size(), type, [&core, body, cut, stall, fd, reply](
                                                             std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset < cut) return sink.write(body->data() + offset, cut - offset);
                if (stall) core.hold(reply, [fd] { return hungUp(fd); });
                return false;
            });
        } else if (!reply.body.empty() || !reply.contentType.empty()) {
            out.set_content(reply.body, type);
        }
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);

    std::atomic<bool> stopped{false};
    std::atomic<bool> listenEnded{false};
    std::thread signalThread([&core, &server, &stopped, &listenEnded, stopSignals] {
        int signo = 0;
        sigwait(&stopSignals, &signo);
        stopped = true;
        core.shutdown();
        // stop() only acts once the server runs; repeat until listening has ended.
        while (!listenEnded) {
            server->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    if (config.stopOnStdinClose) {
        std::thread([] {
            char buffer[256];
            for (;;) {
                ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EINTR)) break;
            }
            kill(getpid(), SIGTERM);
        }).detach();
    }

    std::cout << baseUrl << "\n" << std::flush;
    std::cerr << "[INFO] gitcairn-devserver listening on " << baseUrl << " (admin user " << config.adminUser
              << ", page size " << config.pageSize;
    if (config.rateLimit > 0) std::cerr << ", " << config.rateLimit << " requests a second, burst " << config.rateBurst;
    std::cerr << ")\n";

    bool ok = server->listen_after_bind();
    listenEnded = true;
    bool signalled = stopped;
    // Listening ended without a signal: wake the signal thread, which then ends.
    if (!signalled) pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    if (signalled) {
        std::cerr << "[INFO] gitcairn-devserver stopped\n";
        return 0;
    }
    if (!ok) {
        std::cerr << "[ERROR] gitcairn-devserver: serving failed\n";
        return 1;
    }
    return 0;
}
