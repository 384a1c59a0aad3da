#include "terraform/protocol/provider_server.h"

namespace terraform::protocol {

namespace {
std::string quoted(const std::string& s) { return "\"" + s + "\""; }
}  // namespace

Diagnostic writeOnlyNotAllowed(const std::string& attribute) {
    return Diagnostic::error("Write-only Attribute Not Allowed",
                             "The resource contains a non-null value for write-only attribute " + quoted(attribute) +
                                 ". Write-only attributes are only supported in Terraform 1.11 and later.",
                             AttributePath::root(attribute));
}

Diagnostic unknownEphemeralResourceType(const std::string& typeName) {
    return Diagnostic::error("Ephemeral Resource Type Not Found",
                             "The provider does not declare the ephemeral resource type " + quoted(typeName) + ".");
}

ValidateEphemeralResourceConfigResponse ProviderServer::validateEphemeralResourceConfig(
    const ValidateEphemeralResourceConfigRequest& req) {
    return {{unknownEphemeralResourceType(req.typeName)}};
}

OpenEphemeralResourceResponse ProviderServer::openEphemeralResource(const OpenEphemeralResourceRequest& req) {
    OpenEphemeralResourceResponse out;
    out.diagnostics.push_back(unknownEphemeralResourceType(req.typeName));
    return out;
}

RenewEphemeralResourceResponse ProviderServer::renewEphemeralResource(const RenewEphemeralResourceRequest& req) {
    RenewEphemeralResourceResponse out;
    out.diagnostics.push_back(unknownEphemeralResourceType(req.typeName));
    return out;
}

CloseEphemeralResourceResponse ProviderServer::closeEphemeralResource(const CloseEphemeralResourceRequest& req) {
    return {{unknownEphemeralResourceType(req.typeName)}};
}

CallFunctionResponse ProviderServer::callFunction(const CallFunctionRequest& req) {
    CallFunctionResponse out;
    out.error = "Function Not Found: no function named " + quoted(req.name) + " is declared by this provider";
    return out;
}

GetResourceIdentitySchemasResponse ProviderServer::getResourceIdentitySchemas(const GetResourceIdentitySchemasRequest&) {
    return {};
}

UpgradeResourceIdentityResponse ProviderServer::upgradeResourceIdentity(const UpgradeResourceIdentityRequest& req) {
    return {{Diagnostic::error("Resource Identity Not Supported",
                               "The resource type " + quoted(req.typeName) + " does not declare a resource identity.")}};
}

}  // namespace terraform::protocol
