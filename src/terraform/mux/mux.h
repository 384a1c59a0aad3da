// The combined server: one protocol-6 provider built from several underlying
// provider servers. Resource and data-source calls are routed by type name to
// the one server that declares the type; provider configuration, validation
// and stop requests go to every server.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "terraform/protocol/provider_server.h"

namespace terraform::mux {

// Combines `servers` (in priority order: the first server to declare a type
// owns it). Fails only for an empty list or a missing server.
std::expected<std::shared_ptr<protocol::ProviderServer>, std::string> newCombinedServer(
    std::vector<std::shared_ptr<protocol::ProviderServer>> servers);

// A readable, line-per-difference account of how two schemas differ
// structurally (attribute and block lists compared irrespective of order,
// nested-block item limits ignored); empty when they are equal.
std::string schemaDifference(const protocol::Schema& kept, const protocol::Schema& other);

}  // namespace terraform::mux
