/*
 * Starts programs in process groups of their own and collects their stdout and stderr through two
 * pipes, with spawn and pump shared by both ways of running. runProcess reads in the calling
 * thread and returns the output with the exit code. BackgroundProcess hands the pipes to a reader
 * thread, which appends to out_ and err_ under mu_ and signals changed_. Reaping stays outside
 * that thread, and exitCode_ is not guarded by mu_, so signal, wait and destruction belong on one
 * thread.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell's convention: death by SIGKILL, number 9, gives 128 + 9 = 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// After a failed start pid and both descriptors are -1 and error holds the reason. Otherwise the
// caller owns the two read ends and has to reap pid.
struct Spawned {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::string error;
};

// posix_spawn with stdout/stderr on fresh pipes, stdin from /dev/null, every
// other descriptor closed, and a process group of its own.
Spawned spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& cwd) {
    Spawned s;
    if (argv.empty()) {
        s.error = "no program given";
        return s;
    }
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        // Splitting at the first '=' leaves later ones in the value: A=b=c gives A the value b=c.
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The map holds one entry per name, so the caller's value replaces an inherited one.
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        s.error = std::string("pipe: ") + strerror(errno);
        return s;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        s.error = std::string("pipe: ") + strerror(errno);
        close(out[0]);
        close(out[1]);
        return s;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The actions run in the order they were added: the pipes must already sit on 1 and 2 before
    // everything from 3 up is closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child the leader of a new group numbered like its pid, which is what lets
    // kill(-pid) reach its descendants in that group too.
    posix_spawnattr_setpgroup(&attr, 0);
    // The child starts with default signal handling (a test runner may
    // ignore SIGINT, and the provider's debug mode relies on it).
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The group, default signals and mask set above take effect only through these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    int rc = posix_spawnp(&s.pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Without closing the write ends here, the parent itself would keep the pipes from reaching
    // end-of-file.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        s.pid = -1;
        s.error = "cannot start " + argv[0] + ": " + strerror(rc);
        close(out[0]);
        close(err[0]);
        return s;
    }
    s.outFd = out[0];
    s.errFd = err[0];
    return s;
}

// Reads whatever is available on the two descriptors within `timeoutMs`;
// a descriptor at end-of-file is closed and set to -1.
void pump(int& outFd, int& errFd, std::string& out, std::string& err, int timeoutMs) {
    // poll skips negative descriptors and reports no events for them, so a stream that is already
    // closed needs no special case.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int n = poll(fds, 2, timeoutMs);
    if (n <= 0) return;
    char buf[65536];
    int* fdp[2] = {&outFd, &errFd};
    std::string* dst[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
        // A hang-up is read like data: output may still be in the pipe, and only a read of 0 bytes
        // shows that it is drained.
        if (*fdp[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t r = read(*fdp[i], buf, sizeof buf);
        if (r > 0) {
            dst[i]->append(buf, static_cast<size_t>(r));
        } else if (r == 0 || errno != EINTR) {
            close(*fdp[i]);
            *fdp[i] = -1;
        }
    }
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& cwd, std::chrono::seconds timeout) {
    ProcessResult result{-1, {}, {}};
    Spawned s = spawn(argv, env, cwd);
    if (s.pid < 0) {
        result.err = s.error + "\n";
        return result;
    }
    const auto deadline = Clock::now() + timeout;
    bool timedOut = false;
    std::optional<int> status;
    std::optional<Clock::time_point> exitedAt;
    while (s.outFd >= 0 || s.errFd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        // Waits at most 100 ms at a time, so that the exit check below runs even while the program
        // prints nothing.
        pump(s.outFd, s.errFd, result.out, result.err, static_cast<int>(std::min<long long>(left, 100)));
        // Asked only until the child is reaped, as a child can be collected just once.
        if (!status) {
            int st = 0;
            if (waitpid(s.pid, &st, WNOHANG) == s.pid) {
                status = st;
                exitedAt = Clock::now();
            }
        } else if (Clock::now() - *exitedAt > std::chrono::seconds(5)) {
            break;  // something the program started still holds its output open
        }
    }
    // The negative pid addresses the whole group, so helpers the program started there die with
    // it.
    if (timedOut) kill(-s.pid, SIGKILL);
    if (s.outFd >= 0) close(s.outFd);
    if (s.errFd >= 0) close(s.errFd);
    // Still open when the pipes closed before the exit was noticed, or after the kill above.
    if (!status) {
        int st = 0;
        while (waitpid(s.pid, &st, 0) < 0 && errno == EINTR) {
        }
        status = st;
    }
    if (timedOut) {
        // A timeout gives -1 rather than the 137 that decodeStatus makes of SIGKILL. A failed
        // start also gives -1, with its reason in err.
        result.exitCode = -1;
        result.err += "\n[killed after " + std::to_string(timeout.count()) + " s]\n";
    } else {
        result.exitCode = decodeStatus(*status);
    }
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env, const std::string& cwd) {
    Spawned s = spawn(argv, env, cwd);
    if (s.pid < 0) {
        err_ = s.error + "\n";
        // A failed start does not throw: with outputDone_ set, readLine returns empty-handed at
        // once, and err() tells why.
        outputDone_ = true;
        return;
    }
    pid_ = s.pid;
    // The descriptors now belong to the thread; pump or the end of readOutput closes them.
    reader_ = std::thread([this, outFd = s.outFd, errFd = s.errFd] { readOutput(outFd, errFd); });
}

BackgroundProcess::~BackgroundProcess() {
    // Once the child has been reaped its number may go to another process, so a known exit code
    // rules out the kill.
    if (pid_ > 0 && !exitCode_) {
        kill(-pid_, SIGKILL);
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    {
        std::lock_guard lock(mu_);
        outputDone_ = true;  // tells the reader to stop even if a pipe stays open
    }
    // The thread works on this object's members, so it must have ended before they are destroyed.
    if (reader_.joinable()) reader_.join();
}

void BackgroundProcess::readOutput(int outFd, int errFd) {
    std::string out, err;
    while (outFd >= 0 || errFd >= 0) {
        // Runs without the lock, so callers wait only while text is appended. The 50 ms limit
        // bounds how long a stop request goes unnoticed.
        pump(outFd, errFd, out, err, 50);
        std::lock_guard lock(mu_);
        if (!out.empty() || !err.empty()) {
            out_ += out;
            err_ += err;
            out.clear();
            err.clear();
            changed_.notify_all();
        }
        if (outputDone_) break;
    }
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    std::lock_guard lock(mu_);
    outputDone_ = true;
    changed_.notify_all();
}

std::optional<std::string> BackgroundProcess::readLine(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // out_ keeps all output and lineStart_ marks what was handed out: for "a\nbc\n" the first
        // call returns "a" and moves it to 2, the second returns "bc" and moves it to 5.
        auto nl = out_.find('\n', lineStart_);
        if (nl != std::string::npos) {
            std::string line = out_.substr(lineStart_, nl - lineStart_);
            lineStart_ = nl + 1;
            return line;
        }
        // Checked after the search, so complete lines still come out once the output has ended. A
        // last line without a newline is not returned here but remains in out().
        if (outputDone_) return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    }
}

std::string BackgroundProcess::out() const {
    std::lock_guard lock(mu_);
    return out_;
}

std::string BackgroundProcess::err() const {
    std::lock_guard lock(mu_);
    return err_;
}

void BackgroundProcess::signal(int sig) {
    // Reaches the program alone, not its group as the destructor's kill does.
    if (pid_ > 0 && !exitCode_) kill(pid_, sig);
}

std::optional<int> BackgroundProcess::wait(std::chrono::milliseconds timeout) {
    // Later calls get the stored code, as waitpid cannot deliver it twice.
    if (exitCode_) return exitCode_;
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + timeout;
    while (true) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            exitCode_ = decodeStatus(st);
            break;
        }
        if (r < 0 && errno != EINTR) {
            exitCode_ = -1;
            break;
        }
        // An empty result means the program is still running, and the caller may wait again.
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Let the reader collect the last output.
    std::unique_lock lock(mu_);
    // May add up to 2 seconds to the timeout when something else holds a pipe open; the exit code
    // is returned either way.
    changed_.wait_until(lock, Clock::now() + std::chrono::seconds(2), [&] { return outputDone_; });
    return exitCode_;
}

}  // namespace testsupport
