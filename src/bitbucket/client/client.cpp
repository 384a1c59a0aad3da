/*
 * Builds authenticated HTTP requests, sends them through the transport layer and turns each
 * outcome into a Result. The JSON calls go through send, while the plugin install and the file
 * upload build their own requests because their headers, body and authentication differ. All of
 * them then meet in exchange, which repeats busy answers and passes the final outcome to classify.
 * The maskers must exist before the first log line or refusal, as those texts go through them.
 * Threads share the connection settings read-only, and the random generator for retry waits is
 * kept per thread.
 */
#include "bitbucket/client/client.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "bitbucket/client/transport.h"
#include "terraform/log.h"
#include "terraform/stop_context.h"

namespace bitbucket::client {
namespace {

using transport::Masker;

// Every secret that may show up in the trace of one call.
Masker logMasker(const BitbucketClient& client, const std::string& url, const std::vector<std::string>& sensitive) {
    Masker masker;
    masker.add(client.password);
    masker.add(client.token);
    masker.addQueryParameter(url, "password");
    for (const auto& value : sensitive) masker.add(value);
    return masker;
}

// The secrets kept out of an Error's endpoint, which reaches Terraform's output.
Masker endpointMasker(std::string_view path, const std::vector<std::string>& sensitive) {
    Masker masker;
    masker.addQueryParameter(path, "password");
    for (const auto& value : sensitive) masker.add(value);
    return masker;
}

// Makes a Result with neither response nor apiError, so a caller sees a refusal before sending
// just as it sees a transport failure.
Result refused(const std::string& text) {
    Result result;
    result.transportError = text;
    return result;
}

// Sorts an outcome into the three kinds of Result. Without a response only transportError is
// filled. A failure status fills apiError and still keeps the response, so callers can look at its
// status and body.
Result classify(transport::Outcome outcome, std::string_view method, std::string_view path,
                const Masker& forEndpoint, const Masker& forLog) {
    Result result;
    if (!outcome.response) {
        result.transportError = std::move(outcome.transportError);
        return result;
    }
    outcome.response->request = std::string(method) + " " + forEndpoint.apply(path);
    if (outcome.failure) {
        Error error;
        error.statusCode = outcome.response->statusCode;
        error.endpoint = forEndpoint.apply(path);
        error.errors = transport::decodeErrors(outcome.response->body);
        // A redirect counted as a failure may come with no error entries of its own, so this one
        // is added after those decoded from the body. The target is masked with forLog, which also
        // knows the client's password and token.
        if (error.statusCode >= 300 && error.statusCode <= 399) {
            std::string message = "the server answered " + std::string(method) + " with a redirect";
            if (!outcome.refusedRedirect.empty()) message += " to " + forLog.apply(outcome.refusedRedirect);
            message += "; the request was not carried out";
            error.errors.push_back({"", std::move(message), ""});
        }
        result.apiError = std::move(error);
    }
    // The move comes last because the steps above still read the status and the body from outcome.
    result.response = std::move(outcome.response);
    return result;
}

// Returns 60 hexadecimal digits made from 30 random bytes, which fits the 70 characters that
// multipart allows for a boundary. The upload does not search the file for the boundary; it relies
// on a match being practically impossible.
std::string randomBoundary() {
    unsigned char bytes[30];
    // If OpenSSL cannot supply random bytes, the system's random device fills the whole buffer
    // instead.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// The last element of a slash-separated path ("." for an empty path, "/" for
// a path of slashes only).
std::string baseName(std::string_view path) {
    // For example, "/tmp/app.jar/" loses its last slash and gives "app.jar". The size check in the
    // loop leaves one slash of "///", which the next test returns as "/".
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A value inside a quoted header parameter of a form part: backslashes and
// quotes escaped, line breaks percent-escaped so that no value can start a
// header of its own.
std::string quoteParameter(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out += c;
        }
    }
    return out;
}

// Appends the whole file to content and returns nullopt on success, or the error text on failure.
// After a read error content may hold part of the file, so the result must be checked before
// content is used.
std::optional<std::string> readFile(const std::string& filePath, std::string& content) {
    std::FILE* file = std::fopen(filePath.c_str(), "rb");
    if (!file) return "open " + filePath + ": " + std::strerror(errno);
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
    int readFailed = std::ferror(file);
    // errno is saved before fclose, which may overwrite it.
    int savedErrno = errno;
    std::fclose(file);
    if (readFailed) return "read " + filePath + ": " + std::strerror(savedErrno);
    return std::nullopt;
}

}  // namespace

// Only the message of each entry is used; context and exception are left out. With no entries the
// text ends after the endpoint and a blank, as in "API Error: 404 /rest/x ".
std::string Error::text() const {
    std::string out = "API Error: " + std::to_string(statusCode) + " " + endpoint + " ";
    for (const auto& entry : errors) {
        out += entry.message;
        out += '\n';
    }
    return out;
}

std::string Result::errorText() const {
    if (apiError) return apiError->text();
    return transportError;
}

BitbucketClient::BitbucketClient(std::string server, std::string username, std::string password, std::string token,
                                 ClientOptions clientOptions)
    : server(std::move(server)),
      username(std::move(username)),
      password(std::move(password)),
      token(std::move(token)),
      options(std::move(clientOptions)) {
    // The settings are read from this->options because clientOptions has already been moved from.
    // The connection is filled in while still mutable and then stored as a pointer to const, so
    // concurrent calls can share it without a lock.
    auto connection = std::make_shared<transport::Connection>();
    connection->timeout = this->options.requestTimeout;
    connection->trustedCertificates = this->options.trustedCertificates;
    connection->proxies = ProxyEnvironment::fromProcess();
    connection->stop = this->options.stop;
    connection_ = std::move(connection);
}

// What one call needs across its attempts. The views and masker references are not owned, so the
// path and both maskers must outlive the exchange; the public methods ensure this by keeping the
// maskers as locals until exchange returns.
struct BitbucketClient::Exchange {
    transport::Request request;
    std::string_view method;
    std::string_view path;
    const Masker& forEndpoint;
    const Masker& forLog;
};

// Sends the same request until the answer is not busy, the retries are used up or a stop arrives.
// Every attempt is a full send, so the request has to stay intact inside call.
Result BitbucketClient::exchange(Exchange& call) const {
    call.request.connection = connection_.get();
    call.request.label = std::string(call.method) + " " + call.forEndpoint.apply(call.path);
    // The generator is not thread-safe and a client may be used by many threads, so each thread
    // seeds its own once.
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int retry = 1;; ++retry) {
        transport::Outcome outcome = transport::send(call.request, call.forLog);
        const int status = outcome.response ? outcome.response->statusCode : 0;
        // Without a response the status is 0, so transport failures are not retried here.
        const bool busy = outcome.failure && (status == 429 || status == 503);
        // retry counts from 1, so maxRetries = 5 allows six sends in total and 0 allows one. When
        // the retries run out, the last busy answer is classified like any other failure status.
        if (!busy || retry > options.maxRetries)
            return classify(std::move(outcome), call.method, call.path, call.forEndpoint, call.forLog);
        // A busy status implies a response, so the dereference is valid. A missing header reads as
        // "", which makes retryDelay use the back-off.
        auto wait = retryDelay(retry, outcome.response->header("Retry-After"), options.backoff,
                               std::chrono::system_clock::now(), random);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(wait.count()) / 1000.0);
        terraform::log::warn(call.request.label + " answered " + std::to_string(status) + "; retry " +
                             std::to_string(retry) + " of " + std::to_string(options.maxRetries) + " in " + seconds +
                             " s");
        // With a stop context the wait can end early and report the stop. Without one the thread
        // sleeps for the full time and the comma expression yields false.
        const bool stopped = options.stop ? options.stop->waitFor(wait) : (std::this_thread::sleep_for(wait), false);
        if (stopped)
            return refused(call.request.label + " cancelled while waiting to retry: " +
                           std::string(terraform::StopContext::kReason));
    }
}

