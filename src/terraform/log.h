// The process-wide logger: one line per message on standard error, each line
// of our own beginning with a level tag ("[DEBUG]", "[WARN]", ...) by which
// Terraform files it. Safe to call from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace terraform::log {

// Write one line; line breaks inside the message are escaped as \n and \r so
// that a message never spans lines.
void line(std::string_view message);

void trace(std::string_view message);  // "[TRACE] " + message
void debug(std::string_view message);  // "[DEBUG] " + message
void info(std::string_view message);   // "[INFO] " + message
void warn(std::string_view message);   // "[WARN] " + message
void error(std::string_view message);  // "[ERROR] " + message

// Replace the destination (tests capture lines); an empty function restores
// standard error. Returns the previous sink.
using Sink = std::function<void(std::string_view line)>;
Sink setSink(Sink sink);

}  // namespace terraform::log
