#include "core.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <exception>
#include <random>

namespace devserver {

namespace {

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";

// What a request's route parameter is when the route has none of that name.
const std::string kNoParam;

// Returns -1 for anything that is not a hex digit, which percentDecode uses to leave malformed
// escapes alone.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits a path at "/" without the leading and trailing empty segments.
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t pos = 0;
    if (!path.empty() && path.front() == '/') pos = 1;
    // The bound is <= so that the piece after a final "/" is visited too. "/a/b/" yields "a", "b"
    // and "", and the last is dropped below; "/" alone yields no segments. Empty segments in the
    // middle stay, so "/a//b" has three and does not match a two-segment route.
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string_view::npos) next = path.size();
        segments.emplace_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    if (!segments.empty() && segments.back().empty()) segments.pop_back();
    return segments;
}

// Collects six bits per character and emits a byte whenever eight are available. For "YT", 24 and
// 19 combine to 1555; shifting right by the 4 bits left over gives 97, which is "a". Decoding
// stops at the first "=", missing padding is accepted, and any other character outside the
// alphabet gives nullopt.
std::optional<std::string> base64Decode(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == '=') break;
        else return std::nullopt;
        // Old bits run off the top of the unsigned buffer in long inputs. That is harmless because
        // at most the lowest 12 bits are still needed at this point.
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// Compares without an early exit, so the time taken does not reveal how much
// of a credential matched.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Accepts only a complete non-negative decimal number. Empty text, trailing characters such as
// "10x", a leading "+" or space, and values too large for long long all give nullopt.
std::optional<long long> parseCount(std::string_view text) {
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

// ---- requests and replies -------------------------------------------------------

std::string Request::header(std::string_view lowerName) const {
    auto it = headers.find(std::string(lowerName));
    return it == headers.end() ? std::string() : it->second;
}

// Unlike header(), this separates an absent parameter (nullopt) from one present with an empty
// value.
std::optional<std::string> Request::queryValue(std::string_view name) const {
    auto it = query.find(std::string(name));
    if (it == query.end()) return std::nullopt;
    return it->second;
}

const std::string& Request::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? kNoParam : it->second;
}

std::string Request::mediaType() const {
    std::string type = header("content-type");
    // Drops parameters after ";". "Application/JSON ; charset=utf-8" becomes "application/json"
    // once the trailing space is removed and the case lowered. Without a ";", find returns npos
    // and substr keeps the whole value.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
    return toLower(type);
}

