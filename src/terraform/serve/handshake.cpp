/*
 * Produces the start-up facts and texts of the plugin without touching the process itself:
 * variables come in through a lookup function and the results go back as structs or strings.
 * readPluginEnvironment gathers the variables and passes the offered versions to
 * negotiateProtocolVersion, which collects warnings. handshakeLine and debugAttachText then
 * describe the socket, one for the handshake and the other for a person to paste into a shell.
 */
#include "terraform/serve/handshake.h"

#include "terraform/serve/go_quote.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace terraform::serve {

namespace {

// Go's strconv.Atoi: optional sign, decimal digits, fits in 64 bits.
bool parseGoInt(std::string_view s, long long& out) {
    // The digit check runs on a copy without the sign, so "+-5" and a lone "-" are refused before
    // from_chars sees them.
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    // from_chars accepts a leading '-' but not a '+'. `s` cannot be empty here, since it holds at
    // least one digit.
    if (s.front() == '+') s.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // A number too large for long long passes the digit check and is caught here through `ec`.
    return ec == std::errc() && ptr == s.data() + s.size();
}

std::string jsonString(const std::string& s) {
    // By default dump throws on invalid UTF-8; the replace handler writes U+FFFD instead.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

VersionChoice negotiateProtocolVersion(std::string_view offered) {
    VersionChoice choice;
    // An unset or empty list gives no warning, whereas an empty item inside a list does: "6,"
    // warns about "".
    if (offered.empty()) return choice;
    size_t start = 0;
    while (true) {
        size_t comma = offered.find(',', start);
        std::string_view item = offered.substr(start, comma == std::string_view::npos ? offered.npos : comma - start);
        long long v = 0;
        // The parsed number is not used; parsing only decides whether the item deserves a warning.
        if (!parseGoInt(item, v)) choice.warnings.push_back("server sent invalid plugin version " + goQuote(item));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return choice;
}

PluginEnvironment readPluginEnvironment(const EnvironmentLookup& lookup, bool debug) {
    // Makes an unset variable and an empty one look the same to the code below.
    auto value = [&](std::string_view name) { return lookup(name).value_or(""); };
    PluginEnvironment env;
    if (debug) {
        env.startedByTerraform = true;
    } else {
        env.startedByTerraform = value(kMagicCookieKey) == kMagicCookieValue;
        // Skipped in debug mode, which leaves `version` at its default, without warnings, and the
        // certificate empty.
        env.version = negotiateProtocolVersion(value("PLUGIN_PROTOCOL_VERSIONS"));
        env.clientCertPem = value("PLUGIN_CLIENT_CERT");
    }
    // Like Go plugins: PLUGIN_UNIX_SOCKET_DIR if set, else the temp directory.
    if (std::string dir = value("PLUGIN_UNIX_SOCKET_DIR"); !dir.empty()) {
        // fallbackSocketDir stays empty here, so an explicitly chosen directory has no substitute.
        env.socketDir = dir;
    } else {
        std::string tmp = value("TMPDIR");
        env.socketDir = tmp.empty() ? "/tmp" : tmp;
        env.fallbackSocketDir = "/tmp";
    }
    return env;
}

std::string base64Unpadded(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Exact unpadded length, rounded up: 1 byte gives 2 characters, 2 give 3, 3 give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The uint8_t casts stop a negative char from sign-extending over the other bytes. "Man"
        // becomes 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
        uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One left-over byte yields two characters and two bytes yield three, with the missing low
        // bits as zero: "M" gives "TQ", "Ma" gives "TWE".
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (rest == 2) out += alphabet[(n >> 6) & 63];
    }
    return out;
}

std::string handshakeLine(int protocolVersion, const std::string& socketPath, std::string_view certDer) {
    std::string line = "1|";
    // With an empty certificate the line ends in "|grpc|" and the newline; the last separator
    // stays.
    line.append(std::to_string(protocolVersion)).append("|unix|").append(socketPath).append("|grpc|");
    line.append(base64Unpadded(certDer)).append("\n");
    return line;
}

std::string debugAttachText(const std::string& providerAddress, long pid, const std::string& socketPath) {
    // Keys in the order Terraform's own tooling prints them.
    std::string json;
    json.append("{").append(jsonString(providerAddress));
    json.append(":{\"Protocol\":\"grpc\",\"ProtocolVersion\":").append(std::to_string(kProtocolVersion));
    json.append(",\"Pid\":").append(std::to_string(pid));
    json.append(",\"Test\":true,\"Addr\":{\"Network\":\"unix\",\"String\":").append(jsonString(socketPath));
    // Closes Addr, the provider's entry and the outer object.
    json.append("}}}");

    std::string out =
        "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable with "
        "the following:\n\n\tTF_REATTACH_PROVIDERS='";
    // The value is single-quoted for a POSIX shell.
    for (char c : json) {
        // Nothing can be escaped inside single quotes, so this closes them, adds a double-quoted '
        // and opens them again.
        if (c == '\'') out += "'\"'\"'";
        else out += c;
    }
    out += "'\n\n";
    return out;
}

}  // namespace terraform::serve
