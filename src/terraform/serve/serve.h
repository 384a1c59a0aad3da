// Serving a provider to Terraform: the plugin handshake, the gRPC server and
// its lifetime, in normal mode (started by Terraform) or managed-debug mode
// (started by hand, Terraform attaches through TF_REATTACH_PROVIDERS).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "terraform/protocol/provider_server.h"

namespace terraform::serve {

struct ServeOptions {
    bool debug = false;
    // Logged (at info level) once serving has been decided on, before the
    // handshake: e.g. the provider's name and version.
    std::string startMessage;
    // Once serving has stopped (every answer sent, the socket and its
    // directory removed), end the process at once with status 0 instead of
    // returning: tearing gRPC down (the server, then its threads) takes 10 to
    // 30 ms, and Terraform waits for the plugin's exit at every launch.
    bool exitWhenStopped = false;
};

// Serves `server` under `providerAddress` (e.g. "registry.terraform.io/gitcairn/gitcairn")
// until Terraform stops the plugin (controller Shutdown) or, in debug mode,
// until SIGINT/SIGTERM. In normal mode SIGINT is ignored while serving:
// Terraform asks the provider to stop through StopProvider instead; SIGTERM
// stops serving as the controller's Shutdown does (the socket and its
// directory are removed) and serve returns normally.
//
// When the binary was not started by Terraform (no magic cookie, normal mode)
// nothing is served and the error is exactly the text Go plugins print; the
// caller writes it to stderr as it is and exits with status 1 (see
// isNotStartedByTerraform).
std::expected<void, std::string> serve(const std::string& providerAddress,
                                       std::shared_ptr<terraform::protocol::ProviderServer> server,
                                       const ServeOptions& options);

// Is `error` (from serve) the "binary is a plugin" text?
bool isNotStartedByTerraform(const std::string& error);

}  // namespace terraform::serve
