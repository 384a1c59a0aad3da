// The schema-based engine served as a protocol-6 provider server.
#pragma once

#include <memory>

#include "terraform/protocol/provider_server.h"
#include "terraform/sdk/schema.h"

namespace terraform::sdk {

std::shared_ptr<protocol::ProviderServer> newProviderServer(std::shared_ptr<const Provider> provider);

}  // namespace terraform::sdk
