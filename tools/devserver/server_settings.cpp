// Server-wide settings that exist at most once: the announcement banner, the
// mail server configuration and the server licence. Each answers 204 while
// unset. The banner and mail server updates are partial, as on the server: a
// key the body leaves out keeps its value. The mail server password is stored
// but never answered.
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

// A key of the wrong JSON type is refused rather than taken as absent.
std::optional<Reply> settingsWrongType(const nlohmann::json& body, const char* key, bool (nlohmann::json::*is)() const,
                                       const char* want) {
    // Absent, null and rightly typed keys all pass as nullopt; anything else yields the refusal to
    // return. With "enabled": "yes" the is_boolean test fails and the message reads "enabled must
    // be a boolean."
    auto it = body.find(key);
    if (it == body.end() || it->is_null() || ((*it).*is)()) return std::nullopt;
    return badRequest(std::string(key) + " must be " + want + ".");
}

nlohmann::json bannerJson(const BannerSetting& banner) {
    return {{"message", banner.message}, {"audience", banner.audience}, {"enabled", banner.enabled}};
}

// Merges the body into a copy of the stored banner, checks the merged copy and only then stores
// it, so a refused update leaves the old banner as it was. The type checks need no store access
// and run before the lock is taken.
Reply putBanner(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    for (const char* key : {"message", "audience"})
        if (auto e = settingsWrongType(body.value, key, &nlohmann::json::is_string, "a string")) return *e;
    if (auto e = settingsWrongType(body.value, "enabled", &nlohmann::json::is_boolean, "a boolean")) return *e;
    std::lock_guard lock(core.mutex());
    auto& settings = core.store().serverSettings;
    // With nothing stored the merge starts from the defaults, so a first {"message": "Hi"} gives
    // audience ALL and enabled false.
    BannerSetting banner = settings.banner.value_or(BannerSetting{});
    banner.message = stringMember(body.value, "message").value_or(banner.message);
    banner.audience = stringMember(body.value, "audience").value_or(banner.audience);
    banner.enabled = boolMember(body.value, "enabled").value_or(banner.enabled);
    // The test is on the merged text: {"enabled": true} alone passes when a banner is stored, but
    // is refused as the first update because the default message is empty.
    if (banner.message.find_first_not_of(" \t\r\n") == std::string::npos)
        return badRequest("The banner message must not be blank.");
    if (banner.audience != "ALL" && banner.audience != "AUTHENTICATED")
        return badRequest("The banner audience must be one of ALL, AUTHENTICATED.");
    settings.banner = banner;
    return jsonReply(200, bannerJson(banner));
}

nlohmann::json mailServerJson(const MailServerSetting& mail) {
    nlohmann::json record = {{"hostname", mail.hostname},
                             {"port", mail.port},
                             {"protocol", mail.protocol},
                             {"use-start-tls", mail.useStartTls},
                             {"require-start-tls", mail.requireStartTls}};
    if (!mail.username.empty()) record["username"] = mail.username;
    record["sender-address"] = mail.senderAddress;
    return record;
}

// Takes the same path as putBanner: type checks, then under the lock a merge into a copy, value
// checks and the store. The first refusal ends the request with nothing stored.
Reply putMailServer(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    const nlohmann::json& b = body.value;
    for (const char* key : {"hostname", "protocol", "username", "password", "sender-address"})
        if (auto e = settingsWrongType(b, key, &nlohmann::json::is_string, "a string")) return *e;
    for (const char* key : {"use-start-tls", "require-start-tls"})
        if (auto e = settingsWrongType(b, key, &nlohmann::json::is_boolean, "a boolean")) return *e;
    if (auto e = settingsWrongType(b, "port", &nlohmann::json::is_number_integer, "an integer")) return *e;

    std::lock_guard lock(core.mutex());
    auto& settings = core.store().serverSettings;
    // The defaults are port 25 and SMTP but an empty hostname and sender address, so a first
    // update has to bring at least those two.
    MailServerSetting mail = settings.mailServer.value_or(MailServerSetting{});
    mail.hostname = stringMember(b, "hostname").value_or(mail.hostname);
    // The type test is repeated because a null port gets past settingsWrongType; it must keep the
    // stored port rather than reach get, which throws on null.
    if (b.contains("port") && b["port"].is_number_integer()) mail.port = b["port"].get<long long>();
    // Upper-casing before the check below lets "smtps" through and means this function stores only
    // SMTP or SMTPS.
    if (auto protocol = stringMember(b, "protocol")) mail.protocol = toUpper(*protocol);
    mail.useStartTls = boolMember(b, "use-start-tls").value_or(mail.useStartTls);
    mail.requireStartTls = boolMember(b, "require-start-tls").value_or(mail.requireStartTls);
    mail.username = stringMember(b, "username").value_or(mail.username);
    mail.password = stringMember(b, "password").value_or(mail.password);
    mail.senderAddress = stringMember(b, "sender-address").value_or(mail.senderAddress);
    if (mail.hostname.empty()) return badRequest("The mail server hostname must not be blank.");
    if (mail.port < 1 || mail.port > 65535) return badRequest("The mail server port must be between 1 and 65535.");
    if (mail.protocol != "SMTP" && mail.protocol != "SMTPS")
        return badRequest("The mail server protocol must be one of SMTP, SMTPS.");
    if (mail.senderAddress.find('@') == std::string::npos)
        return badRequest("The sender address must be a valid e-mail address.");
    settings.mailServer = mail;
    return jsonReply(200, mailServerJson(mail));
}

