/*
 * Sends one HTTP request through a libcurl that is loaded at run time, and turns what happens into
 * an Outcome. The send function checks the request, sets up a handle, and lets a polling loop
 * drive the transfer while callbacks collect the answer in a Capture. An error before a usable
 * answer becomes a transport error, whereas a 2xx answer whose body is cut short is still
 * returned, with the reason attached. A Masker replaces registered secrets in text meant for logs
 * and errors, so secrets must be registered before the request is sent. The loaded function table
 * is shared by all requests; handles and captures belong to one request.
 */
#include "bitbucket/client/transport.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>

#include "bitbucket/client/escape.h"
#include "terraform/log.h"

namespace bitbucket::client::transport {
namespace {

// Bounds the connection phase by itself, so it also applies when the connection sets no overall
// timeout.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 10;

// libcurl is loaded on the first request rather than linked: it pulls in
// dozens of shared libraries (TLS, Kerberos, LDAP, ...), and most plugin
// launches (schema, validation, plans of new objects) never send a request.
// The header still supplies the types and constants; every call goes through
// this table.
struct Curl {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* handle);
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
    CURLM* (*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* handle);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeoutMs, int* ready);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
    CURLMcode (*multi_cleanup)(CURLM* multi);
    const char* (*multi_strerror)(CURLMcode code);
};

// The name carries the ABI number, since the plain libcurl.so link usually comes with development
// packages only.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlLoad {
    Curl api{};
    std::string error;  // why the library is unusable; empty when loaded
};

// Looks up one symbol and stores it with the type of the table's field, so that field must have
// the exact signature of the C function. Just the first missing name is kept in `error`; later
// calls still fill in their fields.
template <class Fn>
bool resolve(void* library, const char* name, Fn& fn, std::string& error) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (!fn && error.empty()) error = std::string("symbol ") + name + " missing";
    return fn != nullptr;
}

CurlLoad loadCurl() {
    CurlLoad out;
    // RTLD_NOW makes unresolved dependencies fail here, where they can be reported, and not in the
    // middle of a request. RTLD_LOCAL keeps the library's symbols out of the lookup of libraries
    // loaded later.
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        out.error = why ? why : "not found";
    } else {
        Curl& c = out.api;
        std::string& e = out.error;
        resolve(library, "curl_global_init", c.global_init, e);
        resolve(library, "curl_easy_init", c.easy_init, e);
        resolve(library, "curl_easy_cleanup", c.easy_cleanup, e);
        resolve(library, "curl_easy_setopt", c.easy_setopt, e);
        resolve(library, "curl_easy_getinfo", c.easy_getinfo, e);
        resolve(library, "curl_easy_strerror", c.easy_strerror, e);
        resolve(library, "curl_slist_append", c.slist_append, e);
        resolve(library, "curl_slist_free_all", c.slist_free_all, e);
        resolve(library, "curl_multi_init", c.multi_init, e);
        resolve(library, "curl_multi_add_handle", c.multi_add_handle, e);
        resolve(library, "curl_multi_remove_handle", c.multi_remove_handle, e);
        resolve(library, "curl_multi_perform", c.multi_perform, e);
        resolve(library, "curl_multi_poll", c.multi_poll, e);
        resolve(library, "curl_multi_info_read", c.multi_info_read, e);
        resolve(library, "curl_multi_cleanup", c.multi_cleanup, e);
        resolve(library, "curl_multi_strerror", c.multi_strerror, e);
        // The call goes through the table, so it may run only when no symbol is missing; otherwise
        // the pointer could be null.
        if (e.empty() && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) e = "initialisation failed";
        // The library stays loaded for the life of the process.
    }
    if (!out.error.empty()) out.error = std::string("cannot load the HTTP library ") + kCurlLibrary + ": " + out.error;
    return out;
}