Reply jsonReply(int status, const nlohmann::json& body) {
    Reply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

Reply emptyReply(int status) {
    Reply reply;
    reply.status = status;
    // A reply without a body should not announce a content type, so the default is cleared.
    reply.contentType.clear();
    return reply;
}

// Builds the error shape shared by the helpers below: an object whose "errors" array holds a
// single entry with a null context, the message and the exception name clients may switch on.
Reply failure(int status, std::string_view message, std::string_view exceptionName) {
    nlohmann::json error = {{"context", nullptr},
                            {"message", std::string(message)},
                            {"exceptionName", std::string(exceptionName)}};
    return jsonReply(status, nlohmann::json{{"errors", nlohmann::json::array({error})}});
}

Reply badRequest(std::string_view message) {
    return failure(400, message, "com.atlassian.bitbucket.validation.ArgumentValidationException");
}

Reply notFound(std::string_view message, std::string_view exceptionName) {
    return failure(404, message, exceptionName);
}

Reply conflict(std::string_view message, std::string_view exceptionName) {
    return failure(409, message, exceptionName);
}

Reply unsupportedMediaType(std::string_view mediaType) {
    return failure(415,
                   "The media type " + std::string(mediaType.empty() ? "(none)" : mediaType) +
                       " is not supported by this resource.",
                   "javax.ws.rs.NotSupportedException");
}

Reply projectNotFound(std::string_view key) {
    return notFound("Project " + std::string(key) + " does not exist.",
                    "com.atlassian.bitbucket.project.NoSuchProjectException");
}

Reply repositoryNotFound(std::string_view key, std::string_view slug) {
    return notFound("Repository " + std::string(key) + "/" + std::string(slug) + " does not exist.",
                    "com.atlassian.bitbucket.repository.NoSuchRepositoryException");
}

// Resolves the "key" and "slug" route parameters. Callers must check error before using the
// pointers: an unknown project stops the lookup with repository unset, and a route without a slug
// leaves repository unset with no error.
RepositoryScope repositoryScope(Store& store, const Request& request) {
    RepositoryScope scope;
    scope.project = store.project(request.param("key"));
    if (!scope.project) {
        scope.error = projectNotFound(request.param("key"));
        return scope;
    }
    if (request.params.count("slug")) {
        scope.repository = scope.project->repository(request.param("slug"));
        // Uses the stored project's key in the message, not the spelling from the request.
        if (!scope.repository) scope.error = repositoryNotFound(scope.project->key, request.param("slug"));
    }
    return scope;
}

Reply userNotFound(std::string_view name) {
    return notFound("User " + std::string(name) + " does not exist.", "com.atlassian.bitbucket.user.NoSuchUserException");
}

Reply groupNotFound(std::string_view name) {
    return notFound("Group " + std::string(name) + " does not exist.",
                    "com.atlassian.bitbucket.user.NoSuchGroupException");
}

JsonBody objectBody(const Request& request) {
    JsonBody result;
    // The final false turns parse exceptions off, so malformed or empty input gives a discarded
    // value, which is tested next. Valid JSON that is not an object, such as an array, is refused
    // with the same 400.
    result.value = nlohmann::json::parse(request.body, nullptr, false);
    if (result.value.is_discarded() || !result.value.is_object()) {
        result.error = badRequest("The request body is not a JSON object.");
    }
    return result;
}

// A member of the wrong type counts as missing, so callers that must reject wrong types have to
// check for them separately.
std::optional<std::string> stringMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> boolMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<Reply> wrongTypeMember(const nlohmann::json& object, const char* key,
                                     bool (nlohmann::json::*is)() const, const char* want) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null() || ((*it).*is)()) return std::nullopt;
    return badRequest(std::string(key) + " must be " + want + ".");
}

std::string toLower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is required: passing a negative char to tolower is undefined, and
    // bytes above 127 are negative where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string toUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// An empty part is found in every text.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
    return toLower(text).find(toLower(part)) != std::string::npos;
}

std::string escapeSegment(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kUpperHexDigits[u >> 4]);
            out.push_back(kUpperHexDigits[u & 0xF]);
        }
    }
    return out;
}

// Malformed or truncated escapes are copied through unchanged: "%41" becomes "A", while "%4" and
// "%zz" stay as they are. "+" is not turned into a space.
std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string randomHex(std::size_t bytes) {
    std::random_device device;
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned value = device() & 0xFF;
        out.push_back(kLowerHexDigits[value >> 4]);
        out.push_back(kLowerHexDigits[value & 0xF]);
    }
    return out;
}

long long nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ---- the core -------------------------------------------------------------------

Core::Core(Config config) : config_(std::move(config)), limiter_(config_.rateLimit, config_.rateBurst) {
    registerControlRoutes();
}

void Core::setAddress(std::string baseUrl, int port) {
    baseUrl_ = std::move(baseUrl);
    port_ = port;
}

// Turns a pattern into segments that are either literals or a parameter with an optional fixed
// suffix. "{name}.git" is stored as param "name" and suffix ".git". A segment that opens with "{"
// is expected to contain the closing "}". Adding a route can move the elements of routes_, which
// invalidates pointers returned by match().
void Core::route(std::string_view method, std::string_view pattern, Handler handler, Access access) {
    Route route;
    route.method = toUpper(method);
    route.handler = std::move(handler);
    route.access = access;
    for (auto& part : splitPath(pattern)) {
        Segment segment;
        if (part.size() > 1 && part.front() == '{') {
            auto close = part.find('}');
            segment.param = part.substr(1, close - 1);
            segment.suffix = part.substr(close + 1);
        } else {
            segment.literal = part;
        }
        route.segments.push_back(std::move(segment));
    }
    routes_.push_back(std::move(route));
}

