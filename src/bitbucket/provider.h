// The schema-based provider: its schema, its configuration, and the types of
// the catalogue it serves.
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

}  // namespace bitbucket
