// gitcairn_license: the server's product licence, supplied by the user, with
// the details the server reports about it. The ID is the SHA-256 digest of the
// licence text, so a new text gives a new ID. The text is a secret: it is
// masked in every log line of the calls that carry it.
#include <openssl/evp.h>

#include "bitbucket/catalogue.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/api/json_record.h"
#include "terraform/log.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::Omit;
using api::field;

namespace {

struct License {
    std::string text;
    static constexpr auto jsonFields() { return std::tuple{field("license", &License::text, Omit::Empty)}; }
};

struct LicenseResponse {
    std::string text;
    api::jsonTime creationDate;
    api::jsonTime purchaseDate;
    api::jsonTime expiryDate;
    api::jsonTime maintenanceExpiryDate;
    api::jsonTime gracePeriodEndDate;
    int64_t maximumNumberOfUsers = 0;
    bool unlimitedNumberOfUsers = false;
    std::string serverId;
    std::string supportEntitlementNumber;
    static constexpr auto jsonFields() {
        return std::tuple{field("license", &LicenseResponse::text, Omit::Empty),
                          field("creationDate", &LicenseResponse::creationDate, Omit::Empty),
                          field("purchaseDate", &LicenseResponse::purchaseDate, Omit::Empty),
                          field("expiryDate", &LicenseResponse::expiryDate, Omit::Empty),
                          field("maintenanceExpiryDate", &LicenseResponse::maintenanceExpiryDate, Omit::Empty),
                          field("gracePeriodEndDate", &LicenseResponse::gracePeriodEndDate, Omit::Empty),
                          field("maximumNumberOfUsers", &LicenseResponse::maximumNumberOfUsers, Omit::Empty),
                          field("unlimitedNumberOfUsers", &LicenseResponse::unlimitedNumberOfUsers, Omit::Empty),
                          field("serverId", &LicenseResponse::serverId, Omit::Empty),
                          field("supportEntitlementNumber", &LicenseResponse::supportEntitlementNumber, Omit::Empty)};
    }
};

constexpr const char* kLicensePath = "/rest/api/1.0/admin/license";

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

Status resourceLicenseRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->get(kLicensePath, licenseSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    if (r.response->statusCode != 200) return ok();
    auto license = api::decode<LicenseResponse>(*r.response);
    if (!license) return fail(license.error());
    for (auto s : {d.set("license", license->text), d.set("creation_date", license->creationDate.toString()),
                   d.set("purchase_date", license->purchaseDate.toString()),
                   d.set("expiry_date", license->expiryDate.toString()),
                   d.set("maintenance_expiry_date", license->maintenanceExpiryDate.toString()),
                   d.set("grace_period_end_date", license->gracePeriodEndDate.toString()),
                   d.set("maximum_users", license->maximumNumberOfUsers),
                   d.set("unlimited_users", license->unlimitedNumberOfUsers), d.set("server_id", license->serverId),
                   d.set("support_entitlement_number", license->supportEntitlementNumber)})
        if (!s) return s;
    return ok();
}

Status resourceLicenseUpdate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    std::string text = d.getString("license");
    auto digest = licenseDigest(text);
    if (!digest) return fail(digest.error());
    auto r = provider->bitbucketClient->post(kLicensePath, api::encode(License{text}), licenseSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    d.setId(*digest);
    return resourceLicenseRead(d, meta);
}

Status resourceLicenseCreate(ResourceData& d, const Meta& meta) { return resourceLicenseUpdate(d, meta); }

Status resourceLicenseDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->remove(kLicensePath, licenseSecrets(d));
    // The server's API offers no removal of its licence (only GET and POST):
    // a server that answers so keeps its licence, and the resource merely
    // leaves the state.
    if (r.apiError && (r.apiError->statusCode == 405 || r.apiError->statusCode == 404)) {
        terraform::log::warn("The server keeps its licence (it answered " + std::to_string(r.apiError->statusCode) +
                             " to DELETE " + kLicensePath + "), removing it from state");
        return ok();
    }
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

}  // namespace

Resource resourceLicense() {
    Resource r;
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

const catalogue::Registration licenseType = catalogue::resource("gitcairn_license", resourceLicense);

}  // namespace bitbucket
