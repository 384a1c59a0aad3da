// The shared core of the Bitbucket stand-in server: configuration, the request
// and reply values every handler sees, the route table, authentication, the
// server's error bodies, the paging helper, the request log and the canned
// answers ("overrides") that tests install, the rate limiter, and the
// connections such answers hold open.
//
// The endpoints come in families, as the provider's resources do; each source
// file of a family has a registrar (families.h) that adds its routes to the
// core when the server starts. The server's objects live in one `Store`
// (state.h) behind `Core::mutex()`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "rate_limiter.h"
#include "state.h"

namespace devserver {

struct Config {
    std::string adminUser = "admin";
    std::string adminPassword;
    int port = 7990;
    int pageSize = 25;
    std::vector<std::string> tokens;
    int pluginInstallDelayMs = 1000;
    std::string appVersion = "8.9.1";
    bool stopOnStdinClose = false;
    // Serve HTTPS with this PEM certificate chain and private key (both or neither).
    std::string tlsCert;
    std::string tlsKey;
    // Requests per second and bucket size of the rate limiter; rate 0: no limit.
    double rateLimit = 0;
    int rateBurst = 0;
};

struct Request {
    std::string method;       // upper case as received ("HEAD" is routed as "GET")
    std::string target;       // path and query exactly as received
    std::string path;         // the path part of `target`, still escaped
    std::string decodedPath;  // `path` with its escapes resolved
    std::map<std::string, std::string> params;      // route parameters, unescaped
    std::multimap<std::string, std::string> query;  // query parameters, unescaped
    std::map<std::string, std::string> headers;     // lower-case names; repeats joined by ", "
    std::string body;

    // Header by lower-case name; empty when absent.
    std::string header(std::string_view lowerName) const;
    std::optional<std::string> queryValue(std::string_view name) const;
    // Route parameter; empty when the route has none of that name.
    const std::string& param(const std::string& name) const;
    // The media type of the body, lower case, without parameters.
    std::string mediaType() const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json;charset=UTF-8";
    std::vector<std::pair<std::string, std::string>> headers;
    // When set: the answer announces the whole body's length but the
    // connection is closed after this many bytes of it (a broken-off answer).
    std::optional<std::size_t> cutAfter;

    // How the answer goes out. Silent: nothing at all; Stall: the status line
    // and the headers, announcing the body's length, then nothing more (or,
    // with `cutAfter`, that many bytes of the body first). Either way the
    // connection is then held open (Core::hold) and closed without the rest.
    enum class Delivery { Complete, Silent, Stall };
    Delivery delivery = Delivery::Complete;
    std::optional<long long> holdMs;  // the longest hold; none: until another end
    unsigned long long holdEpoch = 0;  // Core's count of override clears when the answer was chosen
};

Reply jsonReply(int status, const nlohmann::json& body);
Reply emptyReply(int status);
// The server's failure body: {"errors":[{"context":null,"message":...,"exceptionName":...}]}.
Reply failure(int status, std::string_view message, std::string_view exceptionName);
Reply badRequest(std::string_view message);
Reply notFound(std::string_view message, std::string_view exceptionName);
Reply conflict(std::string_view message, std::string_view exceptionName);
Reply unsupportedMediaType(std::string_view mediaType);
// The server's 404 answers for a project or a repository that does not exist.
Reply projectNotFound(std::string_view key);
Reply repositoryNotFound(std::string_view key, std::string_view slug);

// The project a request's {key} names and, for a route with a {slug}, its
// repository; `error` is the server's 404 to answer when one of them does not
// exist. The caller holds Core::mutex().
struct RepositoryScope {
    Project* project = nullptr;
    Repository* repository = nullptr;
    std::optional<Reply> error;
};
RepositoryScope repositoryScope(Store& store, const Request& request);
// The server's 404 answers for a user or a group that does not exist.
Reply userNotFound(std::string_view name);
Reply groupNotFound(std::string_view name);

// The body as a JSON object, or the 400 reply to send instead.
struct JsonBody {
    nlohmann::json value;
    std::optional<Reply> error;
};
JsonBody objectBody(const Request& request);

// Typed members of a JSON object; a member of another type counts as absent.
std::optional<std::string> stringMember(const nlohmann::json& object, std::string_view key);
std::optional<bool> boolMember(const nlohmann::json& object, std::string_view key);
// The 400 reply for a member `key` that is present, not null and of another
// type than `is` tests ("<key> must be <want>."): a key of the wrong JSON type
// is refused rather than taken as absent.
std::optional<Reply> wrongTypeMember(const nlohmann::json& object, const char* key,
                                     bool (nlohmann::json::*is)() const, const char* want);

std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
bool containsIgnoringCase(std::string_view text, std::string_view part);
// Escapes a value for a URL path segment (unreserved characters stay).
std::string escapeSegment(std::string_view text);
// Resolves %XX escapes; a malformed escape stays as it is.
std::string percentDecode(std::string_view text);
std::string randomHex(std::size_t bytes);
long long nowMillis();

enum class Access {
    Authenticated,  // admin basic authentication or a configured bearer token
    Public,         // no credentials (the marketplace stand-in)
    Control,        // test control paths: no credentials, not logged, never overridden
};

using Handler = std::function<Reply(const Request&)>;

// Which part of a listing a paged request asks for.
struct PageRequest {
    std::size_t start = 0;
    std::size_t limit = 25;
    std::string filter;
};

class Core {
public:
    explicit Core(Config config);