Result BitbucketClient::send(std::string_view method, std::string_view path, const std::optional<std::string>& body,
                           std::string_view contentType, const std::vector<std::string>& sensitive) const {
    transport::Request request;
    request.method = std::string(method);
    request.url = server + std::string(path);
    // Built from the full URL and before the path check, because the refusal text is masked too.
    const Masker forLog = logMasker(*this, request.url, sensitive);
    if (auto dots = transport::checkDotSegments(path)) return refused(forLog.apply(*dots));

    terraform::log::debug(forLog.apply("Sending request to " + request.method + " " + request.url));
    if (body) terraform::log::debug("With payload " + forLog.apply(*body));

    request.body = body;
    // Atlassian servers read this header as a request to skip their cross-site request check,
    // which can otherwise turn away calls that do not come from a browser page.
    request.headers.push_back("X-Atlassian-Token: no-check");
    if (body) request.headers.push_back("Content-Type: " + std::string(contentType.empty() ? "application/json" : contentType));
    // The password alone decides: a username with an empty password still leads to bearer
    // authentication with the token.
    if (!password.empty()) {
        request.auth = transport::Auth::Basic;
        request.username = username;
        request.password = password;
    } else {
        request.auth = transport::Auth::Bearer;
        request.token = token;
    }
    const Masker forEndpoint = endpointMasker(path, sensitive);
    Exchange call{std::move(request), method, path, forEndpoint, forLog};
    return exchange(call);
}

