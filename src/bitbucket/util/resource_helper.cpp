/*
 * Moves the server client from the provider's data into a resource and builds the shared error for
 * a resource that has none. Within this code only configure sets bitbucketClient, so it has to
 * succeed before a resource uses the client.
 */
#include "bitbucket/util/resource_helper.h"

#include "bitbucket/provider_data.h"
#include "terraform/framework/provider.h"

namespace bitbucket::util {

namespace fw = terraform::framework;

void ResourceHelper::configure(const std::any& providerData, fw::Diagnostics& diags) {
    if (!providerData.has_value()) return;
    // The pointer form of any_cast yields null on a type mismatch instead of throwing, which lets
    // the mismatch become a diagnostic. The held type must be exactly GitcairnProvider.
    const auto* provider = std::any_cast<GitcairnProvider>(&providerData);
    if (!provider) {
        diags.push_back(fw::Diagnostic::error("Unexpected Resource Configure Type",
                                              "Expected *bitbucket.GitcairnProvider, got: " +
                                                  fw::heldTypeName(providerData) +
                                                  ". Please report this issue to the provider developers."));
        return;
    }
    bitbucketClient = provider->bitbucketClient;
}

std::map<std::string, fw::Attribute> ResourceHelper::Schema(std::map<std::string, fw::Attribute> attributes) const {
    return attributes;
}

fw::Diagnostic unconfiguredClientError() {
    return fw::Diagnostic::error("Unconfigured HTTP Client",
                                 "Expected a configured HTTP client, but the provider has not been configured. "
                                 "Please report this issue to the provider developers.");
}

}  // namespace bitbucket::util