// The loaded table, or nullptr with the reason in `error`.
const Curl* curl(std::string& error) {
    static std::once_flag once;
    static CurlLoad loaded;
    // Concurrent first requests wait here for a single load, which also keeps the global
    // initialisation to one run. A failure is remembered as well: later requests get the same
    // error without another attempt.
    std::call_once(once, [] { loaded = loadCurl(); });
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The text as it appears inside a JSON string, without the surrounding quotes: a"b becomes a\"b.
// Invalid UTF-8 is replaced, because the default handler would throw.
std::string jsonEscaped(std::string_view secret, bool asciiOnly) {
    std::string quoted = nlohmann::json(std::string(secret))
                             .dump(-1, ' ', asciiOnly, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

// The search goes on behind each replacement, so inserted text is not searched again. `what` must
// not be empty: an empty string is found at every position and the loop would not end. Masker::add
// keeps empty forms out for this reason.
void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

// Fills in the reason when a status line has none; a code outside this list gets an empty phrase.
const char* reasonPhrase(int code) {
    switch (code) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "";
    }
}

// Headers whose values renderResponse hides by name, whether or not the value was registered with
// the Masker.
bool isCredentialHeader(std::string_view name) {
    return equalsIgnoreCase(name, "Set-Cookie") || equalsIgnoreCase(name, "Set-Cookie2") ||
           equalsIgnoreCase(name, "upm-token") || equalsIgnoreCase(name, "Authorization") ||
           equalsIgnoreCase(name, "Proxy-Authorization");
}

// The characters HTTP allows in a token, used here to check the method. Spaces and control
// characters are excluded, so a method cannot break up the request line.
bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// What libcurl hands us while the answer arrives. Every status line starts a
// new answer (interim 1xx answers and followed redirects are dropped).
struct Capture {
    Response response;
    bool sawStatusLine = false;
    bool headersDone = false;  // the current answer's header block has ended
};

// libcurl calls this once per header line. Each path returns the full length, because any other
// value makes libcurl abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* capture = static_cast<Capture*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        Response fresh;
        std::string_view rest = trim(line);
        size_t space = rest.find(' ');
        std::string_view proto = rest.substr(0, space);
        fresh.proto = proto == "HTTP/2" ? "HTTP/2.0" : proto == "HTTP/3" ? "HTTP/3.0" : std::string(proto);
        // "HTTP/1.1 404 Not Found" splits into the protocol, the code "404" and the reason "Not
        // Found". "HTTP/2 200" has no reason, so its status becomes "200 OK" through reasonPhrase.
        std::string_view tail = space == std::string_view::npos ? std::string_view() : trim(rest.substr(space + 1));
        size_t codeEnd = tail.find(' ');
        std::string_view code = tail.substr(0, codeEnd);
        std::string_view reason = codeEnd == std::string_view::npos ? std::string_view() : trim(tail.substr(codeEnd + 1));
        int status = 0;
        for (char c : code) {
            if (c < '0' || c > '9') break;
            status = status * 10 + (c - '0');
        }
        fresh.statusCode = status;
        fresh.status = std::string(code) + " " + (reason.empty() ? std::string(reasonPhrase(status)) : std::string(reason));
        // Replacing the whole response also discards the headers and body of the previous answer,
        // so the body of a followed redirect does not run into the final one.
        capture->response = std::move(fresh);
        capture->sawStatusLine = true;
        capture->headersDone = false;
        return length;
    }
    if (!capture->sawStatusLine) return length;
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) content.remove_suffix(1);
    if (content.empty()) {  // end of this answer's headers
        capture->headersDone = true;
        return length;
    }
    auto& headers = capture->response.headers;
    // A line that starts with a blank continues the previous header's value and is joined to it
    // with one space. This test comes before the search for a colon, since a continuation may
    // contain one.
    if ((content.front() == ' ' || content.front() == '\t') && !headers.empty()) {
        headers.back().second += ' ';
        headers.back().second += trim(content);
        return length;
    }
    size_t colon = content.find(':');
    if (colon == std::string_view::npos) return length;
    headers.emplace_back(std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
    return length;
}

// libcurl delivers the body in pieces of arbitrary size, possibly with zero bytes, so each piece
// is appended by length. Returning less than that length would abort the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* capture = static_cast<Capture*>(user);
    capture->response.body.append(data, size * count);
    return size * count;
}

// Owns the libcurl objects of one request, so that each early return in send releases them.
// Copying is disabled because two owners would free the same handles.
struct EasyHandle {
    explicit EasyHandle(const Curl& c) : api(c), handle(c.easy_init()) {}
    ~EasyHandle() {
        if (multi) {
            // The handle has to leave the multi handle before either is cleaned up, and the header
            // list may go only after the transfer has let go of it.
            api.multi_remove_handle(multi, handle);
            api.multi_cleanup(multi);
        }
        if (headers) api.slist_free_all(headers);
        if (handle) api.easy_cleanup(handle);
    }
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    const Curl& api;
    // Null when libcurl could not create a handle; send checks this before use.
    CURL* handle;
    curl_slist* headers = nullptr;
    CURLM* multi = nullptr;
};