// White space is skipped and the first other character outside the set ends the test: "AAAA\nBB=="
// passes, "AA-A" fails at the dash. Where the = signs stand, and how many there are, plays no
// part.
bool validServerLicense(const std::string& text) {
    std::size_t characters = 0;
    for (char c : text) {
        // isspace and isalnum are undefined for negative values, which a plain char can hold for
        // bytes above 127.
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
        // FNV-1a mixes the byte in before it multiplies; the other order gives different numbers.
        // The cast stops bytes above 127 from sign-extending into the upper bits, and the unsigned
        // product wraps modulo 2^64 by definition.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    // The remainder is at most 9999999, so digits has one to seven characters and the count of
    // padding zeros cannot go below zero: 1234 becomes "SEN-0001234".
    std::string digits = std::to_string(hash % 10000000ULL);
    return "SEN-" + std::string(7 - digits.size(), '0') + digits;
}

nlohmann::json serverLicenseJson(const ServerLicenseSetting& license) {
    // Expiry is 1700000000000 + 31536000000 = 1731536000000, and the grace period ends 2592000000
    // ms later, at 1734128000000.
    const long long expiry = kServerLicenseIssuedMillis + 365 * kServerLicenseDayMillis;
    const long long grace = expiry + 30 * kServerLicenseDayMillis;
    // The days-left values drop the fraction: 36 hours left gives 1, 12 hours gives 0, and 36
    // hours past the date gives -1. They follow the clock, so two answers for one licence can
    // differ.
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

// Two refusals are kept apart: no text or only blanks asks for a licence, while text with a
// foreign character counts as undecodable. A valid text replaces the stored licence whole.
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

// Each handler holds a raw pointer to core, so core must outlive its routes. Handlers take the
// mutex themselves or leave it to the put or post helper they call.
void registerServerSettings(Core& core) {
    Core* c = &core;
    const std::string banner = "/rest/api/1.0/admin/banner";
    const std::string mail = "/rest/api/1.0/admin/mail-server";
    const std::string license = "/rest/api/1.0/admin/license";

    core.route("GET", banner, [c](const Request&) {
        // The reply is built before the lock is released, since s refers straight into the store.
        std::lock_guard lock(c->mutex());
        const auto& s = c->store().serverSettings;
        return s.banner ? jsonReply(200, bannerJson(*s.banner)) : emptyReply(204);
    });
    core.route("PUT", banner, [c](const Request& r) { return putBanner(*c, r); });
    core.route("DELETE", banner, [c](const Request&) {
        std::lock_guard lock(c->mutex());
        c->store().serverSettings.banner.reset();
        return emptyReply(204);
    });

    core.route("GET", mail, [c](const Request&) {
        std::lock_guard lock(c->mutex());
        const auto& s = c->store().serverSettings;
        return s.mailServer ? jsonReply(200, mailServerJson(*s.mailServer)) : emptyReply(204);
    });
    core.route("PUT", mail, [c](const Request& r) { return putMailServer(*c, r); });
    core.route("DELETE", mail, [c](const Request&) {
        std::lock_guard lock(c->mutex());
        c->store().serverSettings.mailServer.reset();
        return emptyReply(204);
    });

    core.route("GET", license, [c](const Request&) {
        std::lock_guard lock(c->mutex());
        const auto& s = c->store().serverSettings;
        return s.license ? jsonReply(200, serverLicenseJson(*s.license)) : emptyReply(204);
    });
    core.route("POST", license, [c](const Request& r) { return postServerLicense(*c, r); });
    core.route("DELETE", license, [c](const Request& r) {
        std::lock_guard lock(c->mutex());
        auto& s = c->store().serverSettings;
        // Tested under the same lock as the reset, so the switch cannot flip between the two. When
        // it is off, DELETE is refused even if no licence is set.
        if (!s.licenseDeleteAllowed) {
            Reply refused = failure(405, "Method DELETE is not allowed for " + r.decodedPath + ".",
                                    "javax.ws.rs.NotAllowedException");
            refused.headers.emplace_back("Allow", "GET,POST,OPTIONS");
            return refused;
        }
        s.license.reset();
        return emptyReply(204);
    });
    // Unlike the settings updates, this body may not leave its key out. The switch lives in the
    // store, starts as true and keeps its value until the next such request; storing or removing a
    // licence does not touch it.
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
