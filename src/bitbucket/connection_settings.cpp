/*
 * Turns the connection settings into options for two clients. Each number is resolved from
 * configuration, environment or default; the marketplace options are filled first, then copied and
 * adapted for the server. Problems are collected as diagnostics instead of ending the work, so one
 * call can report several at once, and the caller has to look at them before using the options.
 */
#include "bitbucket/connection_settings.h"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "bitbucket/client/trust.h"

namespace bitbucket {

using terraform::protocol::AttributePath;
using terraform::protocol::Diagnostic;

namespace {

// A variable that is set but empty counts as unset.
std::optional<std::string> environmentValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The configured whole number, else the environment variable's, else the default.
int64_t wholeNumberSetting(const std::optional<int64_t>& configured, const char* attribute, const char* variable,
                           int64_t fallback, terraform::protocol::Diagnostics& diags) {
    if (configured) return *configured;
    auto text = environmentValue(variable);
    if (!text) return fallback;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be used up: "30s" stops at the "s" and is refused, as are "-1" and a
    // number too large for int64_t.
    if (ec != std::errc() || end != text->data() + text->size() || value < 0) {
        diags.push_back(Diagnostic::error("Invalid " + std::string(variable),
                                          std::string(variable) + " must be a whole number of 0 or more for " +
                                              attribute + ", got \"" + *text + "\"",
                                          AttributePath::root(attribute)));
        // The default only keeps the options complete; the error just added reports the bad value.
        return fallback;
    }
    return value;
}

// The platform's roots do not change while the process runs; reading them
// (a directory of certificates) is done once.
std::shared_ptr<const std::string> platformRoots() {
    // The result, null when neither certificate variable is set, is kept for the life of the
    // process and shared by the clients, so later changes to the variables have no effect.
    static std::once_flag once;
    static std::shared_ptr<const std::string> roots;
    std::call_once(once, [] {
        if (auto pem = client::platformRootsFromProcess()) roots = std::make_shared<const std::string>(*pem);
    });
    return roots;
}

}  // namespace

ClientOptionsFromSettings clientOptions(const ConnectionSettings& configured,
                                        std::shared_ptr<const terraform::StopContext> stop) {
    ClientOptionsFromSettings out;
    auto timeout = wholeNumberSetting(configured.requestTimeout, "request_timeout", "BITBUCKET_REQUEST_TIMEOUT",
                                      kDefaultRequestTimeoutSeconds, out.diagnostics);
    auto retries = wholeNumberSetting(configured.maxRetries, "max_retries", "BITBUCKET_MAX_RETRIES",
                                      kDefaultMaxRetries, out.diagnostics);

    out.marketplace.requestTimeout = std::chrono::seconds(timeout);
    out.marketplace.maxRetries = 0;
    out.marketplace.trustedCertificates = platformRoots();
    out.marketplace.stop = stop;

    // The copy has to come after the shared fields are set and before the server's own values,
    // which must not reach the marketplace client.
    out.server = out.marketplace;
    // The cap is applied while the value is still 64 bits wide, so the cast to int cannot
    // overflow: 5000 becomes 1000.
    out.server.maxRetries = static_cast<int>(std::min<int64_t>(retries, 1000));
    std::optional<std::string> caFile = configured.caCertFile;
    // An empty path in the configuration gives way to the environment variable, as if it were not
    // configured.
    if (caFile && caFile->empty()) caFile.reset();
    if (!caFile) caFile = environmentValue("BITBUCKET_CA_CERT_FILE");
    if (caFile) {
        auto bundle = client::readCertificateBundle(*caFile);
        if (bundle) {
            // Replaces the platform's roots for the server rather than adding to them. If the
            // bundle fails, those roots stay in place beside the error.
            out.server.trustedCertificates = std::make_shared<const std::string>(std::move(*bundle));
        } else {
            out.diagnostics.push_back(
                Diagnostic::error("Invalid ca_cert_file", bundle.error(), AttributePath::root("ca_cert_file")));
        }
    }
    return out;
}

}  // namespace bitbucket
