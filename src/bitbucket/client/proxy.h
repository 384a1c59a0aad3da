// Which proxy a request goes through, read from the environment the way Go
// programs read it (HTTPS_PROXY, HTTP_PROXY and NO_PROXY, each also in lower
// case), so that one proxy configuration serves every tool of a pipeline.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bitbucket::client {

class ProxyEnvironment {
public:
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

    ProxyEnvironment() = default;
    // Reads HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy and NO_PROXY/no_proxy
    // (the upper-case name wins when both are set and non-empty), and whether
    // the process runs as a CGI script (REQUEST_METHOD set), which makes
    // HTTP_PROXY count for nothing: in a CGI script it is a request header.
    static ProxyEnvironment read(const Lookup& lookup);
    // The same from the process's environment.
    static ProxyEnvironment fromProcess();

    // The proxy URL for a request to `url` ("" for a direct connection):
    // HTTPS_PROXY for https URLs, HTTP_PROXY for http URLs, and none for
    // localhost, loopback addresses and the hosts NO_PROXY names (a comma-
    // separated list of host names, which also cover their subdomains,
    // ".domain" or "*.domain" for subdomains only, IP addresses, CIDR ranges,
    // each optionally with ":port"; "*" for every host). A proxy given
    // without a scheme is taken as http://.
    std::string proxyFor(std::string_view url) const;

private:
    std::string httpProxy_, httpsProxy_, noProxy_;
};

}  // namespace bitbucket::client