void Core::fallback(Fallback handler) { fallbacks_.push_back(std::move(handler)); }

// Returns the first route that fits both path and method. If only the path fits, it returns the
// first such route and leaves params untouched, so handle() must compare the methods itself. Null
// means no route has this path.
const Core::Route* Core::match(const Request& request, std::vector<std::string> const& segments,
                               std::map<std::string, std::string>& params, bool& pathKnown) const {
    // HEAD is served by GET routes.
    std::string method = request.method == "HEAD" ? "GET" : request.method;
    pathKnown = false;
    const Route* known = nullptr;
    for (const auto& route : routes_) {
        if (route.segments.size() != segments.size()) continue;
        std::map<std::string, std::string> found;
        bool ok = true;
        for (std::size_t i = 0; ok && i < segments.size(); ++i) {
            const auto& want = route.segments[i];
            const auto& have = segments[i];
            if (want.param.empty()) {
                // Literals compare exactly, including case.
                ok = want.literal == have;
            } else if (have.size() > want.suffix.size() &&
                       have.compare(have.size() - want.suffix.size(), want.suffix.size(), want.suffix) == 0) {
                found[want.param] = have.substr(0, have.size() - want.suffix.size());
            } else {
                ok = false;
            }
        }
        if (!ok) continue;
        if (route.method == method) {
            params = std::move(found);
            pathKnown = true;
            return &route;
        }
        // Keep searching, because a later route may have the same path with the right method.
        if (!known) known = &route;
    }
    if (known) {
        pathKnown = true;
        return known;  // caller sees the method differs
    }
    return nullptr;
}

std::optional<std::string> Core::authenticatedUser(const Request& request,
                                                   const std::map<std::string, std::string>& params) {
    std::string header = request.header("authorization");
    auto space = header.find(' ');
    if (space == std::string::npos) return std::nullopt;
    std::string scheme = toLower(header.substr(0, space));
    std::string credentials = header.substr(space + 1);
    while (!credentials.empty() && credentials.front() == ' ') credentials.erase(0, 1);
    if (scheme == "basic") {
        auto decoded = base64Decode(credentials);
        if (!decoded) return std::nullopt;
        auto colon = decoded->find(':');
        if (colon == std::string::npos) return std::nullopt;
        std::string user = decoded->substr(0, colon);
        std::string secret = decoded->substr(colon + 1);
        if (user != config_.adminUser || secret.empty()) return std::nullopt;
        // A personal access token also serves as the password, as on the server.
        bool ok = sameSecret(secret, config_.adminPassword);
        for (const auto& token : config_.tokens) ok = sameSecret(secret, token) || ok;
        if (!ok) return std::nullopt;
        return "user " + user;
    }
    if (scheme == "bearer") {
        if (credentials.empty()) return std::nullopt;
        bool ok = false;
        for (const auto& token : config_.tokens) ok = sameSecret(credentials, token) || ok;
        if (ok) return "token " + credentials;
        for (const auto& check : bearerChecks_)
            if (auto who = check(credentials, params)) return who;
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {
// The request log is readable by anyone on the machine: it shows which scheme
// and user a request authenticated with, never the secret itself.
std::string maskedAuthorization(const std::string& header) {
    auto space = header.find(' ');
    if (space == std::string::npos) return "********";
    std::string scheme = header.substr(0, space);
    if (toLower(scheme) == "basic") {
        auto decoded = base64Decode(header.substr(space + 1));
        // Credentials that do not decode, or hold no colon, fall through to the fully masked form,
        // because there is no user name to separate from the secret.
        auto colon = decoded ? decoded->find(':') : std::string::npos;
        if (colon != std::string::npos) return scheme + " " + decoded->substr(0, colon) + ":********";
    }
    return scheme + " ********";
}
}  // namespace

unsigned long long Core::record(const Request& request) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers)
        headers[name] = name == "authorization" ? maskedAuthorization(value) : value;
    nlohmann::json entry = {{"method", request.method},
                            {"path", request.target},
                            {"headers", std::move(headers)},
                            {"body", request.body},
                            {"receivedMs", nowMillis()},
                            {"status", nullptr}};
    std::lock_guard lock(logMutex_);
    requests_.push_back(std::move(entry));
    return requestsDropped_ + requests_.size() - 1;
}

