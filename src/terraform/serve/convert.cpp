#include "terraform/serve/convert.h"

namespace terraform::serve {

std::string validUtf8(const std::string& in) {
    auto valid = [&](size_t i, size_t& len) {
        const auto* s = reinterpret_cast<const unsigned char*>(in.data());
        size_t n = in.size() - i;
        unsigned char c = s[i];
        if (c < 0x80) return len = 1, true;
        uint32_t cp;
        if (c >= 0xc2 && c <= 0xdf) len = 2, cp = c & 0x1f;
        else if (c >= 0xe0 && c <= 0xef) len = 3, cp = c & 0x0f;
        else if (c >= 0xf0 && c <= 0xf4) len = 4, cp = c & 0x07;
        else return false;
        if (n < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        return true;
    };
    size_t i = 0, len = 0;
    while (i < in.size() && valid(i, len)) i += len;
    if (i == in.size()) return in;
    std::string out = in.substr(0, i);
    while (i < in.size()) {
        if (valid(i, len)) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

namespace {

// Sets a response's DynamicValue field only when there is something to send.
template <class SetFn>
void putValue(const protocol::DynamicValue& v, SetFn mutableField) {
    if (!v.empty()) toProto(v, mutableField());
}

pb::StringKind kindToProto(protocol::StringKind k) {
    return k == protocol::StringKind::Markdown ? pb::MARKDOWN : pb::PLAIN;
}

void objectToProto(const protocol::SchemaObject& in, pb::Schema::Object* out) {
    for (const auto& a : in.attributes) toProto(a, out->add_attributes());
    out->set_nesting(static_cast<pb::Schema::Object::NestingMode>(in.nesting));
}

void nestedBlockToProto(const protocol::SchemaNestedBlock& in, pb::Schema::NestedBlock* out) {
    out->set_type_name(in.typeName);
    toProto(in.block, out->mutable_block());
    out->set_nesting(static_cast<pb::Schema::NestedBlock::NestingMode>(in.nesting));
    out->set_min_items(in.minItems);
    out->set_max_items(in.maxItems);
}

template <class Map>
void schemasToProto(const std::map<std::string, protocol::Schema>& in, Map* out) {
    for (const auto& [name, schema] : in) toProto(schema, &(*out)[name]);
}

}  // namespace

// ---- shared records ----

protocol::DynamicValue fromProto(const pb::DynamicValue& in) { return {in.msgpack(), in.json()}; }

void toProto(const protocol::DynamicValue& in, pb::DynamicValue* out) {
    out->set_msgpack(in.msgpack);
    out->set_json(in.json);
}

protocol::AttributePath fromProto(const pb::AttributePath& in) {
    protocol::AttributePath out;
    out.steps.reserve(static_cast<size_t>(in.steps_size()));
    for (const auto& s : in.steps()) {
        switch (s.selector_case()) {
            case pb::AttributePath::Step::kAttributeName:
                out.steps.push_back(protocol::PathStep::attribute(s.attribute_name()));
                break;
            case pb::AttributePath::Step::kElementKeyString:
                out.steps.push_back(protocol::PathStep::key(s.element_key_string()));
                break;
            case pb::AttributePath::Step::kElementKeyInt:
                out.steps.push_back(protocol::PathStep::at(s.element_key_int()));
                break;
            case pb::AttributePath::Step::SELECTOR_NOT_SET: break;
        }
    }
    return out;
}

void toProto(const protocol::AttributePath& in, pb::AttributePath* out) {
    for (const auto& s : in.steps) {
        auto* step = out->add_steps();
        switch (s.kind) {
            case protocol::PathStep::Kind::Attribute: step->set_attribute_name(validUtf8(s.name)); break;
            case protocol::PathStep::Kind::KeyString: step->set_element_key_string(validUtf8(s.name)); break;
            case protocol::PathStep::Kind::KeyInt: step->set_element_key_int(s.index); break;
        }
    }
}

protocol::Diagnostic fromProto(const pb::Diagnostic& in) {
    protocol::Diagnostic out;
    out.severity = in.severity() == pb::Diagnostic::WARNING ? protocol::Diagnostic::Severity::Warning
                                                             : protocol::Diagnostic::Severity::Error;
    out.summary = in.summary();
    out.detail = in.detail();
    if (in.has_attribute()) out.attribute = fromProto(in.attribute());
    return out;
}

void toProto(const protocol::Diagnostic& in, pb::Diagnostic* out) {
    // Terraform rejects severity 0; anything that is not a warning is an error.
    out->set_severity(in.severity == protocol::Diagnostic::Severity::Warning ? pb::Diagnostic::WARNING
                                                                             : pb::Diagnostic::ERROR);
    out->set_summary(validUtf8(in.summary));
    out->set_detail(validUtf8(in.detail));
    if (in.attribute && !in.attribute->steps.empty()) toProto(*in.attribute, out->mutable_attribute());
}

void toProto(const protocol::Diagnostics& in, google::protobuf::RepeatedPtrField<pb::Diagnostic>* out) {
    out->Reserve(static_cast<int>(in.size()));
    for (const auto& d : in) toProto(d, out->Add());
}

protocol::RawState fromProto(const pb::RawState& in) {
    protocol::RawState out;
    out.json = in.json();
    for (const auto& [k, v] : in.flatmap()) out.flatmap.emplace(k, v);
    return out;
}

protocol::ClientCapabilities fromProto(const pb::ClientCapabilities& in) {
    return {in.deferral_allowed(), in.write_only_attributes_allowed()};
}

void toProto(const protocol::ServerCapabilities& in, pb::ServerCapabilities* out) {
    out->set_plan_destroy(in.planDestroy);
    out->set_get_provider_schema_optional(in.getProviderSchemaOptional);
    out->set_move_resource_state(in.moveResourceState);
}

void toProto(const protocol::Schema& in, pb::Schema* out) {
    out->set_version(in.version);
    toProto(in.block, out->mutable_block());  // always present
}

void toProto(const protocol::SchemaBlock& in, pb::Schema::Block* out) {
    out->set_version(in.version);
    for (const auto& a : in.attributes) toProto(a, out->add_attributes());
    for (const auto& b : in.blockTypes) nestedBlockToProto(b, out->add_block_types());
    out->set_description(in.description);
    out->set_description_kind(kindToProto(in.descriptionKind));
    out->set_deprecated(in.deprecated);
}

void toProto(const protocol::SchemaAttribute& in, pb::Schema::Attribute* out) {
    out->set_name(in.name);
    if (in.nestedType) objectToProto(*in.nestedType, out->mutable_nested_type());
    else out->set_type(in.type.toJson());
    out->set_description(in.description);
    out->set_required(in.required);
    out->set_optional(in.optional);
    out->set_computed(in.computed);
    out->set_sensitive(in.sensitive);
    out->set_description_kind(kindToProto(in.descriptionKind));
    out->set_deprecated(in.deprecated);
    out->set_write_only(in.writeOnly);
}

// ---- requests ----

protocol::GetMetadataRequest fromProto(const pb::GetMetadataMsg::Request&) { return {}; }
protocol::GetProviderSchemaRequest fromProto(const pb::GetProviderSchema::Request&) { return {}; }
protocol::GetFunctionsRequest fromProto(const pb::GetFunctions::Request&) { return {}; }
protocol::StopProviderRequest fromProto(const pb::StopProvider::Request&) { return {}; }
protocol::GetResourceIdentitySchemasRequest fromProto(const pb::GetResourceIdentitySchemas::Request&) { return {}; }

protocol::ValidateEphemeralResourceConfigRequest fromProto(const pb::ValidateEphemeralResourceConfig::Request& in) {
    return {in.type_name(), fromProto(in.config())};
}

protocol::OpenEphemeralResourceRequest fromProto(const pb::OpenEphemeralResource::Request& in) {
    return {in.type_name(), fromProto(in.config()), fromProto(in.client_capabilities())};
}

protocol::RenewEphemeralResourceRequest fromProto(const pb::RenewEphemeralResource::Request& in) {
    protocol::RenewEphemeralResourceRequest out{in.type_name(), std::nullopt};
    if (in.has_private_()) out.privateData = in.private_();
    return out;
}

protocol::CloseEphemeralResourceRequest fromProto(const pb::CloseEphemeralResource::Request& in) {
    protocol::CloseEphemeralResourceRequest out{in.type_name(), std::nullopt};
    if (in.has_private_()) out.privateData = in.private_();
    return out;
}

protocol::CallFunctionRequest fromProto(const pb::CallFunction::Request& in) {
    protocol::CallFunctionRequest out;
    out.name = in.name();
    for (const auto& a : in.arguments()) out.arguments.push_back(fromProto(a));
    return out;
}

protocol::UpgradeResourceIdentityRequest fromProto(const pb::UpgradeResourceIdentity::Request& in) {
    return {in.type_name(), in.version()};
}

protocol::ValidateProviderConfigRequest fromProto(const pb::ValidateProviderConfig::Request& in) {
    return {fromProto(in.config())};
}

protocol::ValidateResourceConfigRequest fromProto(const pb::ValidateResourceConfig::Request& in) {
    return {in.type_name(), fromProto(in.config()), fromProto(in.client_capabilities())};
}

protocol::ValidateDataResourceConfigRequest fromProto(const pb::ValidateDataResourceConfig::Request& in) {
    return {in.type_name(), fromProto(in.config())};
}

protocol::UpgradeResourceStateRequest fromProto(const pb::UpgradeResourceState::Request& in) {
    return {in.type_name(), in.version(), fromProto(in.raw_state())};
}

protocol::ConfigureProviderRequest fromProto(const pb::ConfigureProvider::Request& in) {
    return {in.terraform_version(), fromProto(in.config()), fromProto(in.client_capabilities())};
}

protocol::ReadResourceRequest fromProto(const pb::ReadResource::Request& in) {
    return {in.type_name(), fromProto(in.current_state()), in.private_(), fromProto(in.provider_meta()),
            fromProto(in.client_capabilities())};
}

protocol::PlanResourceChangeRequest fromProto(const pb::PlanResourceChange::Request& in) {
    return {in.type_name(),      fromProto(in.prior_state()),   fromProto(in.proposed_new_state()),
            fromProto(in.config()), in.prior_private(),         fromProto(in.provider_meta()),
            fromProto(in.client_capabilities())};
}

protocol::ApplyResourceChangeRequest fromProto(const pb::ApplyResourceChange::Request& in) {
    return {in.type_name(),         fromProto(in.prior_state()), fromProto(in.planned_state()),
            fromProto(in.config()), in.planned_private(),        fromProto(in.provider_meta())};
}

protocol::ImportResourceStateRequest fromProto(const pb::ImportResourceState::Request& in) {
    return {in.type_name(), in.id(), fromProto(in.client_capabilities())};
}

protocol::MoveResourceStateRequest fromProto(const pb::MoveResourceState::Request& in) {
    return {in.source_provider_address(), in.source_type_name(), in.source_schema_version(),
            fromProto(in.source_state()),  in.target_type_name(), in.source_private()};
}

protocol::ReadDataSourceRequest fromProto(const pb::ReadDataSource::Request& in) {
    return {in.type_name(), fromProto(in.config()), fromProto(in.provider_meta()),
            fromProto(in.client_capabilities())};
}

// ---- responses ----

void toProto(const protocol::GetMetadataResponse& in, pb::GetMetadataMsg::Response* out) {
    toProto(in.serverCapabilities, out->mutable_server_capabilities());
    toProto(in.diagnostics, out->mutable_diagnostics());
    for (const auto& n : in.dataSources) out->add_data_sources()->set_type_name(n);
    for (const auto& n : in.resources) out->add_resources()->set_type_name(n);
    for (const auto& n : in.functions) out->add_functions()->set_name(n);
    for (const auto& n : in.ephemeralResources) out->add_ephemeral_resources()->set_type_name(n);
}

void toProto(const protocol::GetProviderSchemaResponse& in, pb::GetProviderSchema::Response* out) {
    toProto(in.provider, out->mutable_provider());
    schemasToProto(in.resourceSchemas, out->mutable_resource_schemas());
    schemasToProto(in.dataSourceSchemas, out->mutable_data_source_schemas());
    schemasToProto(in.ephemeralResourceSchemas, out->mutable_ephemeral_resource_schemas());
    toProto(in.diagnostics, out->mutable_diagnostics());
    if (in.providerMeta) toProto(*in.providerMeta, out->mutable_provider_meta());
    toProto(in.serverCapabilities, out->mutable_server_capabilities());
}

void toProto(const protocol::ValidateProviderConfigResponse& in, pb::ValidateProviderConfig::Response* out) {
    toProto(in.diagnostics, out->mutable_diagnostics());
}

void toProto(const protocol::ValidateResourceConfigResponse& in, pb::ValidateResourceConfig::Response* out) {
    toProto(in.diagnostics, out->mutable_diagnostics());
}

void toProto(const protocol::ValidateDataResourceConfigResponse& in,
             pb::ValidateDataResourceConfig::Response* out) {
    toProto(in.diagnostics, out->mutable_diagnostics());
}

void toProto(const protocol::UpgradeResourceStateResponse& in, pb::UpgradeResourceState::Response* out) {
    putValue(in.upgradedState, [&] { return out->mutable_upgraded_state(); });
    toProto(in.diagnostics, out->mutable_diagnostics());
}

void toProto(const protocol::ConfigureProviderResponse& in, pb::ConfigureProvider::Response* out) {
    toProto(in.diagnostics, out->mutable_diagnostics());
}

void toProto(const protocol::ReadResourceResponse& in, pb::ReadResource::Response* out) {
    putValue(in.newState, [&] { return out->mutable_new_state(); });
    toProto(in.diagnostics, out->mutable_diagnostics());
    out->set_private_(in.privateData);
}

void toProto(const protocol::PlanResourceChangeResponse& in, pb::PlanResourceChange::Response* out) {
    putValue(in.plannedState, [&] { return out->mutable_planned_state(); });
    for (const auto& p : in.requiresReplace) toProto(p, out->add_requires_replace());
    out->set_planned_private(in.plannedPrivate);
    toProto(in.diagnostics, out->mutable_diagnostics());
    out->set_legacy_type_system(in.legacyTypeSystem);
}

void toProto(const protocol::ApplyResourceChangeResponse& in, pb::ApplyResourceChange::Response* out) {
    putValue(in.newState, [&] { return out->mutable_new_state(); });
    out->set_private_(in.privateData);
    toProto(in.diagnostics, out->mutable_diagnostics());
    out->set_legacy_type_system(in.legacyTypeSystem);
}

void toProto(const protocol::ImportResourceStateResponse& in, pb::ImportResourceState::Response* out) {
    for (const auto& r : in.importedResources) {
        auto* imported = out->add_imported_resources();
        imported->set_type_name(r.typeName);
        putValue(r.state, [&] { return imported->mutable_state(); });
        imported->set_private_(r.privateData);
    }
    toProto(in.diagnostics, out->mutable_diagnostics());
}

void toProto(const protocol::MoveResourceStateResponse& in, pb::MoveResourceState::Response* out) {
    putValue(in.targetState, [&] { return out->mutable_target_state(); });
    toProto(in.diagnostics, out->mutable_diagnostics());
    out->set_target_private(in.targetPrivate);
}

void toProto(const protocol::ReadDataSourceResponse& in, pb::ReadDataSource::Response* out) {
    putValue(in.state, [&] { return out->mutable_state(); });
    toProto(in.diagnostics, out->mutable_diagnostics());
}

void toProto(const protocol::GetFunctionsResponse& in, pb::GetFunctions::Response* out) {
    toProto(in.diagnostics, out->mutable_diagnostics());
}

void toProto(const protocol::StopProviderResponse& in, pb::StopProvider::Response* out) {
    out->set_error(validUtf8(in.error));
}

namespace {
void timestampToProto(std::chrono::system_clock::time_point at, google::protobuf::Timestamp* out) {
    auto since = at.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    out->set_seconds(seconds.count());
    out->set_nanos(static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()));
}
}  // namespace

void toProto(const protocol::ValidateEphemeralResourceConfigResponse& in,
             pb::ValidateEphemeralResourceConfig::Response* out) {
    toProto(in.diagnostics, out->mutable_diagnostics());
}

void toProto(const protocol::OpenEphemeralResourceResponse& in, pb::OpenEphemeralResource::Response* out) {
    toProto(in.diagnostics, out->mutable_diagnostics());
    if (in.renewAt) timestampToProto(*in.renewAt, out->mutable_renew_at());
    putValue(in.result, [out] { return out->mutable_result(); });
    if (in.privateData) out->set_private_(*in.privateData);
}

void toProto(const protocol::RenewEphemeralResourceResponse& in, pb::RenewEphemeralResource::Response* out) {
    toProto(in.diagnostics, out->mutable_diagnostics());
    if (in.renewAt) timestampToProto(*in.renewAt, out->mutable_renew_at());
    if (in.privateData) out->set_private_(*in.privateData);
}

void toProto(const protocol::CloseEphemeralResourceResponse& in, pb::CloseEphemeralResource::Response* out) {
    toProto(in.diagnostics, out->mutable_diagnostics());
}

void toProto(const protocol::CallFunctionResponse& in, pb::CallFunction::Response* out) {
    putValue(in.result, [out] { return out->mutable_result(); });
    if (!in.error.empty()) out->mutable_error()->set_text(validUtf8(in.error));
}

void toProto(const protocol::GetResourceIdentitySchemasResponse& in, pb::GetResourceIdentitySchemas::Response* out) {
    toProto(in.diagnostics, out->mutable_diagnostics());
}

void toProto(const protocol::UpgradeResourceIdentityResponse& in, pb::UpgradeResourceIdentity::Response* out) {
    toProto(in.diagnostics, out->mutable_diagnostics());
}

}  // namespace terraform::serve
