// Checks of URLs and paths that come from outside the provider before a
// request is built from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bitbucket::client {

// Where an absolute URL sends a request: scheme and host in lower case, the
// port in decimal (the scheme's default port when the URL names none: 443 for
// https, 80 for http, else empty).
struct UrlOrigin {
    std::string scheme;
    std::string host;  // IPv6 addresses keep their brackets
    std::string port;
    bool operator==(const UrlOrigin&) const = default;
};

// The origin of an absolute "scheme://host..." URL; nullopt for anything else
// (a relative reference, no host, a port that is not a number, blanks or
// control characters anywhere).
std::optional<UrlOrigin> urlOrigin(std::string_view url);

// A plugin download link that the server may be asked to fetch (and then
// run): an absolute https URL, or a URL with the same scheme, host and port
// as the marketplace base URL (a mirror the operator configured).
bool isTrustedPluginDownload(std::string_view uri, std::string_view marketplaceBaseURL);

// A path that may be appended to the server's base URL: it begins with "/"
// (so that it cannot change the host, as "@other.example/x" would) and holds
// no blank and no control character.
bool isServerPath(std::string_view path);

}  // namespace bitbucket::client