void Core::recordStatus(unsigned long long entry, int status) {
    std::lock_guard lock(logMutex_);
    if (entry >= requestsDropped_ && entry - requestsDropped_ < requests_.size()) {
        requests_[entry - requestsDropped_]["status"] = status;
    }
}

std::optional<Core::Override> Core::takeOverride(const Request& request, unsigned long long& epoch) {
    std::lock_guard lock(logMutex_);
    {
        std::lock_guard waitLock(waitMutex_);
        epoch = clearEpoch_;
    }
    for (auto it = overrides_.begin(); it != overrides_.end(); ++it) {
        if (!it->method.empty() && it->method != request.method) continue;
        bool withQuery = it->path.find('?') != std::string::npos;
        bool hit = withQuery ? it->path == request.target
                             : (it->path == request.path || it->path == request.decodedPath);
        if (!hit) continue;
        Override chosen = *it;
        if (it->remaining > 0 && --it->remaining == 0) overrides_.erase(it);
        return chosen;
    }
    return std::nullopt;
}

Reply Core::handle(Request& request) {
    std::vector<std::string> segments = splitPath(request.path);
    for (auto& segment : segments) segment = percentDecode(segment);

    std::map<std::string, std::string> params;
    bool pathKnown = false;
    const Route* route = match(request, segments, params, pathKnown);
    std::string method = request.method == "HEAD" ? "GET" : request.method;
    bool methodMatches = route && route->method == method;

    Access access;
    if (route) access = route->access;
    else if (startsWith(request.path, "/__devserver/")) access = Access::Control;
    else if (startsWith(request.path, "/rest/")) access = Access::Authenticated;
    else access = Access::Public;

    if (access == Access::Control) return dispatch(request, route, methodMatches, std::move(params));
    unsigned long long entry = record(request);
    Reply reply = answer(request, access, route, methodMatches, std::move(params));
    if (reply.delivery != Reply::Delivery::Silent) recordStatus(entry, reply.status);
    return reply;
}

Reply Core::answer(Request& request, Access access, const Route* route, bool methodMatches,
                   std::map<std::string, std::string> params) {
    if (access == Access::Authenticated) {
        auto user = authenticatedUser(request, params);
        if (!user) {
            return failure(401, "Authentication failed. Please check your credentials and try again.",
                           "com.atlassian.bitbucket.auth.IncorrectPasswordAuthenticationException");
        }
        // A refused request is not carried out, and no override sees it.
        if (auto retryAfter = limiter_.take(*user)) {
            Reply reply = failure(429, "Rate limit exceeded",
                                  "com.atlassian.bitbucket.throttle.RateLimitExceededException");
            reply.headers.emplace_back("Retry-After", std::to_string(*retryAfter));
            return reply;
        }
    }
    unsigned long long epoch = 0;
    auto canned = takeOverride(request, epoch);
    if (!canned) return dispatch(request, route, methodMatches, std::move(params));
    if (canned->delayMs > 0) pause(std::chrono::milliseconds(canned->delayMs));
    Reply reply;
    if (canned->handle) reply = dispatch(request, route, methodMatches, std::move(params));
    if (!canned->handle || canned->hasStatus) reply.status = canned->status;
    if (!canned->handle || canned->hasBody) reply.body = canned->body;
    if (!canned->handle || canned->hasContentType) reply.contentType = canned->contentType;
    reply.headers.insert(reply.headers.end(), canned->headers.begin(), canned->headers.end());
    reply.cutAfter = canned->cutAfter;
    reply.delivery = canned->delivery;
    reply.holdMs = canned->holdMs;
    reply.holdEpoch = epoch;
    return reply;
}

