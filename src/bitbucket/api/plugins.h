// Plugins: the records of the server's plugin manager (/rest/plugins/1.0), a
// plugin and its licence, and the marketplace's record of one plugin version
// (/rest/2/addons), which names the file to install.
#pragma once

#include <string>

#include "bitbucket/api/json_record.h"

namespace bitbucket::api {

// ---- the marketplace's version record (decoded only) ----

struct PluginMarketplaceHref {
    std::string href;
    static constexpr auto jsonFields() { return std::tuple{field("href", &PluginMarketplaceHref::href)}; }
};

struct PluginMarketplaceVersionLinks {
    PluginMarketplaceHref self;
    static constexpr auto jsonFields() { return std::tuple{field("self", &PluginMarketplaceVersionLinks::self)}; }
};

struct PluginMarketplaceArtifactLinks {
    PluginMarketplaceHref self;
    // The download URI of the plugin file.
    PluginMarketplaceHref binary;
    static constexpr auto jsonFields() {
        return std::tuple{field("self", &PluginMarketplaceArtifactLinks::self),
                          field("binary", &PluginMarketplaceArtifactLinks::binary)};
    }
};

struct PluginMarketplaceArtifact {
    PluginMarketplaceArtifactLinks links;
    static constexpr auto jsonFields() { return std::tuple{field("_links", &PluginMarketplaceArtifact::links)}; }
};

struct PluginMarketplaceEmbedded {
    PluginMarketplaceArtifact artifact;
    static constexpr auto jsonFields() { return std::tuple{field("artifact", &PluginMarketplaceEmbedded::artifact)}; }
};

struct PluginMarketplaceVersion {
    std::string name;
    PluginMarketplaceVersionLinks links;
    PluginMarketplaceEmbedded embedded;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &PluginMarketplaceVersion::name),
                          field("_links", &PluginMarketplaceVersion::links),
                          field("_embedded", &PluginMarketplaceVersion::embedded)};
    }
};

// ---- the plugin manager's records ----

struct PluginVendor {
    std::string name;
    std::string marketplaceLink;
    std::string link;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &PluginVendor::name, Omit::Empty),
                          field("marketplaceLink", &PluginVendor::marketplaceLink, Omit::Empty),
                          field("link", &PluginVendor::link, Omit::Empty)};
    }
};

// Decoded by read and by the enable step, which sends it back with the new
// "enabled". Empty values are left out of that body, except "enabled": the
// plugin manager's update is partial, so a body without it would leave a
// plugin enabled that the configuration disables. "vendor" is always an object.
struct Plugin {
    std::string key;
    bool enabled = false;
    bool enabledByDefault = false;
    std::string version;
    std::string description;
    std::string name;
    bool userInstalled = false;
    bool isOptional = false;
    PluginVendor vendor;
    static constexpr auto jsonFields() {
        return std::tuple{field("key", &Plugin::key, Omit::Empty),
                          field("enabled", &Plugin::enabled),
                          field("enabledByDefault", &Plugin::enabledByDefault, Omit::Empty),
                          field("version", &Plugin::version, Omit::Empty),
                          field("description", &Plugin::description, Omit::Empty),
                          field("name", &Plugin::name, Omit::Empty),
                          field("userInstalled", &Plugin::userInstalled, Omit::Empty),
                          field("optional", &Plugin::isOptional, Omit::Empty),
                          field("vendor", &Plugin::vendor)};
    }
};

// A plugin's licence as the plugin manager evaluated it. Applying a licence
// sends the text alone: every other key is empty then and left out.
struct PluginLicense {
    bool valid = false;
    bool evaluation = false;
    bool nearlyExpired = false;
    jsonTime maintenanceExpiryDate;
    bool maintenanceExpired = false;
    std::string licenseType;
    jsonTime expiryDate;
    std::string rawLicense;
    bool renewable = false;
    std::string organizationName;
    std::string contactEmail;
    bool enterprise = false;
    bool dataCenter = false;
    bool subscription = false;
    bool active = false;
    bool autoRenewal = false;
    bool upgradable = false;
    bool crossgradeable = false;
    bool purchasePastServerCutoffDate = false;
    std::string supportEntitlementNumber;
    static constexpr auto jsonFields() {
        return std::tuple{field("valid", &PluginLicense::valid, Omit::Empty),
                          field("evaluation", &PluginLicense::evaluation, Omit::Empty),
                          field("nearlyExpired", &PluginLicense::nearlyExpired, Omit::Empty),
                          field("maintenanceExpiryDate", &PluginLicense::maintenanceExpiryDate, Omit::Empty),
                          field("maintenanceExpired", &PluginLicense::maintenanceExpired, Omit::Empty),
                          field("licenseType", &PluginLicense::licenseType, Omit::Empty),
                          field("expiryDate", &PluginLicense::expiryDate, Omit::Empty),
                          field("rawLicense", &PluginLicense::rawLicense, Omit::Empty),
                          field("renewable", &PluginLicense::renewable, Omit::Empty),
                          field("organizationName", &PluginLicense::organizationName, Omit::Empty),
                          field("contactEmail", &PluginLicense::contactEmail, Omit::Empty),
                          field("enterprise", &PluginLicense::enterprise, Omit::Empty),
                          field("dataCenter", &PluginLicense::dataCenter, Omit::Empty),
                          field("subscription", &PluginLicense::subscription, Omit::Empty),
                          field("active", &PluginLicense::active, Omit::Empty),
                          field("autoRenewal", &PluginLicense::autoRenewal, Omit::Empty),
                          field("upgradable", &PluginLicense::upgradable, Omit::Empty),
                          field("crossgradeable", &PluginLicense::crossgradeable, Omit::Empty),
                          field("purchasePastServerCutoffDate", &PluginLicense::purchasePastServerCutoffDate,
                                Omit::Empty),
                          field("supportEntitlementNumber", &PluginLicense::supportEntitlementNumber, Omit::Empty)};
    }
};

}  // namespace bitbucket::api