// How often a transfer in flight looks at the stop.
constexpr int kStopPollMs = 100;

enum class Ending { Done, Stopped };

// Runs the transfer on a multi handle of its own, so that the stop can end it
// between two turns of the event loop; `rc` is the transfer's result.
Ending perform(EasyHandle& easy, const terraform::StopContext* stop, CURLcode& rc, std::string& failure) {
    const Curl& c = easy.api;
    easy.multi = c.multi_init();
    if (!easy.multi || c.multi_add_handle(easy.multi, easy.handle) != CURLM_OK) {
        // The easy handle was never attached, so the multi handle is released here and cleared;
        // otherwise the destructor would try to detach it.
        if (easy.multi) c.multi_cleanup(easy.multi);
        easy.multi = nullptr;
        failure = "cannot start the HTTP transfer";
        rc = CURLE_FAILED_INIT;
        return Ending::Done;
    }
    int running = 1;
    while (true) {
        CURLMcode mc = c.multi_perform(easy.multi, &running);
        if (mc != CURLM_OK) {
            failure = c.multi_strerror(mc);
            rc = CURLE_FAILED_INIT;
            return Ending::Done;
        }
        // Completion is tested before the stop, so a transfer that finishes in the same turn still
        // counts as done.
        if (running == 0) break;
        if (stop && stop->stopped()) return Ending::Stopped;
        // Returns early on network activity and after 100 ms at the latest, which bounds how long
        // a stop goes unnoticed while waiting.
        mc = c.multi_poll(easy.multi, nullptr, 0, kStopPollMs, nullptr);
        if (mc != CURLM_OK) {
            failure = c.multi_strerror(mc);
            rc = CURLE_FAILED_INIT;
            return Ending::Done;
        }
    }
    rc = CURLE_OK;
    int left = 0;
    // multi_perform reports errors of the multi handle only; the result of the transfer itself
    // comes in its DONE message.
    while (CURLMsg* message = c.multi_info_read(easy.multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy.handle) rc = message->data.result;
    return Ending::Done;
}

// Returns the reason for refusing the request, or nullopt. The text is not masked here, so the
// caller has to do that.
std::optional<std::string> validate(const Request& request) {
    if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), isTokenChar))
        return "invalid HTTP method \"" + request.method + "\"";
    for (char c : request.url) {
        auto u = static_cast<unsigned char>(c);
        // Spaces, control characters and DEL are refused, while bytes from 0x80 up pass. The URL
        // is quoted as JSON so that a line break in it shows up as \n in the message.
        if (u <= 0x20 || u == 0x7F) return "invalid character in URL " + jsonQuote(request.url);
    }
    for (const auto& header : request.headers) {
        // A line break would start another header line in the request. The message leaves the
        // header out, since its value may be a credential.
        if (header.find_first_of("\r\n") != std::string::npos) return "invalid line break in request header";
    }
    return std::nullopt;
}

bool hasHeader(const std::vector<std::string>& headers, std::string_view name) {
    for (const auto& header : headers) {
        size_t colon = header.find(':');
        if (colon != std::string::npos && equalsIgnoreCase(std::string_view(header).substr(0, colon), name))
            return true;
    }
    return false;
}

}  // namespace

