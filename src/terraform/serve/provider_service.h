// tfplugin6.Provider on gRPC: every call is converted to the plain structs and
// handed to a ProviderServer; the calls it has nothing for (functions,
// ephemeral resources, resource identity) get minimal valid answers.
#pragma once

#include <memory>

#include "terraform/protocol/provider_server.h"
#include "tfplugin6.grpc.pb.h"

namespace terraform::serve {

// Overrides the handlers of the generated synchronous service. gRPC may run such handlers on
// several threads at once and this class takes no lock, so the ProviderServer behind it has to
// cope with overlapping calls, for example StopProvider arriving while another call is still
// running.
class ProviderService final : public ::tfplugin6::Provider::Service {
public:
    // The pointer must not be null: the forwarding handlers dereference it without a check.
    explicit ProviderService(std::shared_ptr<protocol::ProviderServer> server);

// Declares one handler. It takes two names because the RPC and its message wrapper can differ, as
// with GetMetadata and GetMetadataMsg. `override` makes the build fail if a name or signature
// stops matching the generated service.
#define GITCAIRN_RPC(Name, Message)                                                                  \
    ::grpc::Status Name(::grpc::ServerContext* context, const ::tfplugin6::Message::Request* request, \
                        ::tfplugin6::Message::Response* response) override;
    GITCAIRN_RPC(GetMetadata, GetMetadataMsg)
    GITCAIRN_RPC(GetProviderSchema, GetProviderSchema)
    GITCAIRN_RPC(ValidateProviderConfig, ValidateProviderConfig)
    GITCAIRN_RPC(ValidateResourceConfig, ValidateResourceConfig)
    GITCAIRN_RPC(ValidateDataResourceConfig, ValidateDataResourceConfig)
    GITCAIRN_RPC(UpgradeResourceState, UpgradeResourceState)
    GITCAIRN_RPC(ConfigureProvider, ConfigureProvider)
    GITCAIRN_RPC(ReadResource, ReadResource)
    GITCAIRN_RPC(PlanResourceChange, PlanResourceChange)
    GITCAIRN_RPC(ApplyResourceChange, ApplyResourceChange)
    GITCAIRN_RPC(ImportResourceState, ImportResourceState)
    GITCAIRN_RPC(MoveResourceState, MoveResourceState)
    GITCAIRN_RPC(ReadDataSource, ReadDataSource)
    GITCAIRN_RPC(ValidateEphemeralResourceConfig, ValidateEphemeralResourceConfig)
    GITCAIRN_RPC(OpenEphemeralResource, OpenEphemeralResource)
    GITCAIRN_RPC(RenewEphemeralResource, RenewEphemeralResource)
    GITCAIRN_RPC(CloseEphemeralResource, CloseEphemeralResource)
    GITCAIRN_RPC(GetFunctions, GetFunctions)
    GITCAIRN_RPC(CallFunction, CallFunction)
    GITCAIRN_RPC(GetResourceIdentitySchemas, GetResourceIdentitySchemas)
    GITCAIRN_RPC(UpgradeResourceIdentity, UpgradeResourceIdentity)
    GITCAIRN_RPC(StopProvider, StopProvider)
#undef GITCAIRN_RPC

private:
    // The only state of the service, set once in the constructor. Anything that must persist
    // between calls, such as configuration, is therefore kept by the server object and not here.
    std::shared_ptr<protocol::ProviderServer> server_;
};

}  // namespace terraform::serve
