/*
 * Turns each message into a single line and passes it to the installed sink or, without one,
 * writes it to standard error. One mutex covers both the sink and the output, so lines from
 * several threads do not mix.
 */
#include "terraform/log.h"

#include <unistd.h>

#include <mutex>

namespace terraform::log {
namespace {
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
Sink& currentSink() {
    static Sink s;
    return s;
}

std::string oneLine(std::string_view message) {
    std::string out;
    out.reserve(message.size() + 1);
    for (char c : message) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}
}  // namespace

void line(std::string_view message) {
    std::string text = oneLine(message);
    // Held while the sink runs, and the mutex is not recursive, so a sink must not call line() or
    // setSink() itself.
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(text);
        return;
    }
    text += '\n';
    const char* p = text.data();
    size_t left = text.size();
    // write() may take only part of the text, so the loop resumes at the first unwritten byte; a
    // failed write drops the rest.
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void trace(std::string_view m) { line("[TRACE] " + std::string(m)); }
void debug(std::string_view m) { line("[DEBUG] " + std::string(m)); }
void info(std::string_view m) { line("[INFO] " + std::string(m)); }
void warn(std::string_view m) { line("[WARN] " + std::string(m)); }
void error(std::string_view m) { line("[ERROR] " + std::string(m)); }

Sink setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

}  // namespace terraform::log
