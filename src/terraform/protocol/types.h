// The plugin protocol's shared records as plain structs: diagnostics,
// attribute paths, schemas, dynamic values and capabilities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "terraform/values/value.h"

namespace terraform::protocol {

using values::Type;
using values::Value;

// One step of a path into a value: an attribute name, a map key or a list index.
struct PathStep {
    enum class Kind : uint8_t { Attribute, KeyString, KeyInt };
    Kind kind = Kind::Attribute;
    std::string name;  // attribute name or map key
    int64_t index = 0;

    static PathStep attribute(std::string n) { return {Kind::Attribute, std::move(n), 0}; }
    static PathStep key(std::string k) { return {Kind::KeyString, std::move(k), 0}; }
    static PathStep at(int64_t i) { return {Kind::KeyInt, {}, i}; }
    bool operator==(const PathStep&) const = default;
};

struct AttributePath {
    std::vector<PathStep> steps;
    static AttributePath root(std::string attribute) { return {{PathStep::attribute(std::move(attribute))}}; }
    bool operator==(const AttributePath&) const = default;
    // "name", "list[0]", "map[\"k\"]" — for messages.
    std::string toString() const;
};

struct Diagnostic {
    enum class Severity : uint8_t { Error = 1, Warning = 2 };
    Severity severity = Severity::Error;
    std::string summary;
    std::string detail;
    std::optional<AttributePath> attribute;

    static Diagnostic error(std::string summary, std::string detail = {},
                            std::optional<AttributePath> path = std::nullopt) {
        return {Severity::Error, std::move(summary), std::move(detail), std::move(path)};
    }
    static Diagnostic warning(std::string summary, std::string detail = {},
                              std::optional<AttributePath> path = std::nullopt) {
        return {Severity::Warning, std::move(summary), std::move(detail), std::move(path)};
    }
    bool operator==(const Diagnostic&) const = default;
};

using Diagnostics = std::vector<Diagnostic>;

bool hasError(const Diagnostics& diags);
inline void append(Diagnostics& to, const Diagnostics& from) { to.insert(to.end(), from.begin(), from.end()); }

// A value as it travels: msgpack bytes or JSON text (at most one is set; both
// empty means null).
struct DynamicValue {
    std::string msgpack;
    std::string json;

    bool empty() const { return msgpack.empty() && json.empty(); }
    // Is this the null value (nothing set, or msgpack nil)?
    bool isNull() const;
    static DynamicValue fromValue(const Value& v, const Type& type);
    static DynamicValue null();  // msgpack nil
    // msgpack if set, else JSON if set, else null.
    std::expected<Value, std::string> decode(const Type& type) const;
    bool operator==(const DynamicValue&) const = default;
};

enum class StringKind : uint8_t { Plain = 0, Markdown = 1 };

struct SchemaObject;

struct SchemaAttribute {
    std::string name;
    Type type;  // unused when nestedType is set
    std::shared_ptr<SchemaObject> nestedType;
    std::string description;
    StringKind descriptionKind = StringKind::Plain;
    bool required = false;
    bool optional = false;
    bool computed = false;
    bool sensitive = false;
    bool deprecated = false;
    bool writeOnly = false;

    bool operator==(const SchemaAttribute& o) const;
};

struct SchemaObject {
    enum class Nesting : uint8_t { Invalid = 0, Single = 1, List = 2, Set = 3, Map = 4 };
    std::vector<SchemaAttribute> attributes;
    Nesting nesting = Nesting::Single;
    bool operator==(const SchemaObject&) const = default;
};

struct SchemaNestedBlock;

struct SchemaBlock {
    int64_t version = 0;
    std::vector<SchemaAttribute> attributes;
    std::vector<SchemaNestedBlock> blockTypes;
    std::string description;
    StringKind descriptionKind = StringKind::Plain;
    bool deprecated = false;

    // The value type of the whole block (Terraform's "implied type").
    Type impliedType() const;
    const SchemaAttribute* findAttribute(std::string_view name) const;
    bool operator==(const SchemaBlock& o) const;
};

struct SchemaNestedBlock {
    enum class Nesting : uint8_t { Invalid = 0, Single = 1, List = 2, Set = 3, Map = 4, Group = 5 };
    std::string typeName;
    SchemaBlock block;
    Nesting nesting = Nesting::List;
    int64_t minItems = 0;
    int64_t maxItems = 0;
    bool operator==(const SchemaNestedBlock&) const = default;
};

struct Schema {
    int64_t version = 0;
    SchemaBlock block;
    bool operator==(const Schema&) const = default;
};

// The implied type of a nested attribute (object, or list/set/map of object).
Type impliedType(const SchemaAttribute& attribute);

struct ServerCapabilities {
    bool planDestroy = false;
    bool getProviderSchemaOptional = false;
    bool moveResourceState = false;
    bool operator==(const ServerCapabilities&) const = default;
};

struct ClientCapabilities {
    bool deferralAllowed = false;
    bool writeOnlyAttributesAllowed = false;
};

}  // namespace terraform::protocol
