/*
 * Carries one plugin run from environment check to exit. The environment is read and checked
 * first, then a Session starts listening, and only then does the text that tells the client where
 * to connect go to stdout. After that the calling thread blocks on the session's stop pipe, which
 * both the signal handler here and the controller's Shutdown write to. Signal handling changes in
 * two steps around the session start, because the pipe exists only once the session does.
 */
#include "terraform/serve/serve.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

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
        // Only reads the current disposition: SIGTERM keeps it until stopOn.
        sigaction(SIGTERM, nullptr, &oldTerm_);
    }
    // SIGTERM requests a stop through `fd` (so the socket and its directory
    // are removed as at a Shutdown); in debug mode SIGINT too.
    void stopOn(int fd) {
        // Stored before the handlers are installed, so the first signal already finds the
        // descriptor.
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
        // Checked before the session exists, so a bad certificate leaves no socket directory or
        // threads behind.
        if (auto checked = checkClientCertificate(environment.clientCertPem); !checked)
            return std::unexpected("PLUGIN_CLIENT_CERT: " + checked.error());
    }
    SessionOptions session;
    session.clientCertPem = environment.clientCertPem;
    session.socketDir = environment.socketDir;
    session.fallbackSocketDir = environment.fallbackSocketDir;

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
    // Called explicitly because _exit below runs no destructors.
    s.stop();
    if (options.exitWhenStopped) {
        // _exit does not flush stdio buffers either.
        std::fflush(nullptr);
        _exit(0);
    }
    return {};
}

}  // namespace terraform::serve
