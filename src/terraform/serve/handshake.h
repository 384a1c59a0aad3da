// What the plugin tells Terraform when it starts: the magic-cookie check, the
// protocol version, the handshake line and the debug-mode attach text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace terraform::serve {

// The cookie Terraform puts into TF_PLUGIN_MAGIC_COOKIE.
inline constexpr std::string_view kMagicCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kMagicCookieValue =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";

// Printed to stderr (exit status 1) when the binary is run by hand.
inline constexpr std::string_view kNotStartedByTerraform =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// The one plugin protocol version this binary implements.
inline constexpr int kProtocolVersion = 6;

struct VersionChoice {
    int version = kProtocolVersion;
    // One line per unparsable item: server sent invalid plugin version "x".
    std::vector<std::string> warnings;
};

// Picks the protocol version from PLUGIN_PROTOCOL_VERSIONS (comma-separated
// decimal integers). Only 6 is implemented, so the answer is always 6; when
// Terraform does not offer it, Terraform reports the mismatch itself.
VersionChoice negotiateProtocolVersion(std::string_view offered);

// What the plugin takes from its environment when it starts.
struct PluginEnvironment {
    // TF_PLUGIN_MAGIC_COOKIE holds the cookie (always true in debug mode,
    // where it is not checked).
    bool startedByTerraform = false;
    VersionChoice version;
    // PLUGIN_CLIENT_CERT: the certificate Terraform will present; empty serves
    // plain text. Never read in debug mode.
    std::string clientCertPem;
    // Where the private socket directory is made: PLUGIN_UNIX_SOCKET_DIR if
    // set, else TMPDIR, else /tmp; with a fallback of /tmp when the chosen
    // directory came from TMPDIR (which may be too long for a socket path).
    std::string socketDir;
    std::string fallbackSocketDir;
};

// A variable's value, or nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the plugin's start-up variables through `lookup`.
PluginEnvironment readPluginEnvironment(const EnvironmentLookup& lookup, bool debug);

// Standard base64 alphabet without "=" padding.
std::string base64Unpadded(std::string_view bytes);

// "1|6|unix|<socket>|grpc|<base64 DER or empty>" followed by a newline.
std::string handshakeLine(int protocolVersion, const std::string& socketPath, std::string_view certDer);

// The managed-debug attach instructions, TF_REATTACH_PROVIDERS keyed by
// `providerAddress`.
std::string debugAttachText(const std::string& providerAddress, long pid, const std::string& socketPath);

}  // namespace terraform::serve
