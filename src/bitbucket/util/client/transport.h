// The HTTP exchange shared by the server client and the marketplace client:
// one libcurl easy handle per request, a fresh connection closed after the
// answer, no retries, proxies from the environment, the system certificate
// authorities with peer and host verification. Also the masking of secrets in
// every text that reaches a log line or an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bitbucket/util/client/client.h"

namespace bitbucket::util::client::transport {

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

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string url;     // absolute
    std::optional<std::string> body;
    std::vector<std::string> headers;  // "Name: value"; "Name:" removes a header the transport would add
    Auth auth = Auth::None;
    std::string username, password, token;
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
// transportError before anything is sent.
Outcome send(const Request& request, const Masker& masker);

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

}  // namespace bitbucket::util::client::transport
