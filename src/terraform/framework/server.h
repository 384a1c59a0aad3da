// The protocol-6 server of an attribute-based provider.
#pragma once

#include <memory>

#include "terraform/framework/provider.h"
#include "terraform/protocol/provider_server.h"

namespace terraform::framework {

// Serves `provider` over the ProviderServer interface. Resource and data-source
// instances are created afresh for every call and configured with the data
// the last ConfigureProvider call of this process stored (absent before one).
std::shared_ptr<protocol::ProviderServer> newProviderServer(std::shared_ptr<Provider> provider);

}  // namespace terraform::framework
