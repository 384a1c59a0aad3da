/*
 * Works out the proxy for a URL from environment variables and a list of exempt hosts. The
 * environment is read once into three strings, and each lookup then works on those strings alone,
 * so later changes to the environment do not show. A lookup splits the URL, picks the proxy by
 * scheme, and drops it for loopback hosts and for hosts on the exemption list. Addresses are
 * compared as 16 bytes and names as lower-case text, so both sides have to be normalised before
 * they meet.
 */
#include "bitbucket/client/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "bitbucket/client/urls.h"

namespace bitbucket::client {
namespace {

std::string lowerProxyText(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's text, which has to outlive it.
std::string_view trimEntry(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped into IPv6), so that both
// compare alike.
struct Address {
    std::array<unsigned char, 16> bytes{};
    bool v4 = false;
};

// Accepts an address with or without brackets and yields nullopt for anything else, which callers
// take to mean a host name. The text is copied because inet_pton needs a terminated string.
std::optional<Address> parseAddress(std::string_view text) {
    if (text.size() > 1 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    std::string s(text);
    Address a;
    unsigned char v4[4];
    if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
        a.v4 = true;
        a.bytes[10] = a.bytes[11] = 0xFF;
        for (int i = 0; i < 4; ++i) a.bytes[12 + i] = v4[i];
        return a;
    }
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
        bool mapped = true;
        for (int i = 0; i < 10; ++i) mapped = mapped && a.bytes[i] == 0;
        a.v4 = mapped && a.bytes[10] == 0xFF && a.bytes[11] == 0xFF;
        return a;
    }
    return std::nullopt;
}

bool isLoopback(const Address& a) {
    if (a.v4) return a.bytes[12] == 127;
    for (int i = 0; i < 15; ++i)
        if (a.bytes[i] != 0) return false;
    return a.bytes[15] == 1;
}

// The first `bits` bits of two addresses agree.
bool samePrefix(const Address& a, const Address& b, int bits) {
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        // Whole bytes use the mask FF; a remainder keeps its high bits. With 12 bits, byte 0 is
        // compared in full and byte 1 under F0. Zero bits match every address.
        unsigned char mask = bits >= 8 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - bits));
        if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
    }
    return true;
}

// "host:port" of a NO_PROXY entry or a URL authority; the port is "" when
// there is none. "[v6]:port" and a bare IPv6 address are both understood.
std::pair<std::string, std::string> splitHostPort(std::string_view entry) {
    if (!entry.empty() && entry.front() == '[') {
        size_t close = entry.find(']');
        if (close == std::string_view::npos) return {std::string(entry), ""};
        std::string host(entry.substr(1, close - 1));
        std::string_view rest = entry.substr(close + 1);
        return {host, rest.starts_with(":") ? std::string(rest.substr(1)) : ""};
    }
    size_t colon = entry.rfind(':');
    // More than one colon without brackets means a bare IPv6 address, so "::1" stays whole with no
    // port, while "proxy:80" splits at its single colon.
    if (colon == std::string_view::npos || entry.find(':') != colon) return {std::string(entry), ""};
    return {std::string(entry.substr(0, colon)), std::string(entry.substr(colon + 1))};
}

