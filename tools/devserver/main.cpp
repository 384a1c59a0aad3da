// gitcairn-devserver: a stateful, in-memory Bitbucket Server stand-in on the
// loopback interface. The first line on standard output is the base URL;
// everything else goes to standard error.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "core.h"

namespace {

constexpr const char* kUsage =
    "usage: gitcairn-devserver --admin-password <pw> [--admin-user admin] [--port 7990]\n"
    "                          [--page-size 25] [--token <bearer token>]...\n"
    "                          [--plugin-install-delay-ms 1000] [--app-version 8.9.1]\n"
    "                          [--stop-on-stdin-close]\n"
    "The admin password may instead come from GITCAIRN_DEVSERVER_PASSWORD.\n"
    "--port 0 picks a free port. The server listens on 127.0.0.1 only.\n";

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
        static const char* valued[] = {"--admin-password", "--admin-user", "--port", "--page-size", "--token",
                                       "--plugin-install-delay-ms", "--app-version"};
        bool known = false;
        for (const char* flag : valued) known = known || name == flag;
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
        }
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

    // Never destroyed: the signal thread may still refer to it while the
    // process exits. Held in a static so that it stays reachable (no leak).
    static auto* server = new httplib::Server();
    server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Headers and body go out in separate writes; without this, Nagle's
    // algorithm and the client's delayed ACK add ~40 ms to every answer.
    server->set_tcp_nodelay(true);
    // The library listens with a backlog of 5, which drops connections when
    // Terraform opens ten at once (the client then waits a second to retry).
    // Keep the listening socket so its backlog can be raised after binding.
    static std::atomic<int> listenFd{-1};
    server->set_socket_options([](int fd) {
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

    std::string baseUrl = "http://127.0.0.1:" + std::to_string(port);
    static auto* core = new devserver::Core(config);  // as the server
    core->setAddress(baseUrl, port);
    devserver::registerFamilies(*core);

    auto handler = [](const httplib::Request& in, httplib::Response& out) {
        devserver::Request request = toRequest(in);
        devserver::Reply reply = core->handle(request);
        out.status = reply.status;
        for (const auto& [name, value] : reply.headers) out.set_header(name, value);
        const std::string type = reply.contentType.empty() ? "application/octet-stream" : reply.contentType;
        if (reply.cutAfter) {
            // Announces the whole body, sends part of it, then closes the connection.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            std::size_t cut = std::min(*reply.cutAfter, body->size());
            out.set_content_provider(body->size(), type, [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset < cut) sink.write(body->data() + offset, cut - offset);
                return offset >= cut ? false : true;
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

    static std::atomic<bool> stopped{false};
    static std::atomic<bool> listenEnded{false};
    std::thread([stopSignals] {
        int signo = 0;
        sigwait(&stopSignals, &signo);
        stopped = true;
        core->shutdown();
        // stop() only acts once the server runs; repeat until listening has ended.
        while (!listenEnded) {
            server->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();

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
              << ", page size " << config.pageSize << ")\n";

    bool ok = server->listen_after_bind();
    listenEnded = true;
    if (stopped) {
        std::cerr << "[INFO] gitcairn-devserver stopped\n";
        return 0;
    }
    if (!ok) {
        std::cerr << "[ERROR] gitcairn-devserver: serving failed\n";
        return 1;
    }
    return 0;
}