// Runs with no lock held, so handlers may take logMutex_ themselves, as the control routes and
// issueSecret() do. Standard exceptions from handlers and fallbacks become a 500 reply.
Reply Core::dispatch(Request& request, const Route* route, bool methodMatches, std::map<std::string, std::string> params) {
    if (!route) {
        try {
            // Fallbacks are tried in registration order, and the first to return a reply ends the
            // search.
            for (const auto& fallback : fallbacks_)
                if (auto reply = fallback(request)) return *reply;
        } catch (const std::exception& e) {
            return failure(500, std::string("Internal error: ") + e.what(), "java.lang.IllegalStateException");
        }
        return notFound("No resource exists at " + request.decodedPath + ".",
                        "com.atlassian.bitbucket.rest.NoSuchResourceException");
    }
    if (!methodMatches) {
        return failure(405, "Method " + request.method + " is not allowed for " + request.decodedPath + ".",
                       "javax.ws.rs.NotAllowedException");
    }
    request.params = std::move(params);
    try {
        return route->handler(request);
    } catch (const std::exception& e) {
        return failure(500, std::string("Internal error: ") + e.what(), "java.lang.IllegalStateException");
    }
}

void Core::shutdown() {
    {
        std::lock_guard lock(waitMutex_);
        // Set under the mutex so that a thread in pause() cannot miss the change between testing
        // stopping_ and going to sleep.
        stopping_ = true;
    }
    waitDone_.notify_all();
}

void Core::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(waitMutex_);
    // The predicate ignores spurious wakeups and ends the wait early on shutdown; once stopping_
    // is set, later pauses return at once.
    waitDone_.wait_for(lock, delay, [this] { return stopping_; });
}

void Core::hold(const Reply& reply, const std::function<bool()>& clientGone) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kSlice = std::chrono::milliseconds(25);
    std::optional<Clock::time_point> deadline;
    if (reply.holdMs) deadline = Clock::now() + std::chrono::milliseconds(*reply.holdMs);
    std::unique_lock lock(waitMutex_);
    ++activeHolds_;
    auto released = [&] { return stopping_ || clearEpoch_ != reply.holdEpoch; };
    while (!released()) {
        auto wake = Clock::now() + kSlice;
        if (deadline && *deadline <= wake) {
            waitDone_.wait_until(lock, *deadline, released);
            break;
        }
        if (waitDone_.wait_until(lock, wake, released)) break;
        lock.unlock();
        bool gone = clientGone();
        lock.lock();
        if (gone) break;
    }
    --activeHolds_;
    ++endedHolds_;
}

// Remembers the secret together with its sentBack flag for the control route that lists them, then
// hands it back so that callers can issue and use it in one expression.
std::string Core::issueSecret(std::string secret, bool sentBack) {
    std::lock_guard lock(logMutex_);
    issuedSecrets_.emplace_back(secret, sentBack);
    return secret;
}

std::string Core::issueRandomSecret(std::size_t bytes, bool sentBack) {
    return issueSecret(randomHex(bytes), sentBack);
}

// ---- paging ---------------------------------------------------------------------

