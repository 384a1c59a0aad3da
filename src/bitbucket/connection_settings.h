// The provider block's settings of how the provider talks to the server —
// request_timeout, max_retries, ca_cert_file — read alike by both providers:
// the configured value, else the environment variable, else the default.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bitbucket/client/client.h"
#include "terraform/protocol/types.h"
#include "terraform/stop_context.h"

namespace bitbucket {

namespace description {
inline constexpr const char* kRequestTimeout =
    "The longest one request to the server may take, in seconds, from connecting to the last byte of the answer; "
    "0 means no limit. Defaults to the environment variable BITBUCKET_REQUEST_TIMEOUT, else 300.";
inline constexpr const char* kMaxRetries =
    "How often a request that the server turns away as busy (an answer 429 or 503) is sent again, after the wait "
    "the server names in Retry-After or else an exponential back-off; 0 means never. Defaults to the environment "
    "variable BITBUCKET_MAX_RETRIES, else 5.";
inline constexpr const char* kCaCertFile =
    "Path of a PEM file with the certificate authorities trusted for the server, instead of the system's. Defaults "
    "to the environment variable BITBUCKET_CA_CERT_FILE; without either, SSL_CERT_FILE and SSL_CERT_DIR are "
    "honoured, then the system's certificate bundle.";
}  // namespace description

inline constexpr int64_t kDefaultRequestTimeoutSeconds = 300;
inline constexpr int64_t kDefaultMaxRetries = 5;

// The three settings as the configuration gives them (nullopt: not configured).
struct ConnectionSettings {
    std::optional<int64_t> requestTimeout;
    std::optional<int64_t> maxRetries;
    std::optional<std::string> caCertFile;
};

// The options of the server client (options.server) and of the marketplace
// client (options.marketplace, which never trusts ca_cert_file and retries
// nothing). Problems — an environment value that is not a whole number of 0
// or more, a ca_cert_file that cannot be read or holds no certificate — are
// error diagnostics on the attribute concerned.
struct ClientOptionsFromSettings {
    client::ClientOptions server;
    client::ClientOptions marketplace;
    terraform::protocol::Diagnostics diagnostics;
};
ClientOptionsFromSettings clientOptions(const ConnectionSettings& configured,
                                        std::shared_ptr<const terraform::StopContext> stop);

}  // namespace bitbucket
