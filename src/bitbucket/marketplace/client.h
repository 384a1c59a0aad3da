// The client of the public plugin marketplace's REST API, which the plugin
// resource asks for the download URI of a plugin version. The marketplace is
// public: requests carry no credentials. Immutable after construction and
// safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bitbucket/client/client.h"

namespace bitbucket::client::transport {
struct Connection;
}

namespace bitbucket::marketplace {

using Response = client::Response;

// A marketplace call that got a failure status.
struct Error {
    int statusCode = 0;
    std::string endpoint;  // the path passed to Do, or the full URL of a download
    // "Marketplace Error: <status> <endpoint> " (always ending in a blank).
    std::string text() const;
};

// Same four outcomes as the server client's Result.
struct Result {
    std::optional<Response> response;
    std::optional<Error> apiError;
    std::string transportError;
    bool ok() const { return !apiError && transportError.empty(); }
    std::string errorText() const;  // apiError->text() or transportError; "" when ok
};

inline constexpr const char* kDefaultBaseURL = "https://marketplace.atlassian.com";

class Client {
public:
    // The base URL is kDefaultBaseURL, or the value of GITCAIRN_MARKETPLACE_URL
    // when that is set and non-empty (a mirror in a closed network, a local
    // stand-in), with trailing "/" removed. Of the options, the time limit,
    // the trusted certificates and the stop apply; nothing is retried.
    explicit Client(const client::ClientOptions& options = {});
    explicit Client(std::string baseURL, const client::ClientOptions& options = {});

    // path: path and query beginning with "/", appended to the base URL.
    // Every request carries Content-Type application/json, with or without a body.
    Result send(std::string_view method, std::string_view path, const std::optional<std::string>& body) const;
    Result get(std::string_view path) const;
    Result post(std::string_view path, const std::string& body) const;
    Result put(std::string_view path, const std::string& body) const;
    Result putOnly(std::string_view path) const;
    Result remove(std::string_view path) const;

    // Fetches url (absolute, not prefixed by the base URL) and writes the body
    // into file at its current position, only once the whole body has arrived
    // with a success status: on any failure the file is left untouched. Returns
    // the error text, nullopt on success. The file is neither truncated nor closed.
    std::optional<std::string> downloadArtifact(const std::string& url, std::FILE* file) const;

    std::string baseUrl() const { return baseURL_; }

private:
    std::string baseURL_;
    std::shared_ptr<const client::transport::Connection> connection_;
};

}  // namespace bitbucket::marketplace
