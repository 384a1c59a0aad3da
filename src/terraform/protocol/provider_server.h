// The protocol-6 provider surface as a C++ interface: one method per RPC,
// taking and returning plain structs. The combined server, both provider
// engines and test doubles implement it; the gRPC layer adapts it to the wire.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terraform/protocol/types.h"

namespace terraform::protocol {

// Defines the plain records and the abstract class through which a provider is called. A call
// takes a request struct by const reference and returns its response by value, with failures
// reported inside the response. Terraform first asks for metadata or schemas, then validates and
// configures the provider, and after that reads, plans and applies resources. Values travel as
// DynamicValue and are decoded against a type taken from the schema. Private data returned by one
// call comes back in a later request for the same resource, so an implementation can keep its own
// notes there.
struct GetMetadataRequest {};
struct GetMetadataResponse {
    ServerCapabilities serverCapabilities;
    Diagnostics diagnostics;
    std::vector<std::string> dataSources;
    std::vector<std::string> resources;
    std::vector<std::string> functions;
    std::vector<std::string> ephemeralResources;
};

struct GetProviderSchemaRequest {};
struct GetProviderSchemaResponse {
    Schema provider;
    std::map<std::string, Schema> resourceSchemas;
    std::map<std::string, Schema> dataSourceSchemas;
    std::map<std::string, Schema> ephemeralResourceSchemas;
    Diagnostics diagnostics;
    std::optional<Schema> providerMeta;
    ServerCapabilities serverCapabilities;
};

struct ValidateProviderConfigRequest {
    DynamicValue config;
};
struct ValidateProviderConfigResponse {
    Diagnostics diagnostics;
};

struct ValidateResourceConfigRequest {
    std::string typeName;
    DynamicValue config;
    ClientCapabilities clientCapabilities;
};
struct ValidateResourceConfigResponse {
    Diagnostics diagnostics;
};

struct ValidateDataResourceConfigRequest {
    std::string typeName;
    DynamicValue config;
};
struct ValidateDataResourceConfigResponse {
    Diagnostics diagnostics;
};

// State as it was stored, possibly under an older schema, which is why it is not a DynamicValue to
// be decoded with the current type. The flatmap form is the flattened key and value layout of old
// Terraform state, the JSON form its successor.
struct RawState {
    std::string json;
    std::map<std::string, std::string> flatmap;
};

struct UpgradeResourceStateRequest {
    std::string typeName;
    // The schema version the raw state was written with, from which an upgrade has to start.
    int64_t version = 0;
    RawState rawState;
};
struct UpgradeResourceStateResponse {
    DynamicValue upgradedState;
    Diagnostics diagnostics;
};

struct ConfigureProviderRequest {
    std::string terraformVersion;
    DynamicValue config;
    ClientCapabilities clientCapabilities;
};
struct ConfigureProviderResponse {
    Diagnostics diagnostics;
};

struct ReadResourceRequest {
    std::string typeName;
    DynamicValue currentState;
    std::string privateData;  // "private" on the wire
    DynamicValue providerMeta;
    ClientCapabilities clientCapabilities;
};
struct ReadResourceResponse {
    DynamicValue newState;
    Diagnostics diagnostics;
    std::string privateData;
};

// A null priorState means create and a null proposedNewState means destroy; with both present it
// is an update.
struct PlanResourceChangeRequest {
    std::string typeName;
    DynamicValue priorState;
    DynamicValue proposedNewState;
    DynamicValue config;
    std::string priorPrivate;
    DynamicValue providerMeta;
    ClientCapabilities clientCapabilities;
};
struct PlanResourceChangeResponse {
    DynamicValue plannedState;
    // Paths whose change cannot be made in place; Terraform then plans a replacement.
    std::vector<AttributePath> requiresReplace;
    std::string plannedPrivate;
    Diagnostics diagnostics;
    bool legacyTypeSystem = false;
};

struct ApplyResourceChangeRequest {
    std::string typeName;
    DynamicValue priorState;
    DynamicValue plannedState;
    DynamicValue config;
    std::string plannedPrivate;
    DynamicValue providerMeta;
};
struct ApplyResourceChangeResponse {
    DynamicValue newState;
    std::string privateData;
    Diagnostics diagnostics;
    bool legacyTypeSystem = false;
};

struct ImportResourceStateRequest {
    std::string typeName;
    std::string id;
    ClientCapabilities clientCapabilities;
};
struct ImportedResource {
    std::string typeName;
    DynamicValue state;
    std::string privateData;
};
// A list, because one import id may bring in several objects, each with its own type name.
struct ImportResourceStateResponse {
    std::vector<ImportedResource> importedResources;
    Diagnostics diagnostics;
};

// The source may belong to a different provider, so its state arrives raw along with the address,
// type and schema version needed to interpret it.
struct MoveResourceStateRequest {
    std::string sourceProviderAddress;
    std::string sourceTypeName;
    int64_t sourceSchemaVersion = 0;
    RawState sourceState;
    std::string targetTypeName;
    std::string sourcePrivate;
};
struct MoveResourceStateResponse {
    DynamicValue targetState;
    Diagnostics diagnostics;
    std::string targetPrivate;
};

struct ReadDataSourceRequest {
    std::string typeName;
    DynamicValue config;
    DynamicValue providerMeta;
    ClientCapabilities clientCapabilities;
};
struct ReadDataSourceResponse {
    DynamicValue state;
    Diagnostics diagnostics;
};

struct StopProviderRequest {};
struct StopProviderResponse {
    // Empty means success; this is the one response that carries a plain string instead of
    // diagnostics.
    std::string error;
};

// Ephemeral resources: values that exist only while a run needs them. The
// private data travels between Open, Renew and Close; absent and empty differ.
struct ValidateEphemeralResourceConfigRequest {
    std::string typeName;
    DynamicValue config;
};
struct ValidateEphemeralResourceConfigResponse {
    Diagnostics diagnostics;
};

struct OpenEphemeralResourceRequest {
    std::string typeName;
    DynamicValue config;
    ClientCapabilities clientCapabilities;
};
struct OpenEphemeralResourceResponse {
    Diagnostics diagnostics;
    std::optional<std::chrono::system_clock::time_point> renewAt;
    DynamicValue result;
    std::optional<std::string> privateData;
};

struct RenewEphemeralResourceRequest {
    std::string typeName;
    std::optional<std::string> privateData;
};
struct RenewEphemeralResourceResponse {
    Diagnostics diagnostics;
    std::optional<std::chrono::system_clock::time_point> renewAt;
    std::optional<std::string> privateData;
};

struct CloseEphemeralResourceRequest {
    std::string typeName;
    std::optional<std::string> privateData;
};
struct CloseEphemeralResourceResponse {
    Diagnostics diagnostics;
};

// Functions and resource identities: no engine offers any, but the calls are
// answered.
struct GetFunctionsRequest {};
struct GetFunctionsResponse {
    Diagnostics diagnostics;
};

struct CallFunctionRequest {
    std::string name;
    std::vector<DynamicValue> arguments;
};
struct CallFunctionResponse {
    DynamicValue result;
    std::string error;  // empty: no error
};

struct GetResourceIdentitySchemasRequest {};
struct GetResourceIdentitySchemasResponse {
    Diagnostics diagnostics;
};

struct UpgradeResourceIdentityRequest {
    std::string typeName;
    int64_t version = 0;
};
struct UpgradeResourceIdentityResponse {
    Diagnostics diagnostics;
};

class ProviderServer {
public:
    // Servers are held and destroyed through pointers to this base, so the destructor must be
    // virtual.
    virtual ~ProviderServer() = default;