PageRequest Core::pageRequest(const Request& request) const {
    PageRequest page;
    auto limitCap = static_cast<std::size_t>(config_.pageSize);
    page.limit = limitCap;
    if (auto start = request.queryValue("start")) {
        if (auto value = parseCount(*start)) page.start = static_cast<std::size_t>(*value);
    }
    if (auto limit = request.queryValue("limit")) {
        if (auto value = parseCount(*limit); value && *value > 0) {
            page.limit = std::min(static_cast<std::size_t>(*value), limitCap);
        }
    }
    page.filter = request.queryValue("filter").value_or("");
    return page;
}

// Filters first and pages second, so start counts matching values only. With 5 matches, start=2
// and limit=2, it lists indexes 2 and 3, reports isLastPage false and sets nextPageStart to 4.
Reply Core::pageReply(const Request& request, const std::vector<nlohmann::json>& values,
                      const std::function<std::string(const nlohmann::json&)>& nameOf) const {
    PageRequest page = pageRequest(request);
    // Holds pointers into values to avoid copying JSON that may not be on the page; they are used
    // only during this call.
    std::vector<const nlohmann::json*> matched;
    matched.reserve(values.size());
    for (const auto& value : values) {
        if (page.filter.empty() || containsIgnoringCase(nameOf(value), page.filter)) matched.push_back(&value);
    }
    // A start past the end gives an empty last page, though the reply still echoes the start that
    // was asked for.
    std::size_t begin = std::min(page.start, matched.size());
    std::size_t end = std::min(begin + page.limit, matched.size());
    nlohmann::json listed = nlohmann::json::array();
    for (std::size_t i = begin; i < end; ++i) listed.push_back(*matched[i]);
    bool last = end >= matched.size();
    nlohmann::json body = {{"size", end - begin},
                           {"limit", page.limit},
                           {"start", page.start},
                           {"isLastPage", last},
                           {"values", std::move(listed)}};
    if (!last) body["nextPageStart"] = end;
    return jsonReply(200, body);
}

Reply Core::pageReply(const Request& request, const std::vector<nlohmann::json>& values,
                      std::string_view nameKey) const {
    std::string key(nameKey);
    // Values without a string under this key are filtered as if their name were empty, so they
    // drop out once a filter is given.
    return pageReply(request, values,
                     [&key](const nlohmann::json& value) { return stringMember(value, key).value_or(""); });
}

// ---- control paths --------------------------------------------------------------