void Masker::add(std::string_view secret) {
    if (secret.empty()) return;
    // A secret can turn up as is, in JSON with or without non-ASCII characters escaped, or in a
    // URL, so each spelling is registered. Equal spellings are stored once.
    std::string candidates[] = {std::string(secret), jsonEscaped(secret, false), jsonEscaped(secret, true),
                                escapeQueryValue(secret), escapePathSegment(secret)};
    for (auto& form : candidates) {
        if (form.empty() || std::find(forms_.begin(), forms_.end(), form) != forms_.end()) continue;
        forms_.push_back(std::move(form));
    }
    // Longer forms must be replaced first. With "abc" and "abc123" registered, replacing "abc"
    // first would leave "123" of the longer secret readable.
    std::stable_sort(forms_.begin(), forms_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// Registers the value of a query parameter both as written in the URL and decoded. For
// "?token=a%2Fb&x=1" and the name "token" these are "a%2Fb" and "a/b". The loop runs on after a
// match, so a repeated parameter has all its values registered.
void Masker::addQueryParameter(std::string_view url, std::string_view name) {
    size_t question = url.find('?');
    if (question == std::string_view::npos) return;
    std::string_view query = url.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos && unescapeQueryValue(pair.substr(0, eq)) == name) {
            std::string_view value = pair.substr(eq + 1);
            add(value);
            add(unescapeQueryValue(value));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
}

std::string Masker::apply(std::string_view text) const {
    std::string out(text);
    for (const auto& form : forms_) replaceAll(out, form, kMask);
    return out;
}

// libcurl resolves dot segments by default, so such a path would reach another resource than the
// one named. Segments are decoded before the test, so "%2e%2e" is refused like "..". Dots after
// the first ? or # do not matter, nor do names such as "a..b".
std::optional<std::string> checkDotSegments(std::string_view path) {
    std::string_view p = path.substr(0, path.find_first_of("?#"));
    while (true) {
        size_t slash = p.find('/');
        std::string segment = unescapeQueryValue(p.substr(0, slash));
        if (segment == "." || segment == "..") {
            return "refusing to send a request whose path contains a \".\" or \"..\" segment: " + std::string(path);
        }
        if (slash == std::string_view::npos) break;
        p.remove_prefix(slash + 1);
    }
    return std::nullopt;
}

std::string renderResponse(const Response& response, long long contentLength) {
    std::string out = "&{Status:" + response.status + " StatusCode:" + std::to_string(response.statusCode) +
                      " Proto:" + response.proto + " Header:map[";
    bool first = true;
    for (const auto& [name, value] : response.headers) {
        if (!first) out += ' ';
        first = false;
        out += name;
        out += ":[";
        out += isCredentialHeader(name) ? std::string(kMask) : value;
        out += ']';
    }
    out += "] ContentLength:" + std::to_string(contentLength) + "}";
    return out;
}

// Never fails on odd input: a body that is not JSON, is not an object or has no "errors" array
// gives an empty list. In {"errors":[{"message":"no"},5]} the 5 is skipped, and the one entry has
// empty strings for its context and exception name.
std::vector<ErrorMessage> decodeErrors(std::string_view body) {
    std::vector<ErrorMessage> out;
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return out;
    auto it = doc.find("errors");
    if (it == doc.end() || !it->is_array()) return out;
    auto text = [](const nlohmann::json& entry, const char* key) {
        auto found = entry.find(key);
        return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    for (const auto& entry : *it) {
        if (!entry.is_object()) continue;
        out.push_back({text(entry, "context"), text(entry, "message"), text(entry, "exceptionName")});
    }
    return out;
}

std::string jsonQuote(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// For a stop seen before anything went out; cancelledMessage is for a request already under way,
// which the server may have received.
std::string notSentMessage(std::string_view label) {
    return std::string(label) + " not sent: " + std::string(terraform::StopContext::kReason);
}

std::string cancelledMessage(std::string_view label) {
    return std::string(label) + " cancelled: " + std::string(terraform::StopContext::kReason);
}

// Without a connection there is no stop, no overall timeout, no certificate set of its own and no
// proxy. The caller reads the outcome in this order: a transport error means no response, a
// response may carry a body error, and `failure` tells a rejected request from an accepted one.
Outcome send(const Request& request, const Masker& masker) {
    Outcome outcome;
    const Connection* connection = request.connection;
    const terraform::StopContext* stop = connection ? connection->stop.get() : nullptr;
    // The fallback label contains the URL and is masked at once; a label given by the caller is
    // used unchanged.
    const std::string label = request.label.empty() ? masker.apply(request.method + " " + request.url) : request.label;
    if (stop && stop->stopped()) {
        outcome.transportError = notSentMessage(label);
        return outcome;
    }
    if (auto invalid = validate(request)) {
        outcome.transportError = masker.apply(request.method + " " + request.url + ": " + *invalid);
        return outcome;
    }
    std::string loadError;
    const Curl* api = curl(loadError);
    if (!api) {
        outcome.transportError = masker.apply(request.method + " " + request.url + ": " + loadError);
        return outcome;
    }
    const Curl& c = *api;
    EasyHandle easy(c);
    if (!easy.handle) {
        outcome.transportError = masker.apply(request.method + " " + request.url + ": cannot create an HTTP handle");
        return outcome;
    }
    CURL* h = easy.handle;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    Capture capture;

    const bool getLike = request.method == "GET" || request.method == "HEAD";
    // Redirects are followed for GET and HEAD without a body. Other requests hand the 3xx back, so
    // a change is not repeated at another address.
    const bool follow = getLike && !request.body;
    // POST, PUT and PATCH announce a body even if none is given, which makes libcurl send an
    // explicit length of zero.
    const bool sendsBody = request.body || request.method == "POST" || request.method == "PUT" ||
                           request.method == "PATCH";

    c.easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    c.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process and
    // its other threads.
    c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    c.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    c.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this, the proxy's "200" reply to CONNECT would reach onHeader like an answer of the
    // server. A connection that broke off right after it would then look like a request the server
    // had carried out.
    c.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    c.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // On a redirect to another host the credentials are left out.
    c.easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    c.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    c.easy_setopt(h, CURLOPT_HEADERDATA, &capture);
    c.easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    c.easy_setopt(h, CURLOPT_WRITEDATA, &capture);

    curl_blob trusted{};
    if (connection) {
        if (connection->timeout.count() > 0)
            c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(connection->timeout.count() * 1000));
        if (connection->trustedCertificates) {
            // These certificates alone: neither the library's bundle file
            // nor its certificate directory.
            trusted.data = const_cast<char*>(connection->trustedCertificates->data());
            trusted.len = connection->trustedCertificates->size();
            // libcurl reads the certificates in place, so the connection has to keep them until
            // the transfer is over.
            trusted.flags = CURL_BLOB_NOCOPY;
            c.easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
            c.easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
            c.easy_setopt(h, CURLOPT_CAINFO_BLOB, &trusted);
        }
    }
    // The proxy as the environment names it for this URL, or explicitly none:
    // libcurl's own reading of the environment differs.
    const std::string proxy = connection ? connection->proxies.proxyFor(request.url) : std::string();
    // An empty string switches proxies off, whereas leaving the option unset would let libcurl
    // look at the environment.
    c.easy_setopt(h, CURLOPT_PROXY, proxy.c_str());

    if (request.method == "HEAD") {
        // Tells libcurl to expect no body; setting just the method name would leave it waiting for
        // the bytes that Content-Length announces.
        c.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
        // Changes just the method word. A GET with a body needs it as well, because setting a body
        // below turns the request into a POST.
        c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (sendsBody) {
        const std::string& body = request.body ? *request.body : std::string();
        // The explicit size allows zero bytes in the body. libcurl does not copy the data, so the
        // pointer must come from the request itself: `body` may be a temporary that ends with this
        // block.
        c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        c.easy_setopt(h, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    }

    std::vector<std::string> headers = request.headers;
    switch (request.auth) {
        case Auth::Basic:
            c.easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            c.easy_setopt(h, CURLOPT_USERNAME, request.username.c_str());
            c.easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
            break;
        case Auth::Bearer:
            if (!request.token.empty()) {
                c.easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
                c.easy_setopt(h, CURLOPT_XOAUTH2_BEARER, request.token.c_str());
            } else {
                // libcurl withholds a hand-made Authorization header from other hosts too.
                headers.push_back("Authorization: Bearer ");
            }
            break;
        case Auth::None:
            break;
    }
    // A header name without a value removes the header. Otherwise libcurl would label a request
    // body as form data.
    if (!hasHeader(headers, "Content-Type")) headers.push_back("Content-Type:");
    headers.push_back("Connection: close");
    // Prevents "Expect: 100-continue", with which libcurl would wait for an interim answer before
    // sending a larger body.
    headers.push_back("Expect:");
    for (const auto& header : headers) {
        // On failure the old list remains valid and stays in `easy`, whose destructor frees it;
        // assigning the null result directly would leak it.
        curl_slist* grown = c.slist_append(easy.headers, header.c_str());
        if (!grown) {
            outcome.transportError = masker.apply(request.method + " " + request.url + ": out of memory");
            return outcome;
        }
        easy.headers = grown;
    }
    c.easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    CURLcode rc = CURLE_OK;
    std::string performFailure;
    const auto started = std::chrono::steady_clock::now();
    if (perform(easy, stop, rc, performFailure) == Ending::Stopped) {
        const int status = capture.response.statusCode;
        // All three conditions matter: a 2xx status with an unfinished header block, or an interim
        // 1xx, does not show that the request was accepted.
        if (capture.sawStatusLine && capture.headersDone && status >= 200 && status <= 299) {
            // The server carried the request out; only its answer was cut short.
            capture.response.bodyError = cancelledMessage(label);
            terraform::log::warn(masker.apply("Resp: " + renderResponse(capture.response, -1) + " Err: ") +
                                 capture.response.bodyError);
            outcome.response = std::move(capture.response);
            return outcome;
        }
        outcome.transportError = cancelledMessage(label);
        terraform::log::debug("Resp: <nil> Err: " + outcome.transportError);
        return outcome;
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;

    // Stays at -1 when the server announced no length.
    curl_off_t contentLength = -1;
    c.easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    long responseCode = 0;
    c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &responseCode);
    if (capture.sawStatusLine && responseCode > 0) capture.response.statusCode = static_cast<int>(responseCode);

    const std::string rendered =
        capture.sawStatusLine ? renderResponse(capture.response, static_cast<long long>(contentLength)) : "<nil>";
    if (rc != CURLE_OK) {
        // The most specific text wins: the loop's own failure, then libcurl's message for this
        // transfer, then the general text for the code.
        std::string detail = !performFailure.empty() ? performFailure
                             : errorBuffer[0]        ? std::string(errorBuffer)
                                                     : std::string(c.easy_strerror(rc));
        // The whole request's limit ran out (not only the connect limit).
        const bool timedOut = rc == CURLE_OPERATION_TIMEDOUT && connection && connection->timeout.count() > 0 &&
                              elapsed + std::chrono::milliseconds(50) >= connection->timeout;
        if (timedOut)
            detail = "no complete answer to " + label + " within " + std::to_string(connection->timeout.count()) +
                     " s (request_timeout)";
        const int status = capture.response.statusCode;
        if (capture.sawStatusLine && capture.headersDone && status >= 200 && status <= 299) {
            // The server carried the request out; only its answer broke off.
            capture.response.bodyError = masker.apply("the answer broke off after " +
                                                      std::to_string(capture.response.body.size()) +
                                                      " bytes of its body: " + detail);
            terraform::log::warn(masker.apply("Resp: " + rendered + " Err: ") + capture.response.bodyError);
            outcome.response = std::move(capture.response);
            return outcome;
        }
        // The timeout text already names the request through its label, so method and URL are not
        // put in front again.
        outcome.transportError = timedOut ? detail : masker.apply(request.method + " " + request.url + ": " + detail);
        terraform::log::debug(masker.apply("Resp: " + rendered + " Err: ") + outcome.transportError);
        return outcome;
    }
    terraform::log::debug(masker.apply("Resp: " + rendered + " Err: <nil>"));
    if (!capture.sawStatusLine) {
        outcome.transportError = masker.apply(request.method + " " + request.url + ": no HTTP answer");
        return outcome;
    }

    const int status = capture.response.statusCode;
    const bool redirect = status >= 300 && status <= 399;
    // A 404 is a failure for any method. A 302 is one for a POST, whose target is handed back in
    // refusedRedirect, but not for a GET or HEAD that ends here with a 3xx, such as 304.
    outcome.failure = status < 200 || status > 399 || (redirect && !getLike);
    if (redirect && !getLike) outcome.refusedRedirect = capture.response.header("Location");
    if (outcome.failure) terraform::log::debug("Resp Body: " + masker.apply(capture.response.body));
    // The move empties the capture, so it comes after the last use of its headers and body.
    outcome.response = std::move(capture.response);
    return outcome;
}

}  // namespace bitbucket::client::transport

namespace bitbucket::client {

// Compares names without regard to case and returns the first match. A missing header and an empty
// one both give "".
std::string Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (transport::equalsIgnoreCase(key, name)) return value;
    }
    return "";
}

}  // namespace bitbucket::client
