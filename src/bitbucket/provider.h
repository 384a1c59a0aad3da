// The schema-based provider: its schema, configuration and the catalogue of
// the resource and data-source types it serves.
#pragma once

#include "bitbucket/provider_data.h"
#include "terraform/sdk/schema.h"

namespace bitbucket {

// Builds the schema-based provider; no side effects, cannot fail.
terraform::sdk::Provider Provider();

// The provider-level schema, identical in both providers.
namespace description {
inline constexpr const char* kServer =
    "The url of your bitbucket instance. For a locally run development instance this is for example "
    "http://localhost:7990";
inline constexpr const char* kUsername =
    "The username for authentication. If you're using a personal access token use your normal username.";
inline constexpr const char* kPassword =
    "the password for authentication. Personal access tokens are allowed, but http access token aren't yet";
inline constexpr const char* kToken =
    "Token as alternative to the Password. Only use for repository access tokens. Personal access tokens can use "
    "the normal basic authentication";
}  // namespace description

// The provider data a callback receives; nullptr when the provider has not
// been configured in this process.
const GitcairnProvider* providerData(const terraform::sdk::Meta& meta);

// The error of a callback that runs without provider data.
inline constexpr const char* kNotConfigured = "the provider has not been configured";

}  // namespace bitbucket
