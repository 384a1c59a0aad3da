// The one list of the RPCs of the tfplugin6 Provider service. Each row names
// the RPC, its message (the protobuf message whose Request and Response the
// RPC takes and gives), the ProviderServer method that answers it, and
// whether the answer may wait on the outside world (the calls that run
// resource callbacks, which talk to the managed server): those are answered
// on worker threads, every other call on the thread that polls the
// connection.
//
// The service's declarations, its forwarding definitions and the serving
// routes are all made from this list:
//   #define X(Name, Message, method, mayWait) ...
//   GITCAIRN_PROVIDER_RPCS(X)
#pragma once

#define GITCAIRN_PROVIDER_RPCS(X)                                                                   \
    X(GetMetadata, GetMetadataMsg, getMetadata, false)                                              \
    X(GetProviderSchema, GetProviderSchema, getProviderSchema, false)                               \
    X(ValidateProviderConfig, ValidateProviderConfig, validateProviderConfig, false)                \
    X(ValidateResourceConfig, ValidateResourceConfig, validateResourceConfig, false)                \
    X(ValidateDataResourceConfig, ValidateDataResourceConfig, validateDataResourceConfig, false)    \
    X(UpgradeResourceState, UpgradeResourceState, upgradeResourceState, false)                      \
    X(ConfigureProvider, ConfigureProvider, configureProvider, true)                                \
    X(ReadResource, ReadResource, readResource, true)                                               \
    X(PlanResourceChange, PlanResourceChange, planResourceChange, false)                            \
    X(ApplyResourceChange, ApplyResourceChange, applyResourceChange, true)                          \
    X(ImportResourceState, ImportResourceState, importResourceState, true)                          \
    X(MoveResourceState, MoveResourceState, moveResourceState, false)                               \
    X(ReadDataSource, ReadDataSource, readDataSource, true)                                         \
    X(ValidateEphemeralResourceConfig, ValidateEphemeralResourceConfig, validateEphemeralResourceConfig, false) \
    X(OpenEphemeralResource, OpenEphemeralResource, openEphemeralResource, true)                    \
    X(RenewEphemeralResource, RenewEphemeralResource, renewEphemeralResource, true)                 \
    X(CloseEphemeralResource, CloseEphemeralResource, closeEphemeralResource, true)                 \
    X(GetFunctions, GetFunctions, getFunctions, false)                                              \
    X(CallFunction, CallFunction, callFunction, false)                                              \
    X(GetResourceIdentitySchemas, GetResourceIdentitySchemas, getResourceIdentitySchemas, false)    \
    X(UpgradeResourceIdentity, UpgradeResourceIdentity, upgradeResourceIdentity, false)             \
    X(StopProvider, StopProvider, stopProvider, false)
