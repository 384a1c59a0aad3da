// The HTTP exchange shared by the server client and the marketplace client:
// one libcurl handle per request, a fresh connection closed after the answer,
// proxies from the environment as Go programs read them, the configured or
// the platform's certificate authorities with peer and host verification, a
// time limit per request, and an end as soon as Terraform asks the provider
// to stop. Also the masking of secrets in every text that reaches a log line
// or an error.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bitbucket/client/client.h"
#include "bitbucket/client/proxy.h"
#include "terraform/stop_context.h"

namespace bitbucket::client::transport {

inline constexpr std::string_view kMask = "********";

// Replaces secrets in texts with kMask. Each secret is masked in every form it
// takes in a request or its trace: as written, JSON-escaped, query-escaped and
// path-escaped; longer forms are replaced first so that a secret containing
// another is masked whole. Empty secrets are ignored.
class Masker {
public:
    void add(std::string_view secret);
    // Adds the values of every query parameter of url named name (as written in
    // the URL and unescaped).
    void addQueryParameter(std::string_view url, std::string_view name);
    std::string apply(std::string_view text) const;
    bool empty() const { return forms_.empty(); }

private:
    std::vector<std::string> forms_;  // longest first, no duplicates
};

enum class Auth { None, Basic, Bearer };

// What every request of one client shares, fixed when the client is built.
struct Connection {
    // The longest one request may take, from connecting to the last byte of
    // the answer; zero for no limit.
    std::chrono::seconds timeout{0};
    // PEM certificates trusted instead of the HTTP library's system bundle;
    // null for that bundle.
    std::shared_ptr<const std::string> trustedCertificates;
    ProxyEnvironment proxies;
    // Ends requests in flight and refuses new ones once stopped; null for never.
    std::shared_ptr<const terraform::StopContext> stop;
};

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string url;     // absolute
    std::optional<std::string> body;
    std::vector<std::string> headers;  // "Name: value"; "Name:" removes a header the transport would add
    Auth auth = Auth::None;
    std::string username, password, token;
    // "GET /rest/api/1.0/projects/PRJ", secrets masked: how messages about
    // the request name it.
    std::string label;
    const Connection* connection = nullptr;  // null: no limit, no stop, no proxy, system bundle
};

struct Outcome {
    // Set when an answer arrived and its body was read in full.
    std::optional<Response> response;
    // Set (and response unset) when no answer arrived or its body could not be read.
    std::string transportError;
    // The response is a failure: a status below 200 or from 400 on, or a redirect
    // answering a request that is not a GET or HEAD (redirects are followed for
    // those only).
    bool failure = false;
    // For a refused redirect: its Location header ("" when absent).
    std::string refusedRedirect;
};

// Sends the request, then logs "Resp: %v Err: %v" and, for a failure, "Resp Body: %s",
// every text masked. Request-building problems (an invalid method, a URL with
// control characters or blanks, a header with a line break) are returned as
// transportError before anything is sent, and so is a request made after the
// stop. A request past its time limit fails with "no complete answer to
// <label> within <N> s (request_timeout)"; one in flight when the stop comes
// ends within a fraction of a second with "<label> cancelled: Terraform asked
// the provider to stop".
Outcome send(const Request& request, const Masker& masker);

// The texts of a request refused or cut short by the stop.
std::string notSentMessage(std::string_view label);
std::string cancelledMessage(std::string_view label);

// An error text when the path part of path (before "?" or "#") holds a segment
// "." or ".." (also percent-escaped); nullopt otherwise. Such a request is never
// sent: URL normalisation would make it address another object.
std::optional<std::string> checkDotSegments(std::string_view path);

// The one-line rendering of a response in the log: status line, protocol,
// headers (credential-carrying values replaced by the mask), content length.
std::string renderResponse(const Response& response, long long contentLength);

// Failure body of the server: the "errors" list, decoded leniently (anything
// that is not JSON, or not an object with a list of objects, gives nothing).
std::vector<ErrorMessage> decodeErrors(std::string_view body);

// Minimal JSON string quoting (the JSON text of a string value, quotes included).
std::string jsonQuote(std::string_view text);

}  // namespace bitbucket::client::transport
