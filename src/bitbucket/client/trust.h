// The certificate authorities a client trusts, as one PEM text of
// certificates: a bundle the configuration names, or the platform's roots
// read the way Go programs read them (SSL_CERT_FILE and SSL_CERT_DIR), which
// users of self-hosted servers with a private authority rely on. Certificate
// and host-name checks are never switched off.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bitbucket::client {

// The certificates of a PEM bundle file (every "CERTIFICATE" block, other
// blocks and text around them dropped). A file that cannot be read, or that
// holds no certificate OpenSSL can parse, is an error naming the path.
std::expected<std::string, std::string> readCertificateBundle(const std::string& path);

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The platform's roots when SSL_CERT_FILE or SSL_CERT_DIR is set: the file
// SSL_CERT_FILE names (else the first readable one of the usual bundle
// files), and every file of the directories SSL_CERT_DIR lists, separated by
// ":" (else the usual certificate directories). nullopt when neither
// variable is set: the HTTP library's own system bundle applies. The result
// may hold no certificate at all, and then nothing is trusted.
std::optional<std::string> platformRoots(const EnvironmentLookup& lookup);
std::optional<std::string> platformRootsFromProcess();

// How many certificates a PEM text holds.
int countCertificates(std::string_view pem);

}  // namespace bitbucket::client
