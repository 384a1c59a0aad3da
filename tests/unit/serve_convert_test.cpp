/*
 * Checks the translation between the provider's own protocol structs and the tfplugin6 protobuf
 * messages. Answers go out through toProto and requests come in through fromProto, while
 * diagnostics are converted both ways and compared with the originals. The tests concentrate on
 * what such a translation can lose: zero bytes inside strings, text that isn't UTF-8, and the
 * difference between an absent field and an empty one. Each test builds its values locally, so
 * they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "terraform/serve/convert.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace serve_convert_test {

using namespace terraform::protocol;
namespace serve = terraform::serve;
namespace pb = ::tfplugin6;

TEST(ServeConvert, DiagnosticsKeepSeverityTextAndPath) {
    // The path has each kind of step, among them a key with a zero byte in the middle and the
    // index -1. The key's length is given because a plain literal would end at the zero byte.
    const Diagnostics diags = {
        Diagnostic::error("Bad value", "detail one",
                          AttributePath{{PathStep::attribute("rule"), PathStep::at(2), PathStep::attribute("users"),
                                         PathStep::key(std::string("k\0y", 3)), PathStep::at(-1)}}),
        Diagnostic::warning("Heads up", "", AttributePath::root("server")),
        Diagnostic::error("No path"),
    };
    pb::ValidateResourceConfig::Response wire;
    serve::toProto(ValidateResourceConfigResponse{diags}, &wire);
    ASSERT_EQ(wire.diagnostics_size(), 3);

    const auto& first = wire.diagnostics(0);
    EXPECT_EQ(first.severity(), pb::Diagnostic::ERROR);
    ASSERT_EQ(first.attribute().steps_size(), 5);
    EXPECT_EQ(first.attribute().steps(0).attribute_name(), "rule");
    EXPECT_EQ(first.attribute().steps(1).element_key_int(), 2);
    EXPECT_EQ(first.attribute().steps(3).selector_case(), pb::AttributePath::Step::kElementKeyString);
    EXPECT_EQ(wire.diagnostics(1).severity(), pb::Diagnostic::WARNING);
    // A diagnostic without a path leaves the field absent; it isn't sent as a path of no steps.
    EXPECT_FALSE(wire.diagnostics(2).has_attribute());

    // The way back covers what isn't checked above: the zero byte in the key and the negative
    // index.
    Diagnostics back;
    for (const auto& d : wire.diagnostics()) back.push_back(serve::fromProto(d));
    EXPECT_EQ(back, diags);
}

TEST(ServeConvert, TextIsValidUtf8OnTheWire) {
    // Each byte that can't be part of valid UTF-8 becomes one U+FFFD, written EF BF BD. A sequence
    // cut after two bytes therefore gives two of them, the overlong C0 AF two and the encoded
    // surrogate ED A0 80 three, while valid text of up to four bytes a character stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad \xff end", "bad \xef\xbf\xbd end"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(serve::validUtf8(in), want) << in;

    // A server answer with stray bytes must not make the whole call fail.
    pb::Diagnostic wire;
    serve::toProto(Diagnostic::error("API Error: 500", "body \x80\x81"), &wire);
    EXPECT_EQ(wire.detail(), "body \xef\xbf\xbd\xef\xbf\xbd");
    std::string bytes;
    // Protobuf checks string fields for UTF-8 when parsing, so text that wasn't repaired would
    // make the receiver reject the whole message.
    ASSERT_TRUE(wire.SerializeToString(&bytes));
    pb::Diagnostic parsed;
    EXPECT_TRUE(parsed.ParseFromString(bytes));
}

TEST(ServeConvert, EmptyPathIsLeftOut) {
    pb::Diagnostic wire;
    serve::toProto(Diagnostic::error("x", "", AttributePath{}), &wire);
    EXPECT_FALSE(wire.has_attribute());
}

// An attribute made here is optional even where a test goes on to set other flags. Attributes with
// a nested type are built by hand instead, since they carry no plain type and aren't optional in
// these tests.
SchemaAttribute attr(std::string name, Type type) {
    SchemaAttribute a;
    a.name = std::move(name);
    a.type = std::move(type);
    a.optional = true;
    return a;
}

TEST(ServeConvert, SchemaWithNestedAttributesAndBlocks) {
    // settings: list of { name: string, inner: single { flag: bool } }
    auto inner = std::make_shared<SchemaObject>();
    inner->nesting = SchemaObject::Nesting::Single;
    inner->attributes = {attr("flag", Type::Bool())};
    SchemaAttribute innerAttr;
    innerAttr.name = "inner";
    innerAttr.nestedType = inner;
    innerAttr.computed = true;
    auto settings = std::make_shared<SchemaObject>();
    settings->nesting = SchemaObject::Nesting::List;
    // innerAttr is copied into the list, so it has to be complete by now; a later change to it
    // wouldn't reach settings.
    settings->attributes = {attr("name", Type::String()), innerAttr};
    SchemaAttribute settingsAttr;
    settingsAttr.name = "settings";
    settingsAttr.nestedType = settings;
    settingsAttr.required = true;
    settingsAttr.description = "**bold**";
    settingsAttr.descriptionKind = StringKind::Markdown;

    SchemaAttribute secret = attr("secret", Type::Map(Type::String()));
    secret.sensitive = true;
    secret.writeOnly = true;

    SchemaNestedBlock block;
    block.typeName = "rule";
    block.nesting = SchemaNestedBlock::Nesting::Set;
    block.minItems = 1;
    block.maxItems = 3;
    block.block.attributes = {attr("ids", Type::List(Type::Number()))};

    GetProviderSchemaResponse resp;
    resp.provider.block.attributes = {attr("server", Type::String())};
    Schema resource;
    resource.version = 2;
    // The checks below find attributes by index, so settings has to stay first and secret second.
    resource.block.attributes = {settingsAttr, secret};
    resource.block.blockTypes = {block};
    resource.block.deprecated = true;
    resp.resourceSchemas["gitcairn_thing"] = resource;
    resp.dataSourceSchemas["gitcairn_info"] = Schema{};
    resp.serverCapabilities.getProviderSchemaOptional = true;
    resp.diagnostics = {Diagnostic::warning("w")};

    pb::GetProviderSchema::Response wire;
    serve::toProto(resp, &wire);

    // Types travel as JSON text, which is why the quotes belong to the value: "string" for a
    // simple type, and an array such as ["map","string"] for a collection.
    EXPECT_EQ(wire.provider().block().attributes(0).type(), "\"string\"");
    // Left unset in resp, so it must be absent. The end of the test sets an empty schema and
    // expects it to be present: empty and absent are different answers.
    EXPECT_FALSE(wire.has_provider_meta());
    EXPECT_TRUE(wire.server_capabilities().get_provider_schema_optional());
    EXPECT_FALSE(wire.server_capabilities().plan_destroy());
    EXPECT_EQ(wire.diagnostics_size(), 1);
    // Every schema carries a block, even an empty one.
    ASSERT_EQ(wire.data_source_schemas().count("gitcairn_info"), 1u);
    EXPECT_TRUE(wire.data_source_schemas().at("gitcairn_info").has_block());

    const pb::Schema& thing = wire.resource_schemas().at("gitcairn_thing");
    EXPECT_EQ(thing.version(), 2);
    EXPECT_TRUE(thing.block().deprecated());
    const auto& s = thing.block().attributes(0);
    EXPECT_EQ(s.name(), "settings");
    EXPECT_TRUE(s.type().empty());  // a type or a nested type, never both
    EXPECT_TRUE(s.required());
    EXPECT_EQ(s.description_kind(), pb::MARKDOWN);
    ASSERT_TRUE(s.has_nested_type());
    EXPECT_EQ(s.nested_type().nesting(), pb::Schema::Object::LIST);
    ASSERT_EQ(s.nested_type().attributes_size(), 2);
    EXPECT_EQ(s.nested_type().attributes(0).type(), "\"string\"");
    const auto& in = s.nested_type().attributes(1);
    EXPECT_TRUE(in.computed());
    EXPECT_EQ(in.nested_type().nesting(), pb::Schema::Object::SINGLE);
    EXPECT_EQ(in.nested_type().attributes(0).type(), "\"bool\"");

    const auto& sec = thing.block().attributes(1);
    EXPECT_EQ(sec.type(), "[\"map\",\"string\"]");
    EXPECT_TRUE(sec.sensitive());
    EXPECT_TRUE(sec.write_only());
    EXPECT_FALSE(sec.has_nested_type());

    ASSERT_EQ(thing.block().block_types_size(), 1);
    const auto& b = thing.block().block_types(0);
    EXPECT_EQ(b.type_name(), "rule");
    EXPECT_EQ(b.nesting(), pb::Schema::NestedBlock::SET);
    EXPECT_EQ(b.min_items(), 1);
    EXPECT_EQ(b.max_items(), 3);
    EXPECT_EQ(b.block().attributes(0).type(), "[\"list\",\"number\"]");

    resp.providerMeta = Schema{};
    pb::GetProviderSchema::Response withMeta;
    serve::toProto(resp, &withMeta);
    EXPECT_TRUE(withMeta.has_provider_meta());
    EXPECT_TRUE(withMeta.provider_meta().has_block());
}

TEST(ServeConvert, RequestsPassBytesThrough) {
    // The length is spelled out because the bytes include zeros; built from the literal alone, the
    // string would end at the first one.
    const std::string msgpack("\x81\xa2id\xd4\x00\x00", 7);
    const std::string privateData("p\x00q", 3);

    pb::PlanResourceChange::Request plan;
    plan.set_type_name("gitcairn_project");
    plan.mutable_prior_state()->set_msgpack("\xc0");
    plan.mutable_proposed_new_state()->set_msgpack(msgpack);
    // The configuration comes as JSON and the two states as msgpack, as a value may arrive in
    // either encoding and has to stay in the field it came in.
    plan.mutable_config()->set_json("{\"id\":null}");
    plan.set_prior_private(privateData);
    plan.mutable_client_capabilities()->set_write_only_attributes_allowed(true);
    PlanResourceChangeRequest r = serve::fromProto(plan);
    EXPECT_EQ(r.typeName, "gitcairn_project");
    EXPECT_TRUE(r.priorState.isNull());
    EXPECT_EQ(r.proposedNewState.msgpack, msgpack);
    EXPECT_EQ(r.config.json, "{\"id\":null}");
    EXPECT_EQ(r.priorPrivate, privateData);
    EXPECT_TRUE(r.providerMeta.empty());  // absent on the wire
    EXPECT_TRUE(r.clientCapabilities.writeOnlyAttributesAllowed);
    EXPECT_FALSE(r.clientCapabilities.deferralAllowed);

    pb::UpgradeResourceState::Request up;
    up.set_type_name("gitcairn_project");
    up.set_version(3);
    // The line breaks and spaces have to survive, since the raw state is passed on as text and not
    // parsed and written again.
    up.mutable_raw_state()->set_json("{\n  \"key\": \"P\"\n}");
    (*up.mutable_raw_state()->mutable_flatmap())["key"] = "P";
    UpgradeResourceStateRequest u = serve::fromProto(up);
    EXPECT_EQ(u.version, 3);
    EXPECT_EQ(u.rawState.json, "{\n  \"key\": \"P\"\n}");
    EXPECT_EQ(u.rawState.flatmap, (std::map<std::string, std::string>{{"key", "P"}}));

    pb::ReadResource::Request read;
    read.set_private_(privateData);
    read.mutable_current_state()->set_msgpack(msgpack);
    ReadResourceRequest rr = serve::fromProto(read);
    EXPECT_EQ(rr.privateData, privateData);
    EXPECT_EQ(rr.currentState.msgpack, msgpack);
}

TEST(ServeConvert, EmptyValuesInAnswersAreLeftOut) {
    pb::ReadResource::Response gone;
    serve::toProto(ReadResourceResponse{DynamicValue{}, {}, ""}, &gone);
    EXPECT_FALSE(gone.has_new_state());  // Terraform reads this as null

    const std::string msgpack("\x81\xa2id\xa1x", 6);
    pb::ApplyResourceChange::Response applied;
    ApplyResourceChangeResponse a;
    a.newState = DynamicValue{msgpack, {}};
    // Private data is opaque to Terraform and may hold any byte, so a zero at the end has to
    // arrive too.
    a.privateData = std::string("\x01\x00", 2);
    a.legacyTypeSystem = true;
    serve::toProto(a, &applied);
    EXPECT_EQ(applied.new_state().msgpack(), msgpack);
    EXPECT_EQ(applied.private_(), a.privateData);
    EXPECT_TRUE(applied.legacy_type_system());

    pb::PlanResourceChange::Response planned;
    PlanResourceChangeResponse p;
    p.plannedState = DynamicValue{msgpack, {}};
    p.requiresReplace = {AttributePath::root("key"), AttributePath{{PathStep::attribute("m"), PathStep::key("a")}}};
    serve::toProto(p, &planned);
    ASSERT_EQ(planned.requires_replace_size(), 2);
    EXPECT_EQ(planned.requires_replace(1).steps(1).element_key_string(), "a");

    pb::ImportResourceState::Response imported;
    serve::toProto(ImportResourceStateResponse{{ImportedResource{"gitcairn_project", DynamicValue{msgpack, {}}, ""}}, {}},
                   &imported);
    ASSERT_EQ(imported.imported_resources_size(), 1);
    EXPECT_EQ(imported.imported_resources(0).type_name(), "gitcairn_project");
    EXPECT_EQ(imported.imported_resources(0).state().msgpack(), msgpack);

    pb::StopProvider::Response stopped;
    // Stopping reports a problem as bare text; this response has no list of diagnostics.
    serve::toProto(StopProviderResponse{"busy"}, &stopped);
    EXPECT_EQ(stopped.error(), "busy");
}

}  // namespace serve_convert_test
