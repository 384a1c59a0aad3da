// Running programs from tests: one-shot runs with captured output, and a
// handle for a program that keeps running in the background (the stand-in
// server, the provider in debug mode).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ProcessResult {
    // The exit status; 128 + the signal number when a signal ended the
    // program; -1 when it could not be started or was killed at the timeout
    // (`err` then ends with a line saying so).
    int exitCode;
    std::string out, err;
};

// Runs argv[0] (looked up in PATH) with the inherited environment plus `env`
// (added or overriding), in `cwd` if given, stdin from /dev/null. The program
// runs in a process group of its own; at the timeout the whole group is
// killed.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& cwd = "",
                         std::chrono::seconds timeout = std::chrono::seconds(240));

// A program running in the background. Its stdout and stderr are read
// continuously (so it never blocks on a full pipe) and kept. The destructor
// kills the program (SIGKILL) if it is still running and reaps it.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                      const std::string& cwd = "");
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of stdout (without its newline); nullopt when stdout
    // ended or nothing arrived within the timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Everything the program wrote so far.
    std::string out() const;
    std::string err() const;

    void signal(int sig);
    // The exit code (as in ProcessResult) once the program has ended and its
    // output is drained; nullopt at the timeout (the program keeps running).
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    void readOutput(int outFd, int errFd);

    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::string out_, err_;
    size_t lineStart_ = 0;  // start of the first line readLine has not returned
    bool outputDone_ = false;
    std::thread reader_;
};

}  // namespace testsupport
