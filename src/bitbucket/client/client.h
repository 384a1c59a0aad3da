// The Bitbucket Server REST client: the one way the provider talks to the
// server. One HTTP request per call on a fresh connection that is closed after
// the answer; authenticated, traced at debug level with every secret masked,
// and classified by status. The client knows nothing about REST resources:
// callers build paths (escaping every value they place in them, see escape.h),
// bodies, and decode the answers.
//
// A client is immutable after construction and keeps no per-call state, so any
// number of threads may call it at once.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bitbucket/client/backoff.h"

namespace terraform {
class StopContext;
}

namespace bitbucket::client {

namespace transport {
struct Connection;
}

// How a client treats a slow or busy server, and what it trusts.
struct ClientOptions {
    // The longest one attempt of a request may take, from connecting to the
    // last byte of the answer; zero for no limit.
    std::chrono::seconds requestTimeout{300};
    // How often an answer 429 or 503 (the server did not carry the request
    // out) is sent again; zero for never.
    int maxRetries = 5;
    Backoff backoff;
    // PEM certificates trusted for the server instead of the HTTP library's
    // system bundle; null for that bundle.
    std::shared_ptr<const std::string> trustedCertificates;
    // Terraform's stop: requests in flight and retry waits end, new requests
    // are refused. Null for never.
    std::shared_ptr<const terraform::StopContext> stop;
};

// One entry of the server's failure body {"errors":[{...}]}.
struct ErrorMessage {
    std::string context;    // JSON "context"
    std::string message;    // JSON "message"
    std::string exception;  // JSON "exceptionName"
};

// A call that reached the server and got a failure status (below 200, 400 and
// above, or a redirect answering a write).
struct Error {
    std::vector<ErrorMessage> errors;
    int statusCode = 0;
    std::string endpoint;  // the path passed to the call, sensitive values masked
    // "API Error: <status> <endpoint> " followed by every Message, each ending
    // in a line feed.
    std::string text() const;
};

struct Response {
    int statusCode = 0;
    std::string status;  // status line text, e.g. "200 OK"
    std::string proto;   // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // as received (final answer only)
    std::string body;                                          // read in full by the client
    // Set when the connection broke off while the body of a success answer
    // (200..299) arrived: the read error; Body then holds what arrived. The
    // server carried the request out, so the call still succeeds (callers
    // that need no body, such as most creates, go on and keep the object's
    // ID); decoding such a body fails with this text (see api::decode).
    std::string bodyError;
    // "GET /rest/api/1.0/projects/PRJ": the call's method and path (sensitive
    // values masked), for messages about the answer.
    std::string request;
    // First value of the named header, compared case-insensitively; "" if absent.
    std::string header(std::string_view name) const;
};

// The outcome of a call, exactly one of:
//  - transport failure: no response, transportError set (also when the answer's
//    body could not be read in full, and for requests refused before sending);
//  - success (200..399): response, no error (for 200..299 also when the body
//    broke off half-way, see Response::BodyError);
//  - failure status: response (body read) and apiError.
struct Result {
    std::optional<Response> response;
    std::optional<Error> apiError;
    std::string transportError;
    bool ok() const { return !apiError && transportError.empty(); }
    // apiError->text() or transportError; "" when ok.
    std::string errorText() const;
};

class BitbucketClient {
public:
    // server: base URL without a trailing "/"; every request URL is server + path.
    // Basic authentication is used when password is non-empty, else the bearer token.
    BitbucketClient(std::string server, std::string username, std::string password, std::string token,
                    ClientOptions options = {});

    const std::string server, username, password, token;
    const ClientOptions options;

    // method: "GET", "POST", "PUT", "DELETE", ...; path: path and query beginning
    // with "/", appended unchanged to Server. body: nullopt sends no body.
    // contentType: media type of the body, "" = "application/json"; not sent
    // without a body. sensitive: values masked in every log line of the call and
    // in the Error's Endpoint.
    Result send(std::string_view method, std::string_view path, const std::optional<std::string>& body,
              std::string_view contentType, const std::vector<std::string>& sensitive = {}) const;

    Result get(std::string_view path, const std::vector<std::string>& sensitive = {}) const;
    Result post(std::string_view path, const std::string& body, const std::vector<std::string>& sensitive = {}) const;
    Result put(std::string_view path, const std::string& body, const std::vector<std::string>& sensitive = {}) const;
    Result putOnly(std::string_view path, const std::vector<std::string>& sensitive = {}) const;
    Result remove(std::string_view path, const std::vector<std::string>& sensitive = {}) const;

    // Asks the plugin manager to download and install a plugin. path carries the
    // plugin-manager token as its "token" query parameter; the token is masked in
    // the log and in the Error's Endpoint. Always basic authentication.
    Result installPluginWithUri(std::string_view path, const std::string& pluginUri,
                                const std::string& pluginName) const;

    // Sends a local file as a multipart form: the file part (field fileFieldName,
    // the file's base name as filename) first, then one text part per extra
    // field. A file that cannot be read fails before anything is sent. Always
    // basic authentication.
    Result postFileUpload(std::string_view path, const std::map<std::string, std::string>& extraFields,
                          const std::string& fileFieldName, const std::string& filePath) const;

private:
    // Sends the request and classifies the answer; a busy answer (429, 503)
    // is sent again after a wait, up to options.maxRetries times.
    struct Exchange;
    Result exchange(Exchange& call) const;

    std::shared_ptr<const transport::Connection> connection_;
};

}  // namespace bitbucket::client
