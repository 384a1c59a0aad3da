/*
 * Implements the less trivial operations of the protocol records: printing paths, testing
 * diagnostics, encoding and decoding values, comparing schemas and deriving value types from them.
 * A DynamicValue is turned into a Value by decode(), which needs a type, and that type comes from
 * the impliedType functions. Those two recurse through nested attributes and nested blocks.
 * Nothing here keeps state between calls.
 */
#include "terraform/protocol/types.h"

#include <nlohmann/json.hpp>

#include "terraform/values/codec.h"

namespace terraform::protocol {

std::string AttributePath::toString() const {
    std::string out;
    for (const auto& s : steps) {
        switch (s.kind) {
            case PathStep::Kind::Attribute:
                // The dot goes between names but not in front of the first, so the steps a, 0, b
                // print as a[0].b.
                if (!out.empty()) out += '.';
                out += s.name;
                break;
            // Dumping the key as JSON quotes and escapes it, and the replace handler substitutes
            // invalid UTF-8 where the default would throw while a message is being built.
            case PathStep::Kind::KeyString: out += "[" + nlohmann::json(s.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "]"; break;
            case PathStep::Kind::KeyInt: out += "[" + std::to_string(s.index) + "]"; break;
        }
    }
    return out;
}

bool hasError(const Diagnostics& diags) {
    for (const auto& d : diags)
        if (d.severity == Diagnostic::Severity::Error) return true;
    return false;
}

bool DynamicValue::isNull() const {
    // 0xc0 is msgpack's nil byte. The cast matters because a signed char would hold it as a
    // negative number and never match.
    if (!msgpack.empty()) return msgpack.size() == 1 && static_cast<unsigned char>(msgpack[0]) == 0xc0;
    if (!json.empty()) return json == "null";
    return true;
}

DynamicValue DynamicValue::fromValue(const Value& v, const Type& type) {
    return DynamicValue{values::encodeMsgpack(v, type), {}};
}

DynamicValue DynamicValue::null() { return DynamicValue{std::string(1, static_cast<char>(0xc0)), {}}; }

std::expected<Value, std::string> DynamicValue::decode(const Type& type) const {
    if (!msgpack.empty()) return values::decodeMsgpack(msgpack, type);
    if (!json.empty()) return values::decodeJson(json, type);
    return Value::Null(type);
}

bool SchemaAttribute::operator==(const SchemaAttribute& o) const {
    // Compares the nested objects themselves, since comparing the shared pointers would only
    // compare addresses.
    bool nestedEqual = (!nestedType && !o.nestedType) ||
                       (nestedType && o.nestedType && *nestedType == *o.nestedType);
    // The plain type is skipped when a nested type is present, as it then has no meaning.
    return name == o.name && (nestedType || type == o.type) && nestedEqual && description == o.description &&
           descriptionKind == o.descriptionKind && required == o.required && optional == o.optional &&
           computed == o.computed && sensitive == o.sensitive && deprecated == o.deprecated &&
           writeOnly == o.writeOnly;
}

Type impliedType(const SchemaAttribute& attribute) {
    if (!attribute.nestedType) return attribute.type;
    std::map<std::string, Type> attrs;
    // Recursion handles nested attributes at any depth.
    for (const auto& a : attribute.nestedType->attributes) attrs.emplace(a.name, impliedType(a));
    Type obj = Type::Object(std::move(attrs));
    switch (attribute.nestedType->nesting) {
        case SchemaObject::Nesting::List: return Type::List(obj);
        case SchemaObject::Nesting::Set: return Type::Set(obj);
        case SchemaObject::Nesting::Map: return Type::Map(obj);
        // Single nesting adds no wrapper: the value is the object itself.
        default: return obj;
    }
}

Type SchemaBlock::impliedType() const {
    std::map<std::string, Type> attrs;
    // The qualifier is required, because inside this member the name impliedType would find the
    // member function and hide the free one.
    for (const auto& a : attributes) attrs.emplace(a.name, protocol::impliedType(a));
    // Blocks share one namespace with attributes in the resulting object. Since emplace does not
    // overwrite, an attribute keeps its place if a block has the same name.
    for (const auto& b : blockTypes) {
        Type inner = b.block.impliedType();
        switch (b.nesting) {
            case SchemaNestedBlock::Nesting::List: attrs.emplace(b.typeName, Type::List(inner)); break;
            case SchemaNestedBlock::Nesting::Set: attrs.emplace(b.typeName, Type::Set(inner)); break;
            case SchemaNestedBlock::Nesting::Map: attrs.emplace(b.typeName, Type::Map(inner)); break;
            // Single and group blocks appear as a bare object.
            default: attrs.emplace(b.typeName, inner); break;
        }
    }
    return Type::Object(std::move(attrs));
}

// The pointer refers into the attributes vector and is valid only while that vector is unchanged;
// null means no such name.
const SchemaAttribute* SchemaBlock::findAttribute(std::string_view name) const {
    for (const auto& a : attributes)
        if (a.name == name) return &a;
    return nullptr;
}

bool SchemaBlock::operator==(const SchemaBlock& o) const {
    // The vectors compare in order, so the same attributes listed differently make the blocks
    // unequal.
    return version == o.version && attributes == o.attributes && blockTypes == o.blockTypes &&
           description == o.description && descriptionKind == o.descriptionKind && deprecated == o.deprecated;
}

}  // namespace terraform::protocol
