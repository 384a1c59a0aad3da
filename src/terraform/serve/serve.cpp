#include "terraform/serve/serve.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "terraform/log.h"
#include "terraform/serve/handshake.h"
#include "terraform/serve/session.h"

namespace terraform::serve {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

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

std::atomic<int> stopSignalFd{-1};

void onStopSignal(int) {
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
        if (debug_) sigaction(SIGTERM, nullptr, &oldTerm_);
    }
    // Debug mode: SIGINT and SIGTERM request a stop through `fd`.
    void stopOn(int fd) {
        if (!debug_) return;
        stopSignalFd.store(fd);
        struct sigaction act {};
        act.sa_handler = onStopSignal;
        act.sa_flags = SA_RESTART;
        sigemptyset(&act.sa_mask);
        sigaction(SIGINT, &act, nullptr);
        sigaction(SIGTERM, &act, nullptr);
    }
    ~SignalScope() {
        sigaction(SIGINT, &oldInt_, nullptr);
        if (debug_) sigaction(SIGTERM, &oldTerm_, nullptr);
        stopSignalFd.store(-1);
    }

private:
    bool debug_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

}  // namespace

bool isNotStartedByTerraform(const std::string& error) { return error == kNotStartedByTerraform; }

std::expected<void, std::string> serve(const std::string& providerAddress,
                                       std::shared_ptr<protocol::ProviderServer> server,
                                       const ServeOptions& options) {
    if (!server) return std::unexpected("serving " + providerAddress + ": no provider server");

    SessionOptions session;
    int version = kProtocolVersion;
    if (!options.debug) {
        if (env(kMagicCookieKey.data()) != kMagicCookieValue) return std::unexpected(std::string(kNotStartedByTerraform));
        VersionChoice choice = negotiateProtocolVersion(env("PLUGIN_PROTOCOL_VERSIONS"));
        for (const auto& w : choice.warnings) log::line(w);
        version = choice.version;
        session.clientCertPem = env("PLUGIN_CLIENT_CERT");
    }
    if (!options.startMessage.empty()) log::info(options.startMessage);
    // Like Go plugins: PLUGIN_UNIX_SOCKET_DIR if set, else the temp directory.
    if (std::string dir = env("PLUGIN_UNIX_SOCKET_DIR"); !dir.empty()) {
        session.socketDir = dir;
    } else {
        std::string tmp = env("TMPDIR");
        session.socketDir = tmp.empty() ? "/tmp" : tmp;
        session.fallbackSocketDir = "/tmp";
    }

    SignalScope signals(options.debug);
    auto started = Session::start(std::move(server), session);
    if (!started) return std::unexpected(started.error());
    Session& s = **started;
    signals.stopOn(s.stopFd());

    std::string out = options.debug ? debugAttachText(providerAddress, static_cast<long>(getpid()), s.socketPath())
                                    : handshakeLine(version, s.socketPath(), s.certificateDer());
    if (!writeAll(STDOUT_FILENO, out))
        return std::unexpected(std::string("writing the plugin handshake to stdout: ") + strerror(errno));

    s.waitForStopRequest();
    s.stop();
    return {};
}

}  // namespace terraform::serve