void Core::registerControlRoutes() {
    route("GET", "/__devserver/health", [](const Request&) {
        Reply reply;
        reply.body = "ok";
        reply.contentType = "text/plain";
        return reply;
    }, Access::Control);

    route("GET", "/__devserver/requests", [this](const Request&) {
        std::lock_guard lock(logMutex_);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& entry : requests_) list.push_back(entry);
        return jsonReply(200, list);
    }, Access::Control);

    route("DELETE", "/__devserver/requests", [this](const Request&) {
        std::lock_guard lock(logMutex_);
        requestsDropped_ += requests_.size();
        requests_.clear();
        return emptyReply(204);
    }, Access::Control);

    route("GET", "/__devserver/secrets", [this](const Request&) {
        std::lock_guard lock(logMutex_);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [secret, sentBack] : issuedSecrets_) list.push_back({{"secret", secret}, {"sentBack", sentBack}});
        return jsonReply(200, list);
    }, Access::Control);

    route("GET", "/__devserver/overrides", [this](const Request&) {
        std::lock_guard lock(logMutex_);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& o : overrides_) {
            list.push_back({{"id", o.id}, {"method", o.method}, {"path", o.path}, {"status", o.status},
                            {"remaining", o.remaining}, {"silent", o.delivery == Reply::Delivery::Silent},
                            {"stall", o.delivery == Reply::Delivery::Stall}});
        }
        return jsonReply(200, list);
    }, Access::Control);

    route("POST", "/__devserver/overrides", [this](const Request& request) {
        auto body = objectBody(request);
        if (body.error) return *body.error;
        const auto& wanted = body.value;
        Override o;
        o.method = toUpper(stringMember(wanted, "method").value_or(""));
        o.path = stringMember(wanted, "path").value_or("");
        if (o.path.empty() || o.path.front() != '/') return badRequest("An override needs a path beginning with \"/\".");
        if (wanted.contains("status")) {
            if (!wanted["status"].is_number_integer()) return badRequest("status must be an integer.");
            o.status = wanted["status"].get<int>();
            if (o.status < 100 || o.status > 599) return badRequest("status must be between 100 and 599.");
            o.hasStatus = true;
        }
        if (wanted.contains("body")) {
            o.body = wanted["body"].is_string() ? wanted["body"].get<std::string>() : wanted["body"].dump();
            o.hasBody = true;
        }
        o.hasContentType = wanted.contains("contentType");
        o.contentType = stringMember(wanted, "contentType").value_or("application/json");
        if (wanted.contains("handle")) {
            if (!wanted["handle"].is_boolean()) return badRequest("handle must be a boolean.");
            o.handle = wanted["handle"].get<bool>();
        }
        if (wanted.contains("cutAfter")) {
            if (!wanted["cutAfter"].is_number_unsigned()) return badRequest("cutAfter must be a non-negative integer.");
            o.cutAfter = wanted["cutAfter"].get<std::size_t>();
        }
        for (const char* key : {"delayMs", "times", "holdMs"}) {
            if (!wanted.contains(key)) continue;
            if (!wanted[key].is_number_integer() || wanted[key].get<long long>() < 0) {
                return badRequest(std::string(key) + " must be a non-negative integer.");
            }
            long long value = wanted[key].get<long long>();
            if (std::string_view(key) == "delayMs") o.delayMs = value;
            else if (std::string_view(key) == "times") o.remaining = value;
            else o.holdMs = value;
        }
        for (auto [key, delivery] : {std::pair{"silent", Reply::Delivery::Silent},
                                     std::pair{"stall", Reply::Delivery::Stall}}) {
            if (!wanted.contains(key)) continue;
            if (!wanted[key].is_boolean()) return badRequest(std::string(key) + " must be a boolean.");
            if (!wanted[key].get<bool>()) continue;
            if (o.delivery != Reply::Delivery::Complete) return badRequest("An override is silent or stalls, not both.");
            o.delivery = delivery;
        }
        if (o.holdMs && o.delivery == Reply::Delivery::Complete) {
            return badRequest("holdMs needs \"silent\" or \"stall\".");
        }
        if (wanted.contains("headers")) {
            if (!wanted["headers"].is_object()) return badRequest("headers must be an object of strings.");
            for (const auto& [name, value] : wanted["headers"].items()) {
                if (!value.is_string()) return badRequest("headers must be an object of strings.");
                o.headers.emplace_back(name, value.get<std::string>());
            }
        }
        std::lock_guard lock(logMutex_);
        o.id = nextOverrideId_++;
        overrides_.push_back(o);
        return jsonReply(201, {{"id", o.id}});
    }, Access::Control);

    route("DELETE", "/__devserver/overrides", [this](const Request&) {
        std::lock_guard lock(logMutex_);
        overrides_.clear();
        {
            std::lock_guard waitLock(waitMutex_);
            ++clearEpoch_;
        }
        waitDone_.notify_all();  // ends the holds of cleared overrides
        return emptyReply(204);
    }, Access::Control);

    route("GET", "/__devserver/holds", [this](const Request&) {
        std::lock_guard lock(waitMutex_);
        return jsonReply(200, {{"active", activeHolds_}, {"ended", endedHolds_}});
    }, Access::Control);

    route("GET", "/__devserver/rate-limit", [this](const Request&) {
        nlohmann::json rate = nullptr, burst = nullptr;
        if (limiter_.enabled()) {
            rate = limiter_.rate();
            burst = limiter_.burst();
        }
        return jsonReply(200, {{"limited", limiter_.limited()}, {"rate", rate}, {"burst", burst}});
    }, Access::Control);
}

}  // namespace devserver
