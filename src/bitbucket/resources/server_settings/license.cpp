// gitcairn_license: the server's product licence, supplied by the user, with
// the details the server reports about it. The ID is the SHA-256 digest of the
// licence text, so a new text gives a new ID. The text is a secret: it is
// masked in every log line of the calls that carry it.
#include <openssl/evp.h>

#include "bitbucket/api/server_settings.h"
#include "bitbucket/resources/common.h"
#include "terraform/log.h"

namespace bitbucket::resources::server_settings {

using namespace terraform::sdk;

namespace {

constexpr const char* kLicensePath = "/rest/api/1.0/admin/license";

// A date the server reports, as its text ("0001-01-01 00:00:00 +0000 UTC"
// when the answer has none).
std::function<Value(const api::License&)> licenseDate(api::jsonTime api::License::*member) {
    return [member](const api::License& l) { return Value::String((l.*member).toString()); };
}

const Attributes<api::License>& licenseAttributes() {
    static const auto attributes =
        Attributes<api::License>()
            .add("id",
                 idAttribute("The ID: the SHA-256 digest of the licence text as sent, written as 64 lower-case "
                             "hexadecimal digits, so every new text gives a new ID and two resources with the same "
                             "text share one."))
            .add("license",
                 string().required().sensitive().description(
                     "The licence text, sent as it stands and never logged. A new text updates the licence in "
                     "place."),
                 &api::License::text)
            .add("creation_date",
                 string().computed().description(
                     "When the licence was created, as `2023-11-14 22:13:20 +0000 UTC`, in the provider's local time "
                     "zone; a date the server does not report reads `0001-01-01 00:00:00 +0000 UTC`."),
                 licenseDate(&api::License::creationDate))
            .add("purchase_date",
                 string().computed().description("When the licence was purchased, in the form of `creation_date`."),
                 licenseDate(&api::License::purchaseDate))
            .add("expiry_date",
                 string().computed().description("When the licence expires, in the form of `creation_date`."),
                 licenseDate(&api::License::expiryDate))
            .add("maintenance_expiry_date",
                 string().computed().description(
                     "When the licence's maintenance ends, in the form of `creation_date`."),
                 licenseDate(&api::License::maintenanceExpiryDate))
            .add("grace_period_end_date",
                 string().computed().description(
                     "When the licence's grace period ends, in the form of `creation_date`."),
                 licenseDate(&api::License::gracePeriodEndDate))
            .add("maximum_users", integer().computed().description("The number of users the licence allows."),
                 &api::License::maximumNumberOfUsers, Mapping::Read)
            .add("unlimited_users",
                 boolean().computed().description("Whether the licence allows any number of users."),
                 &api::License::unlimitedNumberOfUsers, Mapping::Read)
            .add("server_id", string().computed().description("The server's ID."), &api::License::serverId,
                 Mapping::Read)
            .add("support_entitlement_number",
                 string().computed().description("The licence's support entitlement number."),
                 &api::License::supportEntitlementNumber, Mapping::Read);
    return attributes;
}

// The SHA-256 digest of `text` as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> licenseDigest(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::string("cannot compute the SHA-256 digest of the licence"));
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

// The licence text to mask in the log lines of a call.
std::vector<std::string> licenseSecrets(const ResourceData& d) {
    std::string text = d.getString("license");
    if (text.empty()) return {};
    return {text};
}

// Any success status other than 200 writes nothing.
Status resourceLicenseRead(ResourceData& d, const GitcairnProvider& provider) {
    auto license = getRecord<api::License>(*provider.bitbucketClient, kLicensePath, licenseSecrets(d));
    if (!license) return fail(license.error());
    if (*license) licenseAttributes().store(**license, d);
    return ok();
}

// The body holds the text alone.
Status resourceLicenseUpdate(ResourceData& d, const GitcairnProvider& provider) {
    api::License license = licenseAttributes().record(d);
    auto digest = licenseDigest(license.text);
    if (!digest) return fail(digest.error());
    auto r = provider.bitbucketClient->post(kLicensePath, api::encode(license), licenseSecrets(d));
    if (!r.ok()) return status(r);
    d.setId(*digest);
    return resourceLicenseRead(d, provider);
}

Status resourceLicenseCreate(ResourceData& d, const GitcairnProvider& provider) {
    return resourceLicenseUpdate(d, provider);
}

Status resourceLicenseDelete(ResourceData& d, const GitcairnProvider& provider) {
    auto r = provider.bitbucketClient->remove(kLicensePath, licenseSecrets(d));
    // The server's API offers no removal of its licence (only GET and POST):
    // a server that answers so keeps its licence, and the resource merely
    // leaves the state.
    if (r.apiError && (r.apiError->statusCode == 405 || r.apiError->statusCode == 404)) {
        terraform::log::warn("The server keeps its licence (it answered " + std::to_string(r.apiError->statusCode) +
                             " to DELETE " + kLicensePath + "), removing it from state");
        return ok();
    }
    return status(r);
}

Resource resourceLicense() {
    Definition r;
    r.description =
        "Installs the server's product licence, which you supply, and shows the details the server reports about "
        "it. A server has one licence, so configure at most one licence text per server.";
    r.schema = licenseAttributes().schema();
    r.create = resourceLicenseCreate;
    r.read = resourceLicenseRead;
    r.update = resourceLicenseUpdate;
    r.del = resourceLicenseDelete;
    r.importable = true;
    return r;
}

}  // namespace

const catalogue::Registration licenseType = catalogue::resource("gitcairn_license", resourceLicense);

}  // namespace bitbucket::resources::server_settings
