// gitcairn_license: the server's product licence, supplied by the user, with
// the details the server reports about it. The ID is the SHA-256 digest of the
// licence text, so a new text gives a new ID. The text is a secret: it is
// masked in every log line of the calls that carry it.
#include <openssl/evp.h>

#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/util/client/client.h"
#include "bitbucket/util/json_record.h"
#include "terraform/log.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket {

using namespace terraform::sdk;
using util::Omit;
using util::field;

namespace {

// Body of the POST. The field name under which the text travels is the same one LicenseResponse
// decodes, but the answer carries much more, so the two directions have separate records.
struct License {
    std::string Text;
    static constexpr auto jsonFields() { return std::tuple{field("license", &License::Text, Omit::Empty)}; }
};

// What the GET returns. resourceLicenseRead copies each member into a schema attribute, and the
// names don't always match: `maximumNumberOfUsers` in the JSON ends up as `maximum_users` in the
// state, `unlimitedNumberOfUsers` as `unlimited_users`. A new detail needs a member, an entry in
// jsonFields, a set in the read and a schema line.
struct LicenseResponse {
    std::string Text;
    jsonTime CreationDate;
    jsonTime PurchaseDate;
    jsonTime ExpiryDate;
    jsonTime MaintenanceExpiryDate;
    jsonTime GracePeriodEndDate;
    int64_t MaximumNumberOfUsers = 0;
    bool UnlimitedNumberOfUsers = false;
    std::string ServerId;
    std::string SupportEntitlementNumber;
    static constexpr auto jsonFields() {
        return std::tuple{field("license", &LicenseResponse::Text, Omit::Empty),
                          field("creationDate", &LicenseResponse::CreationDate, Omit::Empty),
                          field("purchaseDate", &LicenseResponse::PurchaseDate, Omit::Empty),
                          field("expiryDate", &LicenseResponse::ExpiryDate, Omit::Empty),
                          field("maintenanceExpiryDate", &LicenseResponse::MaintenanceExpiryDate, Omit::Empty),
                          field("gracePeriodEndDate", &LicenseResponse::GracePeriodEndDate, Omit::Empty),
                          field("maximumNumberOfUsers", &LicenseResponse::MaximumNumberOfUsers, Omit::Empty),
                          field("unlimitedNumberOfUsers", &LicenseResponse::UnlimitedNumberOfUsers, Omit::Empty),
                          field("serverId", &LicenseResponse::ServerId, Omit::Empty),
                          field("supportEntitlementNumber", &LicenseResponse::SupportEntitlementNumber, Omit::Empty)};
    }
};

// The path holds no identifier because a server has one licence: read, update and delete all
// address this same place.
constexpr const char* kLicensePath = "/rest/api/1.0/admin/license";

// The SHA-256 digest of `text` as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> licenseDigest(const std::string& text) {
    // Sized for the largest digest OpenSSL can produce; SHA-256 fills 32 bytes of it and `length`
    // reports that, so the loop below must stop at `length` and not at the size of the array.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success. On any other result the buffer can't be relied on, so no ID
    // is built from it.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::string("cannot compute the SHA-256 digest of the licence"));
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    // Each byte gives two digits, high half first: 0xAF becomes hex[10] and hex[15], "af". Small
    // bytes keep their leading zero (0x05 is "05"), so 32 bytes always make 64 digits.
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

// The licence text to mask in the log lines of a call.
std::vector<std::string> licenseSecrets(const ResourceData& d) {
    std::string text = d.getString("license");
    // Without a text the list stays empty instead of holding an empty string as something to mask.
    if (text.empty()) return {};
    return {text};
}

// Refreshes the attributes from the server. It takes nothing from the resource ID and doesn't
// change it; the ID is set in resourceLicenseUpdate.
Status resourceLicenseRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->BitbucketClient->Get(kLicensePath, licenseSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    // An answer other than 200 that still counts as ok leaves every attribute as it was.
    if (r.response->StatusCode != 200) return ok();
    auto license = util::decode<LicenseResponse>(*r.response);
    if (!license) return fail(license.error());
    // The braced list is built in full before the loop starts, so all the sets are attempted, in
    // order, and the first failure among them is the one returned.
    for (auto s : {d.set("license", license->Text), d.set("creation_date", license->CreationDate.toString()),
                   d.set("purchase_date", license->PurchaseDate.toString()),
                   d.set("expiry_date", license->ExpiryDate.toString()),
                   d.set("maintenance_expiry_date", license->MaintenanceExpiryDate.toString()),
                   d.set("grace_period_end_date", license->GracePeriodEndDate.toString()),
                   d.set("maximum_users", license->MaximumNumberOfUsers),
                   d.set("unlimited_users", license->UnlimitedNumberOfUsers), d.set("server_id", license->ServerId),
                   d.set("support_entitlement_number", license->SupportEntitlementNumber)})
        if (!s) return s;
    return ok();
}

// Sends the configured text and then reads back the server's evaluation of it. It also serves
// create, since the same POST installs a first licence and replaces an existing one.
Status resourceLicenseUpdate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    std::string text = d.getString("license");
    // Computed before the request, so a failed digest stops the call while the server is still
    // unchanged.
    auto digest = licenseDigest(text);
    if (!digest) return fail(digest.error());
    auto r = provider->BitbucketClient->Post(kLicensePath, util::encode(License{text}), licenseSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    // Set only once the server has accepted the text; a rejected licence leaves the old ID in
    // place. If the read that follows fails, the new ID is already recorded.
    d.setId(*digest);
    return resourceLicenseRead(d, meta);
}

Status resourceLicenseCreate(ResourceData& d, const Meta& meta) { return resourceLicenseUpdate(d, meta); }

Status resourceLicenseDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->BitbucketClient->Delete(kLicensePath, licenseSecrets(d));
    // The server's API offers no removal of its licence (only GET and POST):
    // a server that answers so keeps its licence, and the resource merely
    // leaves the state.
    if (r.apiError && (r.apiError->StatusCode == 405 || r.apiError->StatusCode == 404)) {
        terraform::log::warn("The server keeps its licence (it answered " + std::to_string(r.apiError->StatusCode) +
                             " to DELETE " + kLicensePath + "), removing it from state");
        return ok();
    }
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

}  // namespace

Resource resourceLicense() {
    Resource r;
    // `license` is the one attribute the user sets. It isn't marked forceNew, so a new text goes
    // through update, which changes the ID in place. The computed attributes are filled by the
    // read.
    r.schema = {
        {"license", string().required().sensitive()},
        {"creation_date", string().computed()},
        {"purchase_date", string().computed()},
        {"expiry_date", string().computed()},
        {"maintenance_expiry_date", string().computed()},
        {"grace_period_end_date", string().computed()},
        {"maximum_users", integer().computed()},
        {"unlimited_users", boolean().computed()},
        {"server_id", string().computed()},
        {"support_entitlement_number", string().computed()},
    };
    r.create = resourceLicenseCreate;
    r.read = resourceLicenseRead;
    r.update = resourceLicenseUpdate;
    r.del = resourceLicenseDelete;
    r.importable = true;
    return r;
}

}  // namespace bitbucket