// Does the NO_PROXY list exempt host:port (host in lower case)?
bool exempted(std::string_view noProxy, const std::string& host, const std::string& port,
              const std::optional<Address>& ip) {
    size_t from = 0;
    while (from <= noProxy.size()) {
        size_t comma = noProxy.find(',', from);
        std::string entry = lowerProxyText(trimEntry(noProxy.substr(from, comma == std::string_view::npos ? std::string_view::npos
                                                                                           : comma - from)));
        // Moving on before the checks lets each `continue` below go straight to the next entry.
        // After the last entry the position lies past the end, which stops the loop.
        from = comma == std::string_view::npos ? noProxy.size() + 1 : comma + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (size_t slash = entry.find('/'); slash != std::string::npos) {  // a CIDR range
            auto network = parseAddress(entry.substr(0, slash));
            char* end = nullptr;
            long bits = std::strtol(entry.c_str() + slash + 1, &end, 10);
            if (!network || *end != '\0' || end == entry.c_str() + slash + 1) continue;
            int width = network->v4 ? 32 : 128;
            if (bits < 0 || bits > width) continue;
            // An IPv4 prefix is counted from byte 12 of the mapped form, so /8 compares 96 + 8 =
            // 104 bits.
            if (ip && ip->v4 == network->v4 && samePrefix(*ip, *network, static_cast<int>(bits) + (network->v4 ? 96 : 0)))
                return true;
            continue;
        }
        auto [entryHost, entryPort] = splitHostPort(entry);
        if (entryHost.empty()) continue;
        if (auto entryIp = parseAddress(entryHost)) {
            if (ip && ip->bytes == entryIp->bytes && (entryPort.empty() || entryPort == port)) return true;
            continue;
        }
        // "domain" covers the domain and its subdomains; ".domain" and
        // "*.domain" only the subdomains.
        if (entryHost.starts_with("*.")) entryHost.erase(0, 1);
        // A leading dot is the common form for the suffix test: "example.com" becomes
        // ".example.com", which matches "api.example.com" but not "badexample.com". The bare
        // domain is then compared separately, without the dot.
        bool matchesItself = entryHost.front() != '.';
        if (matchesItself) entryHost.insert(0, ".");
        bool matched = host.ends_with(entryHost) || (matchesItself && host == entryHost.substr(1));
        if (matched && (entryPort.empty() || entryPort == port)) return true;
    }
    return false;
}

// A proxy written without a scheme ("proxy:3128") is an http proxy; a SOCKS5
// proxy resolves host names itself.
std::string normalizeProxy(std::string proxy) {
    if (proxy.empty()) return proxy;
    std::string l = lowerProxyText(proxy);
    if (l.starts_with("http://") || l.starts_with("https://") || l.starts_with("socks5h://")) return proxy;
    // The prefix dropped here is 9 characters long. The scheme is tested in lower case, but the
    // rest of the proxy text keeps its own case, which matters for a user name or password.
    if (l.starts_with("socks5://")) return "socks5h://" + proxy.substr(9);
    return "http://" + proxy;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::read(const Lookup& lookup) {
    auto any = [&](std::initializer_list<std::string_view> names) {
        for (auto name : names)
            if (auto v = lookup(name); v && !v->empty()) return *v;
        return std::string();
    };
    ProxyEnvironment env;
    env.httpsProxy_ = normalizeProxy(any({"HTTPS_PROXY", "https_proxy"}));
    // The mere presence of the variable counts, even with an empty value.
    bool cgi = lookup("REQUEST_METHOD").has_value();
    if (!cgi) env.httpProxy_ = normalizeProxy(any({"HTTP_PROXY", "http_proxy"}));
    env.noProxy_ = any({"NO_PROXY", "no_proxy"});
    return env;
}

ProxyEnvironment ProxyEnvironment::fromProcess() {
    return read([](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

std::string ProxyEnvironment::proxyFor(std::string_view url) const {
    auto origin = urlOrigin(url);
    if (!origin) return "";
    // The "" alternative makes this expression a temporary string, which the reference keeps alive
    // until the end of the function.
    const std::string& proxy = origin->scheme == "https" ? httpsProxy_ : origin->scheme == "http" ? httpProxy_ : "";
    if (proxy.empty()) return "";
    const std::string host = lowerProxyText(origin->host);
    auto ip = parseAddress(host);
    if (host == "localhost" || (ip && isLoopback(*ip))) return "";
    // List entries lose their brackets when they are split, so the host must lose them too.
    std::string bare = ip && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
    if (exempted(noProxy_, bare, origin->port, ip)) return "";
    return proxy;
}

}  // namespace bitbucket::client
