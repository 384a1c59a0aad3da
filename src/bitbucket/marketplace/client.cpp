#include "bitbucket/marketplace/client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bitbucket/client/transport.h"
#include "terraform/log.h"

namespace bitbucket::marketplace {
namespace {

namespace transport = client::transport;

// Paths are appended directly to the base URL, so a slash left at its end would double the one a
// path starts with.
std::string trimSlashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string configuredBaseURL() {
    const char* fromEnvironment = std::getenv("GITCAIRN_MARKETPLACE_URL");
    // A variable that is set but empty counts as unset and gives the default.
    if (fromEnvironment && *fromEnvironment) return trimSlashes(fromEnvironment);
    return kDefaultBaseURL;
}

transport::Masker maskerFor(const std::string& url) {
    transport::Masker masker;
    masker.addQueryParameter(url, "password");
    return masker;
}

}  // namespace

std::string Error::text() const {
    return "Marketplace Error: " + std::to_string(statusCode) + " " + endpoint + " ";
}

// An answer with an error status takes precedence over a transport error; with neither, the text
// is empty.
std::string Result::errorText() const {
    if (apiError) return apiError->text();
    return transportError;
}

namespace {
std::shared_ptr<const transport::Connection> connectionFor(const client::ClientOptions& options) {
    auto connection = std::make_shared<transport::Connection>();
    connection->timeout = options.requestTimeout;
    connection->trustedCertificates = options.trustedCertificates;
    connection->proxies = client::ProxyEnvironment::fromProcess();
    connection->stop = options.stop;
    return connection;
}
}  // namespace

Client::Client(const client::ClientOptions& options)
    : baseURL_(configuredBaseURL()), connection_(connectionFor(options)) {}

Client::Client(std::string baseURL, const client::ClientOptions& options)
    : baseURL_(trimSlashes(std::move(baseURL))), connection_(connectionFor(options)) {}

Result Client::send(std::string_view method, std::string_view path, const std::optional<std::string>& body) const {
    Result result;
    transport::Request request;
    request.method = std::string(method);
    request.url = baseURL_ + std::string(path);
    const transport::Masker masker = maskerFor(request.url);
    if (auto dots = transport::checkDotSegments(path)) {
        result.transportError = masker.apply(*dots);
        return result;
    }
    terraform::log::debug(masker.apply("Sending request to " + request.method + " " + request.url));
    if (body) terraform::log::debug("With payload " + masker.apply(*body));
    request.body = body;
    request.headers.push_back("Content-Type: application/json");
    request.connection = connection_.get();
    request.label = request.method + " " + masker.apply(path);

    transport::Outcome outcome = transport::send(request, masker);
    if (!outcome.response) {
        result.transportError = std::move(outcome.transportError);
        return result;
    }
    if (outcome.failure) result.apiError = Error{outcome.response->statusCode, masker.apply(path)};
    outcome.response->request = request.method + " " + masker.apply(request.url);
    result.response = std::move(outcome.response);
    return result;
}

Result Client::get(std::string_view path) const { return send("GET", path, std::nullopt); }
Result Client::post(std::string_view path, const std::string& body) const { return send("POST", path, body); }
Result Client::put(std::string_view path, const std::string& body) const { return send("PUT", path, body); }
Result Client::putOnly(std::string_view path) const { return send("PUT", path, std::nullopt); }
Result Client::remove(std::string_view path) const { return send("DELETE", path, std::nullopt); }

std::optional<std::string> Client::downloadArtifact(const std::string& url, std::FILE* file) const {
    const transport::Masker masker = maskerFor(url);
    terraform::log::debug(masker.apply("Downloading file from " + url));
    transport::Request request;
    request.method = "GET";
    request.url = url;
    request.connection = connection_.get();
    request.label = "GET " + masker.apply(url);
    transport::Outcome outcome = transport::send(request, masker);
    if (!outcome.response) return outcome.transportError;
    if (outcome.failure) return Error{outcome.response->statusCode, masker.apply(url)}.text();
    if (!file) return "writing the download of " + masker.apply(url) + ": no file";
    const std::string& body = outcome.response->body;
    if (!body.empty() && std::fwrite(body.data(), 1, body.size(), file) != body.size()) {
        return "writing the download of " + masker.apply(url) + ": " + std::strerror(errno);
    }
    if (std::fflush(file) != 0) return "writing the download of " + masker.apply(url) + ": " + std::strerror(errno);
    return std::nullopt;
}

}  // namespace bitbucket::marketplace
