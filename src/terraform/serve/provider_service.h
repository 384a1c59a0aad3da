// tfplugin6.Provider on gRPC: every call is converted to the plain structs and
// handed to the ProviderServer method of the same name.
#pragma once

#include <memory>

#include "terraform/protocol/provider_server.h"
#include "terraform/serve/rpcs.h"
#include "tfplugin6.grpc.pb.h"

namespace terraform::serve {

class ProviderService final : public ::tfplugin6::Provider::Service {
public:
    explicit ProviderService(std::shared_ptr<protocol::ProviderServer> server);

#define GITCAIRN_DECLARE_RPC(Name, Message, method, mayWait)                                         \
    ::grpc::Status Name(::grpc::ServerContext* context, const ::tfplugin6::Message::Request* request, \
                        ::tfplugin6::Message::Response* response) override;
    GITCAIRN_PROVIDER_RPCS(GITCAIRN_DECLARE_RPC)
#undef GITCAIRN_DECLARE_RPC

private:
    // The only state of the service, set once in the constructor. Anything that must persist
    // between calls, such as configuration, is therefore kept by the server object and not here.
    std::shared_ptr<protocol::ProviderServer> server_;
};

}  // namespace terraform::serve