    virtual GetMetadataResponse getMetadata(const GetMetadataRequest&) = 0;
    virtual GetProviderSchemaResponse getProviderSchema(const GetProviderSchemaRequest&) = 0;
    virtual ValidateProviderConfigResponse validateProviderConfig(const ValidateProviderConfigRequest&) = 0;
    virtual ValidateResourceConfigResponse validateResourceConfig(const ValidateResourceConfigRequest&) = 0;
    virtual ValidateDataResourceConfigResponse validateDataResourceConfig(const ValidateDataResourceConfigRequest&) = 0;
    virtual UpgradeResourceStateResponse upgradeResourceState(const UpgradeResourceStateRequest&) = 0;
    virtual ConfigureProviderResponse configureProvider(const ConfigureProviderRequest&) = 0;
    virtual ReadResourceResponse readResource(const ReadResourceRequest&) = 0;
    virtual PlanResourceChangeResponse planResourceChange(const PlanResourceChangeRequest&) = 0;
    virtual ApplyResourceChangeResponse applyResourceChange(const ApplyResourceChangeRequest&) = 0;
    virtual ImportResourceStateResponse importResourceState(const ImportResourceStateRequest&) = 0;
    virtual MoveResourceStateResponse moveResourceState(const MoveResourceStateRequest&) = 0;
    virtual ReadDataSourceResponse readDataSource(const ReadDataSourceRequest&) = 0;
    virtual GetFunctionsResponse getFunctions(const GetFunctionsRequest&) = 0;
    // Terraform may send this while other calls are still running, in order to cancel them, so
    // implementations should expect it from another thread.
    virtual StopProviderResponse stopProvider(const StopProviderRequest&) = 0;

    // Servers without ephemeral resources answer every type as unknown.
    virtual ValidateEphemeralResourceConfigResponse validateEphemeralResourceConfig(
        const ValidateEphemeralResourceConfigRequest& req);
    virtual OpenEphemeralResourceResponse openEphemeralResource(const OpenEphemeralResourceRequest& req);
    virtual RenewEphemeralResourceResponse renewEphemeralResource(const RenewEphemeralResourceRequest& req);
    virtual CloseEphemeralResourceResponse closeEphemeralResource(const CloseEphemeralResourceRequest& req);
    // No server declares functions or resource identities.
    virtual CallFunctionResponse callFunction(const CallFunctionRequest& req);
    virtual GetResourceIdentitySchemasResponse getResourceIdentitySchemas(const GetResourceIdentitySchemasRequest& req);
    virtual UpgradeResourceIdentityResponse upgradeResourceIdentity(const UpgradeResourceIdentityRequest& req);
};

// The diagnostic of a write-only attribute configured for a client that
// does not keep such values out of its state (before Terraform 1.11).
Diagnostic writeOnlyNotAllowed(const std::string& attribute);

// The diagnostic of an ephemeral resource type that a server does not declare.
Diagnostic unknownEphemeralResourceType(const std::string& typeName);

}  // namespace terraform::protocol