// The content type passed here has no effect, since send adds that header only when there is a
// body.
Result BitbucketClient::get(std::string_view path, const std::vector<std::string>& sensitive) const {
    return send("GET", path, std::nullopt, "application/json", sensitive);
}

Result BitbucketClient::post(std::string_view path, const std::string& body, const std::vector<std::string>& sensitive) const {
    return send("POST", path, body, "application/json", sensitive);
}

Result BitbucketClient::put(std::string_view path, const std::string& body, const std::vector<std::string>& sensitive) const {
    return send("PUT", path, body, "application/json", sensitive);
}

// Passing nullopt sends no body and no Content-Type, whereas put with an empty string still sends
// both.
Result BitbucketClient::putOnly(std::string_view path, const std::vector<std::string>& sensitive) const {
    return send("PUT", path, std::nullopt, "application/json", sensitive);
}

Result BitbucketClient::remove(std::string_view path, const std::vector<std::string>& sensitive) const {
    return send("DELETE", path, std::nullopt, "application/json", sensitive);
}

// Bypasses send because it needs its own media type and basic authentication even when the
// password is empty.
Result BitbucketClient::installPluginWithUri(std::string_view path, const std::string& pluginUri,
                                             const std::string& pluginName) const {
    transport::Request request;
    request.method = "POST";
    request.url = server + std::string(path);
    Masker forLog = logMasker(*this, request.url, {});
    // This is the plugin manager's token from the query, separate from the client's bearer token
    // that logMasker already added. Both maskers need it because the path appears in the log and
    // in the Error's endpoint.
    forLog.addQueryParameter(request.url, "token");
    Masker forEndpoint = endpointMasker(path, {});
    forEndpoint.addQueryParameter(path, "token");
    if (auto dots = transport::checkDotSegments(path)) return refused(forLog.apply(*dots));

    terraform::log::debug(forLog.apply("Sending request to POST " + request.url));
    request.body = "{\"pluginUri\":" + transport::jsonQuote(pluginUri) + ",\"pluginName\":" +
                   transport::jsonQuote(pluginName) + "}";
    request.headers = {"Content-Type: application/vnd.atl.plugins.install.uri+json", "X-Atlassian-Token: no-check",
                       "Accept: application/json"};
    request.auth = transport::Auth::Basic;
    request.username = username;
    request.password = password;
    Exchange call{std::move(request), "POST", path, forEndpoint, forLog};
    return exchange(call);
}

// The file and the finished form are held in memory, so a retry can send the same bytes again
// without reading the file a second time.
Result BitbucketClient::postFileUpload(std::string_view path, const std::map<std::string, std::string>& extraFields,
                                       const std::string& fileFieldName, const std::string& filePath) const {
    transport::Request request;
    request.method = "POST";
    request.url = server + std::string(path);
    const Masker forLog = logMasker(*this, request.url, {});
    if (auto dots = transport::checkDotSegments(path)) return refused(forLog.apply(*dots));

    terraform::log::debug(forLog.apply("Sending request to POST " + request.url));
    std::string content;
    if (auto failed = readFile(filePath, content)) return refused(forLog.apply(*failed));

    const std::string boundary = randomBoundary();
    std::string form;
    form.reserve(content.size() + 512);
    form += "--" + boundary + "\r\n";
    form += "Content-Disposition: form-data; name=\"" + quoteParameter(fileFieldName) + "\"; filename=\"" +
            quoteParameter(baseName(filePath)) + "\"\r\n";
    form += "Content-Type: application/octet-stream\r\n\r\n";
    form += content;
    // The line break before each boundary belongs to the delimiter and not to the preceding part,
    // so the file's bytes arrive unchanged. The map yields the fields in order of name, and their
    // values are appended as they are; only names are quoted.
    for (const auto& [name, value] : extraFields) {
        form += "\r\n--" + boundary + "\r\n";
        form += "Content-Disposition: form-data; name=\"" + quoteParameter(name) + "\"\r\n\r\n";
        form += value;
    }
    // The two trailing hyphens mark the end of the form. With no extra fields this directly
    // follows the file content.
    form += "\r\n--" + boundary + "--\r\n";

    request.body = std::move(form);
    request.headers = {"Content-Type: multipart/form-data; boundary=" + boundary, "X-Atlassian-Token: no-check"};
    request.auth = transport::Auth::Basic;
    request.username = username;
    request.password = password;
    const Masker forEndpoint = endpointMasker(path, {});
    Exchange call{std::move(request), "POST", path, forEndpoint, forLog};
    return exchange(call);
}

}  // namespace bitbucket::client
