// What every resource of the attribute-based provider shares: the server
// client taken from the provider data at configuration.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>

#include "bitbucket/provider_data.h"
#include "terraform/framework/schema.h"

namespace bitbucket::util {

class ResourceHelper {
public:
    // Takes the server client out of the provider data. Absent data (a call
    // before the provider was configured, such as validation) leaves the
    // helper unconfigured without a diagnostic; data of any other type than
    // GitcairnProvider is the error "Unexpected Resource Configure Type".
    void configure(const std::any& providerData, terraform::framework::Diagnostics& diags);

    // The resource's attributes, unchanged: a plain resource adds nothing.
    std::map<std::string, terraform::framework::Attribute> Schema(
        std::map<std::string, terraform::framework::Attribute> attributes) const;

    // Null until configured with provider data.
    std::shared_ptr<const ::bitbucket::client::BitbucketClient> bitbucketClient;
};

// The error of a resource call made before configuration gave it a client.
terraform::framework::Diagnostic unconfiguredClientError();

}  // namespace bitbucket::util
