// The provider server the plugin binary serves: both gitcairn providers
// combined into one protocol-6 server.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "terraform/protocol/provider_server.h"

namespace bitbucket {

std::expected<std::shared_ptr<terraform::protocol::ProviderServer>, std::string> newProviderServer();

}  // namespace bitbucket