    const Config& config() const { return config_; }
    // "http://127.0.0.1:PORT"; set once after binding, before serving.
    const std::string& baseUrl() const { return baseUrl_; }
    int port() const { return port_; }
    void setAddress(std::string baseUrl, int port);

    // The server's objects; every access holds `mutex()`.
    std::mutex& mutex() { return stateMutex_; }
    Store& store() { return store_; }

    // Adds a route. Pattern segments are literals, "{name}" or "{name}suffix"
    // (a segment that ends in the literal suffix, e.g. "{key}-key"); a
    // trailing "/" is insignificant.
    void route(std::string_view method, std::string_view pattern, Handler handler,
               Access access = Access::Authenticated);
    // Answers a request that matches no route (endpoints whose paths tests
    // choose at run time); nullopt leaves it to the next fallback, and in the
    // end to the server's 404. Registered while the server starts, like routes.
    // Requests under "/rest/" are authenticated before a fallback sees them.
    using Fallback = std::function<std::optional<Reply>(const Request&)>;
    void fallback(Fallback handler);

    // Serves one request: records it, authenticates it, answers an override
    // if one matches, else routes it.
    Reply handle(Request& request);

    // Ends the waits of delayed overrides and every hold at once; called when
    // the server stops.
    void shutdown();
    // Holds the connection of a Silent or Stall reply: returns when the
    // server stops, the overrides are cleared, the reply's `holdMs` has
    // passed, or `clientGone()` (asked every few tens of milliseconds) says
    // the client hung up. The transport then closes the connection.
    void hold(const Reply& reply, const std::function<bool()>& clientGone);
    // Waits up to `delay`, less when the server stops meanwhile.
    void pause(std::chrono::milliseconds delay);

    // A secret the stand-in hands out (an access token, a request token):
    // recorded so that tests can check it never reaches a log or Terraform's
    // output (GET /__devserver/secrets). `sentBack` says that clients send it
    // to the server again, so it may appear in the request log. Returns the
    // secret.
    std::string issueSecret(std::string secret, bool sentBack);
    // A new random secret of `bytes` random bytes in hexadecimal, issued as above.
    std::string issueRandomSecret(std::size_t bytes, bool sentBack);

