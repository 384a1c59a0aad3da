/*
 * Splits URLs into scheme, host and port in a normal form, so that two spellings of one
 * destination compare equal, and builds the check of plugin downloads on that comparison. Text
 * that does not fit the expected shape gives no origin, and the check then refuses it. Nothing
 * here resolves names or opens a connection.
 */
#include "bitbucket/client/urls.h"

#include <algorithm>

namespace bitbucket::client {
namespace {

bool hasBlankOrControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // char may be signed; without the cast, bytes from 0x80 on would be negative and count as
        // control characters.
        auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F;
    });
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isSchemeChar(char c, bool first) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<UrlOrigin> urlOrigin(std::string_view url) {
    if (url.empty() || hasBlankOrControl(url)) return std::nullopt;
    std::size_t colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (!isSchemeChar(url[i], i == 0)) return std::nullopt;
    UrlOrigin origin;
    origin.scheme = lowerAscii(url.substr(0, colon));

    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Drops user information up to the last "@", so that a name placed before it is not taken for
    // the host.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 address holds colons itself, so the port is looked for only behind the closing
    // bracket.
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else if (std::size_t portColon = authority.find(':'); portColon != std::string_view::npos) {
        host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
    }
    if (host.empty() || host == "[]") return std::nullopt;
    // An empty port, as in "host:", passes and later gets the scheme's default. Leading zeros are
    // then cut, leaving at least one digit, so "0443" equals "443".
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    origin.host = lowerAscii(host);
    if (!port.empty()) origin.port = std::string(port);
    else if (origin.scheme == "https") origin.port = "443";
    else if (origin.scheme == "http") origin.port = "80";
    return origin;
}

bool isTrustedPluginDownload(std::string_view uri, std::string_view marketplaceBaseURL) {
    auto origin = urlOrigin(uri);
    if (!origin) return false;
    if (origin->scheme == "https") return true;
    // Reached for schemes other than https. A base URL without a valid origin matches nothing.
    auto mirror = urlOrigin(marketplaceBaseURL);
    return mirror && *mirror == *origin;
}

bool isServerPath(std::string_view path) { return path.starts_with('/') && !hasBlankOrControl(path); }

}  // namespace bitbucket::client
