// Protobuf messages of the provider service ⇄ the plain protocol structs.
// DynamicValue bytes and private data pass through unchanged; an empty
// DynamicValue in a response is left out, which Terraform reads as null.
#pragma once

#include "terraform/protocol/provider_server.h"
#include "terraform/protocol/types.h"
#include "tfplugin6.pb.h"

namespace terraform::serve {

namespace pb = ::tfplugin6;

// Text fields must be valid UTF-8 on the wire (Terraform rejects the whole
// answer otherwise); messages may carry bytes from elsewhere, such as server
// answers. Every invalid byte becomes U+FFFD.
std::string validUtf8(const std::string& in);

// ---- shared records ----
protocol::DynamicValue fromProto(const pb::DynamicValue& in);
// Taking the pointer through a protobuf mutable_ accessor already marks the field as present in
// its message, so an empty value has to be held back before this call.
void toProto(const protocol::DynamicValue& in, pb::DynamicValue* out);

protocol::AttributePath fromProto(const pb::AttributePath& in);
// A path is an ordered list of steps: tags["env"] is the attribute name tags followed by the
// string key env. The order and the kind of each step must survive, or Terraform points at the
// wrong attribute.
void toProto(const protocol::AttributePath& in, pb::AttributePath* out);

protocol::Diagnostic fromProto(const pb::Diagnostic& in);
void toProto(const protocol::Diagnostic& in, pb::Diagnostic* out);
// Takes the repeated field itself, so one overload serves each response that has diagnostics.
void toProto(const protocol::Diagnostics& in, google::protobuf::RepeatedPtrField<pb::Diagnostic>* out);

// Stored state comes in only as a request field, hence no toProto for it here.
protocol::RawState fromProto(const pb::RawState& in);
protocol::ClientCapabilities fromProto(const pb::ClientCapabilities& in);
void toProto(const protocol::ServerCapabilities& in, pb::ServerCapabilities* out);

void toProto(const protocol::Schema& in, pb::Schema* out);
// Blocks nest: a nested block holds a block of its own, so the conversion has to reach every
// depth.
void toProto(const protocol::SchemaBlock& in, pb::Schema::Block* out);
void toProto(const protocol::SchemaAttribute& in, pb::Schema::Attribute* out);

// ---- requests ----
protocol::GetMetadataRequest fromProto(const pb::GetMetadataMsg::Request& in);
// The argument type alone picks the overload and with it the plain struct. The forwarding macro of
// ProviderService relies on this: it writes fromProto(*request) for each row of
// GITCAIRN_PROVIDER_RPCS, so a new row needs a request overload here and a response overload
// below.
protocol::GetProviderSchemaRequest fromProto(const pb::GetProviderSchema::Request& in);
protocol::GetFunctionsRequest fromProto(const pb::GetFunctions::Request& in);
// Used for a stop that arrives as an RPC; serve() passes an empty request of its own to
// stopProvider when a signal ends the process.
protocol::StopProviderRequest fromProto(const pb::StopProvider::Request& in);
protocol::ValidateEphemeralResourceConfigRequest fromProto(const pb::ValidateEphemeralResourceConfig::Request& in);
protocol::OpenEphemeralResourceRequest fromProto(const pb::OpenEphemeralResource::Request& in);
// The private bytes handed out by the open answer come back here and in the close request, so they
// must be kept exactly.
protocol::RenewEphemeralResourceRequest fromProto(const pb::RenewEphemeralResource::Request& in);
protocol::CloseEphemeralResourceRequest fromProto(const pb::CloseEphemeralResource::Request& in);
protocol::CallFunctionRequest fromProto(const pb::CallFunction::Request& in);
protocol::GetResourceIdentitySchemasRequest fromProto(const pb::GetResourceIdentitySchemas::Request& in);
protocol::UpgradeResourceIdentityRequest fromProto(const pb::UpgradeResourceIdentity::Request& in);
protocol::ValidateProviderConfigRequest fromProto(const pb::ValidateProviderConfig::Request& in);
protocol::ValidateResourceConfigRequest fromProto(const pb::ValidateResourceConfig::Request& in);
protocol::ValidateDataResourceConfigRequest fromProto(const pb::ValidateDataResourceConfig::Request& in);
// The state may follow an older schema than the present one, so it travels as RawState and not as
// a DynamicValue.
protocol::UpgradeResourceStateRequest fromProto(const pb::UpgradeResourceState::Request& in);
protocol::ConfigureProviderRequest fromProto(const pb::ConfigureProvider::Request& in);
protocol::ReadResourceRequest fromProto(const pb::ReadResource::Request& in);
// A null prior state (create) or null proposed state (destroy) still arrives as encoded bytes,
// which differs from an empty DynamicValue.
protocol::PlanResourceChangeRequest fromProto(const pb::PlanResourceChange::Request& in);
protocol::ApplyResourceChangeRequest fromProto(const pb::ApplyResourceChange::Request& in);
protocol::ImportResourceStateRequest fromProto(const pb::ImportResourceState::Request& in);
protocol::MoveResourceStateRequest fromProto(const pb::MoveResourceState::Request& in);
protocol::ReadDataSourceRequest fromProto(const pb::ReadDataSource::Request& in);

// ---- responses ----
void toProto(const protocol::GetMetadataResponse& in, pb::GetMetadataMsg::Response* out);
void toProto(const protocol::GetProviderSchemaResponse& in, pb::GetProviderSchema::Response* out);
void toProto(const protocol::ValidateProviderConfigResponse& in, pb::ValidateProviderConfig::Response* out);
// Carries only diagnostics; without an error among them the configuration counts as valid.
void toProto(const protocol::ValidateResourceConfigResponse& in, pb::ValidateResourceConfig::Response* out);
void toProto(const protocol::ValidateDataResourceConfigResponse& in, pb::ValidateDataResourceConfig::Response* out);
void toProto(const protocol::UpgradeResourceStateResponse& in, pb::UpgradeResourceState::Response* out);
void toProto(const protocol::ConfigureProviderResponse& in, pb::ConfigureProvider::Response* out);
// A new state that is left out reads as null, which tells Terraform that the resource no longer
// exists.
void toProto(const protocol::ReadResourceResponse& in, pb::ReadResource::Response* out);
void toProto(const protocol::PlanResourceChangeResponse& in, pb::PlanResourceChange::Response* out);
// New state and diagnostics can go out together, since an apply may fail after it has changed
// something.
void toProto(const protocol::ApplyResourceChangeResponse& in, pb::ApplyResourceChange::Response* out);
void toProto(const protocol::ImportResourceStateResponse& in, pb::ImportResourceState::Response* out);
void toProto(const protocol::MoveResourceStateResponse& in, pb::MoveResourceState::Response* out);
void toProto(const protocol::ReadDataSourceResponse& in, pb::ReadDataSource::Response* out);
void toProto(const protocol::GetFunctionsResponse& in, pb::GetFunctions::Response* out);
// Has an error string and no diagnostics, so an exception during this call leaves guarded() as an
// INTERNAL status.
void toProto(const protocol::StopProviderResponse& in, pb::StopProvider::Response* out);
void toProto(const protocol::ValidateEphemeralResourceConfigResponse& in,
             pb::ValidateEphemeralResourceConfig::Response* out);
void toProto(const protocol::OpenEphemeralResourceResponse& in, pb::OpenEphemeralResource::Response* out);
void toProto(const protocol::RenewEphemeralResourceResponse& in, pb::RenewEphemeralResource::Response* out);
void toProto(const protocol::CloseEphemeralResourceResponse& in, pb::CloseEphemeralResource::Response* out);
// Also without diagnostics: a function's failure has its own error field, and an escaped exception
// becomes an INTERNAL status.
void toProto(const protocol::CallFunctionResponse& in, pb::CallFunction::Response* out);
void toProto(const protocol::GetResourceIdentitySchemasResponse& in, pb::GetResourceIdentitySchemas::Response* out);
void toProto(const protocol::UpgradeResourceIdentityResponse& in, pb::UpgradeResourceIdentity::Response* out);

}  // namespace terraform::serve
