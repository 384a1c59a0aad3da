// The server licence: answers 204 while unset.
//
// The stand-in's licences: any text of base64 characters (line breaks and
// blanks allowed) is accepted; its details are fixed, apart from the support
// entitlement number, which follows the text. A DELETE of the licence removes
// it, unless the control path POST /__devserver/license-delete {"allowed":
// false} has switched that off: it then answers 405, as a server whose API
// offers only GET and POST there.
#include <cctype>
#include <cstdint>

#include "core.h"
#include "families.h"

namespace devserver {

namespace {

// 2023-11-14T22:13:20Z: when every stand-in licence was created and bought.
constexpr long long kServerLicenseIssuedMillis = 1700000000000LL;
constexpr long long kServerLicenseDayMillis = 86400000LL;
constexpr const char* kServerLicenseServerId = "BQ7K-2M4X-9TLD-R8WE";

bool validServerLicense(const std::string& text) {
    std::size_t characters = 0;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (std::isspace(u)) continue;
        if (!std::isalnum(u) && c != '+' && c != '/' && c != '=') return false;
        ++characters;
    }
    return characters > 0;
}

// "SEN-" and seven digits taken from the text (FNV-1a), stable across runs.
std::string serverLicenseEntitlement(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    std::string digits = std::to_string(hash % 10000000ULL);
    return "SEN-" + std::string(7 - digits.size(), '0') + digits;
}

nlohmann::json serverLicenseJson(const ServerLicenseSetting& license) {
    const long long expiry = kServerLicenseIssuedMillis + 365 * kServerLicenseDayMillis;
    const long long grace = expiry + 30 * kServerLicenseDayMillis;
    return {{"creationDate", kServerLicenseIssuedMillis},
            {"purchaseDate", kServerLicenseIssuedMillis},
            {"expiryDate", expiry},
            {"numberOfDaysBeforeExpiry", (expiry - nowMillis()) / kServerLicenseDayMillis},
            {"maintenanceExpiryDate", expiry},
            {"numberOfDaysBeforeMaintenanceExpiry", (expiry - nowMillis()) / kServerLicenseDayMillis},
            {"gracePeriodEndDate", grace},
            {"numberOfDaysBeforeGracePeriodExpiry", (grace - nowMillis()) / kServerLicenseDayMillis},
            {"maximumNumberOfUsers", 25},
            {"unlimitedNumberOfUsers", false},
            {"serverId", kServerLicenseServerId},
            {"supportEntitlementNumber", serverLicenseEntitlement(license.text)},
            {"license", license.text}};
}

Reply postServerLicense(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    auto text = stringMember(body.value, "license");
    if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos)
        return badRequest("A license must be provided.");
    if (!validServerLicense(*text))
        return failure(400, "The license could not be decoded.", "com.atlassian.bitbucket.license.InvalidLicenseException");
    std::lock_guard lock(core.mutex());
    auto& license = core.store().serverSettings.license;
    license = ServerLicenseSetting{*text};
    return jsonReply(200, serverLicenseJson(*license));
}

}  // namespace

void registerLicense(Core& core) {
    Core* c = &core;
    const std::string license = "/rest/api/1.0/admin/license";
    core.route("GET", license, [c](const Request&) {
        std::lock_guard lock(c->mutex());
        const auto& s = c->store().serverSettings;
        return s.license ? jsonReply(200, serverLicenseJson(*s.license)) : emptyReply(204);
    });
    core.route("POST", license, [c](const Request& r) { return postServerLicense(*c, r); });
    core.route("DELETE", license, [c](const Request& r) {
        std::lock_guard lock(c->mutex());
        auto& s = c->store().serverSettings;
        if (!s.licenseDeleteAllowed) {
            Reply refused = failure(405, "Method DELETE is not allowed for " + r.decodedPath + ".",
                                    "javax.ws.rs.NotAllowedException");
            refused.headers.emplace_back("Allow", "GET,POST,OPTIONS");
            return refused;
        }
        s.license.reset();
        return emptyReply(204);
    });
    core.route("POST", "/__devserver/license-delete", [c](const Request& r) {
        auto body = objectBody(r);
        if (body.error) return *body.error;
        auto allowed = boolMember(body.value, "allowed");
        if (!allowed) return badRequest("allowed must be a boolean.");
        std::lock_guard lock(c->mutex());
        c->store().serverSettings.licenseDeleteAllowed = *allowed;
        return emptyReply(204);
    }, Access::Control);
}

}  // namespace devserver