    // Bearer tokens beyond the configured ones (the access tokens the
    // stand-in issued): given the token and the route parameters of the
    // request, who it authenticates as, or nullopt. Registered while the
    // server starts; called without mutex() held.
    using BearerCheck =
        std::function<std::optional<std::string>(const std::string& token, const std::map<std::string, std::string>& params)>;
    void bearerCheck(BearerCheck check) { bearerChecks_.push_back(std::move(check)); }

    // Paging: `start`, `limit` (capped at the configured page size) and
    // `filter` of the request.
    PageRequest pageRequest(const Request& request) const;
    // The page record of `values` for the request: `values`, `size`, `limit`,
    // `start`, `isLastPage` and `nextPageStart` when not last. The filter is
    // a case-insensitive substring of `nameOf(value)`.
    Reply pageReply(const Request& request, const std::vector<nlohmann::json>& values,
                    const std::function<std::string(const nlohmann::json&)>& nameOf) const;
    // Same, with the listed name in the string member `nameKey`.
    Reply pageReply(const Request& request, const std::vector<nlohmann::json>& values,
                    std::string_view nameKey = "name") const;

private:
    struct Segment {
        std::string literal;  // when not a parameter
        std::string param;    // parameter name, empty for a literal
        std::string suffix;   // literal tail of a parameter segment
    };
    struct Route {
        std::string method;
        std::vector<Segment> segments;
        Handler handler;
        Access access;
    };
    struct Override {
        long long id = 0;
        std::string method;  // empty matches every method
        std::string path;    // compared with the query when it contains "?"
        int status = 200;
        std::string body;
        std::string contentType;
        long long delayMs = 0;
        long long remaining = 0;  // 0: until cleared
        std::vector<std::pair<std::string, std::string>> headers;
        // Carry the request out first, then answer with what the override
        // gives (status, body, content type, headers), the rest from the
        // real answer.
        bool handle = false;
        bool hasStatus = false, hasBody = false, hasContentType = false;
        std::optional<std::size_t> cutAfter;
        Reply::Delivery delivery = Reply::Delivery::Complete;
        std::optional<long long> holdMs;
    };

    Reply answer(Request& request, Access access, const Route* route, bool methodMatches,
                 std::map<std::string, std::string> params);
    Reply dispatch(Request& request, const Route* route, bool methodMatches, std::map<std::string, std::string> params);
    const Route* match(const Request& request, std::vector<std::string> const& segments,
                       std::map<std::string, std::string>& params, bool& pathKnown) const;
    // Who the request authenticates as (the basic authentication user, or
    // the bearer token); nullopt when its credentials are not valid.
    std::optional<std::string> authenticatedUser(const Request& request,
                                                 const std::map<std::string, std::string>& params);
    // Adds the request to the log; returns its sequence number there.
    unsigned long long record(const Request& request);
    void recordStatus(unsigned long long entry, int status);
    // The first override matching the request (counted down), with the clear
    // count it was taken at.
    std::optional<Override> takeOverride(const Request& request, unsigned long long& epoch);
    void registerControlRoutes();

    Config config_;
    std::string baseUrl_;
    int port_ = 0;
    std::vector<Route> routes_;
    std::vector<Fallback> fallbacks_;
    std::vector<BearerCheck> bearerChecks_;

    std::mutex stateMutex_;
    Store store_;

    RateLimiter limiter_;

    std::mutex waitMutex_;  // taken after logMutex_ when both are held
    std::condition_variable waitDone_;
    bool stopping_ = false;
    unsigned long long clearEpoch_ = 0;  // times the overrides were cleared
    long long activeHolds_ = 0, endedHolds_ = 0;

    std::mutex logMutex_;  // the request log and the overrides
    std::vector<nlohmann::json> requests_;
    unsigned long long requestsDropped_ = 0;  // entries cleared from the log so far
    std::vector<std::pair<std::string, bool>> issuedSecrets_;  // secret, sent back
    std::deque<Override> overrides_;
    long long nextOverrideId_ = 1;
};

}  // namespace devserver
