// TEMPORARY stand-in for the combined provider server: it declares only the
// provider block (server, username, password, token) and no resource or data
// source types, and answers every call minimally. To be replaced by the real
// composition of both providers.
#include "bitbucket/server.h"

namespace bitbucket {

namespace {

using namespace terraform::protocol;

SchemaAttribute optionalString(std::string name, std::string description, bool sensitive) {
    SchemaAttribute a;
    a.name = std::move(name);
    a.type = Type::String();
    a.description = std::move(description);
    a.optional = true;
    a.sensitive = sensitive;
    return a;
}

Diagnostics unknownType(const std::string& kind, const std::string& name) {
    return {Diagnostic::error(kind + " Not Implemented", "The provider does not implement the " + kind +
                                                             " type \"" + name + "\".")};
}

class PlaceholderServer final : public ProviderServer {
public:
    GetMetadataResponse getMetadata(const GetMetadataRequest&) override { return {}; }

    GetProviderSchemaResponse getProviderSchema(const GetProviderSchemaRequest&) override {
        GetProviderSchemaResponse r;
        r.provider.block.attributes = {
            optionalString("server", "The url of your bitbucket instance.", false),
            optionalString("username",
                           "The username for authentication. If you're using a personal access token use your "
                           "normal username.",
                           false),
            optionalString("password",
                           "the password for authentication. Personal access tokens are allowed, but http access "
                           "token aren't yet",
                           true),
            optionalString("token",
                           "Token as alternative to the Password. Only use for repository access tokens. Personal "
                           "access tokens can use the normal basic authentication",
                           true),
        };
        return r;
    }

    ValidateProviderConfigResponse validateProviderConfig(const ValidateProviderConfigRequest&) override { return {}; }
    ValidateResourceConfigResponse validateResourceConfig(const ValidateResourceConfigRequest& r) override {
        return {unknownType("Resource", r.typeName)};
    }
    ValidateDataResourceConfigResponse validateDataResourceConfig(const ValidateDataResourceConfigRequest& r) override {
        return {unknownType("Data Source", r.typeName)};
    }
    UpgradeResourceStateResponse upgradeResourceState(const UpgradeResourceStateRequest& r) override {
        return {{}, unknownType("Resource", r.typeName)};
    }
    ConfigureProviderResponse configureProvider(const ConfigureProviderRequest&) override { return {}; }
    ReadResourceResponse readResource(const ReadResourceRequest& r) override {
        return {r.currentState, unknownType("Resource", r.typeName), r.priv};
    }
    PlanResourceChangeResponse planResourceChange(const PlanResourceChangeRequest& r) override {
        PlanResourceChangeResponse out;
        out.plannedState = r.proposedNewState;
        out.diagnostics = unknownType("Resource", r.typeName);
        return out;
    }
    ApplyResourceChangeResponse applyResourceChange(const ApplyResourceChangeRequest& r) override {
        ApplyResourceChangeResponse out;
        out.newState = r.priorState;
        out.diagnostics = unknownType("Resource", r.typeName);
        return out;
    }
    ImportResourceStateResponse importResourceState(const ImportResourceStateRequest& r) override {
        return {{}, unknownType("Resource", r.typeName)};
    }
    MoveResourceStateResponse moveResourceState(const MoveResourceStateRequest& r) override {
        return {{}, unknownType("Resource", r.targetTypeName), {}};
    }
    ReadDataSourceResponse readDataSource(const ReadDataSourceRequest& r) override {
        return {{}, unknownType("Data Source", r.typeName)};
    }
    GetFunctionsResponse getFunctions(const GetFunctionsRequest&) override { return {}; }
    StopProviderResponse stopProvider(const StopProviderRequest&) override { return {}; }
};

}  // namespace

std::expected<std::shared_ptr<ProviderServer>, std::string> newProviderServer() {
    return std::make_shared<PlaceholderServer>();
}

}  // namespace bitbucket
