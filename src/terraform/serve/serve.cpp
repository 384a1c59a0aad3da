#include "terraform/serve/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include <openssl/crypto.h>

#include "terraform/log.h"
#include "terraform/serve/certificate.h"
#include "terraform/serve/handshake.h"
#include "terraform/serve/session.h"

namespace terraform::serve {

namespace {

// An unset variable gives nullopt, one set to nothing gives an empty string. The copy supplies the
// terminating NUL that getenv needs and a string_view may lack.
std::optional<std::string> env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

// A write may take only part of the text: if 60 of 100 bytes go out, the next round sends 40 from
// offset 60. On false, errno is left for the caller's message.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Global because a handler receives nothing but the signal number; -1 means there is no session to
// notify.
std::atomic<int> stopSignalFd{-1};

void onStopSignal(int) {
    // The interrupted code may be about to read errno, which write can overwrite.
    int saved = errno;
    int fd = stopSignalFd.load();
    if (fd >= 0) {
        char b = 1;
        [[maybe_unused]] ssize_t n = write(fd, &b, 1);
    }
    errno = saved;
}

// Signal dispositions while serving; the previous ones come back at the end.
class SignalScope {
public:
    explicit SignalScope(bool debug) : debug_(debug) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &oldInt_);
        sigaction(SIGTERM, nullptr, &oldTerm_);
        // A write to a Terraform that has gone away (a log line to its
        // closed stderr) fails with EPIPE instead of ending the process.
        sigaction(SIGPIPE, &ignore, &oldPipe_);
    }
    // SIGTERM requests a stop through `fd` (so the socket and its directory
    // are removed as at a Shutdown); in debug mode SIGINT too.
    void stopOn(int fd) {
        stopSignalFd.store(fd);
        struct sigaction act {};
        act.sa_handler = onStopSignal;
        act.sa_flags = SA_RESTART;
        sigemptyset(&act.sa_mask);
        if (debug_) sigaction(SIGINT, &act, nullptr);
        sigaction(SIGTERM, &act, nullptr);
    }
    ~SignalScope() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
        sigaction(SIGPIPE, &oldPipe_, nullptr);
        stopSignalFd.store(-1);
    }

private:
    bool debug_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldPipe_ {};
};

// Notices that Terraform has gone (killed, say) while the plugin serves: the
// reading end of the plugin's standard output, which Terraform holds for the
// plugin's whole life, is closed. Then a stop is requested, as SIGTERM does.
class OrphanWatch {
public:
    explicit OrphanWatch(Session& session) {
        struct stat st {};
        if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;  // not Terraform's pipe
        if (pipe2(wake_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this, &session] {
            pollfd p[2] = {{STDOUT_FILENO, 0, 0}, {wake_[0], POLLIN, 0}};
            for (;;) {
                if (poll(p, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (p[1].revents) return;  // the watch ends
                if (p[0].revents & (POLLERR | POLLHUP)) {
                    session.requestStop();
                    return;
                }
            }
        });
    }
    // Wakes the watch at once: the process must not wait for it at its end.
    ~OrphanWatch() {
        if (thread_.joinable()) {
            char byte = 0;
            [[maybe_unused]] auto n = write(wake_[1], &byte, 1);
            thread_.join();
        }
        for (int fd : wake_)
            if (fd >= 0) close(fd);
    }

private:
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// How long a stop that did not come from Terraform's Shutdown may take
// before the process ends regardless (a call that does not give up).
constexpr auto kStopDeadline = std::chrono::milliseconds(900);

}  // namespace

bool isNotStartedByTerraform(const std::string& error) { return error == kNotStartedByTerraform; }

std::expected<void, std::string> serve(const std::string& providerAddress,
                                       std::shared_ptr<protocol::ProviderServer> server,
                                       const ServeOptions& options) {
    if (!server) return std::unexpected("serving " + providerAddress + ": no provider server");
    // OpenSSL frees every thread's state at exit unless told otherwise; gRPC's
    // threads free theirs when they end, and both together free some twice.
    // The process ends anyway: leave it to the ending threads.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

    const PluginEnvironment environment = readPluginEnvironment(env, options.debug);
    if (!environment.startedByTerraform) return std::unexpected(std::string(kNotStartedByTerraform));
    for (const auto& w : environment.version.warnings) log::line(w);
    if (!options.startMessage.empty()) log::info(options.startMessage);
    const int version = environment.version.version;
    if (!environment.clientCertPem.empty()) {
        if (auto checked = checkClientCertificate(environment.clientCertPem); !checked)
            return std::unexpected("PLUGIN_CLIENT_CERT: " + checked.error());
    }
    SessionOptions session;
    session.clientCertPem = environment.clientCertPem;
    session.socketDir = environment.socketDir;
    session.fallbackSocketDir = environment.fallbackSocketDir;

    SignalScope signals(options.debug);
    auto started = Session::start(server, session);
    if (!started) return std::unexpected(started.error());
    Session& s = **started;
    signals.stopOn(s.stopFd());

    std::string out = options.debug ? debugAttachText(providerAddress, static_cast<long>(getpid()), s.socketPath())
                                    : handshakeLine(version, s.socketPath(), s.certificateDer());
    if (!writeAll(STDOUT_FILENO, out))
        return std::unexpected(std::string("writing the plugin handshake to stdout: ") + strerror(errno));

    {
        std::optional<OrphanWatch> orphan;
        if (!options.debug) orphan.emplace(s);
        s.waitForStopRequest();
    }
    if (!s.shutdownRequested()) {
        // A signal, or Terraform gone: calls in flight are asked to end as at
        // a StopProvider, and the process ends within the deadline in any
        // case, with the socket and its directory removed.
        log::info("stopping: ending the calls in flight");
        server->stopProvider({});
        std::thread([socket = s.socketPath(), dir = s.socketDirectory()] {
            std::this_thread::sleep_for(kStopDeadline);
            unlink(socket.c_str());
            rmdir(dir.c_str());
            _exit(0);
        }).detach();
    }
    s.stop();
    if (options.exitWhenStopped) {
        std::fflush(nullptr);
        _exit(0);
    }
    return {};
}

}  // namespace terraform::serve
