/*
 * Turns schema descriptions into what the rest of the engine works with: value types, zero values,
 * the schema messages of the protocol, and a list of mistakes in the use of write-only attributes.
 * Schema::valueType is the base, and objectType and wireAttribute build on it, recursing through
 * nested resources. coreSchema and resourceType both pass through withId, so the announced schema
 * and the type of the values agree about the id attribute.
 */
#include "terraform/sdk/schema.h"

#include <cstdlib>

namespace terraform::sdk {

using values::Type;

SchemaBuilder& SchemaBuilder::environmentDefault(std::string variable) {
    // The name is captured by value because the function outlives this call. The environment is
    // read each time the default is asked for, not when the schema is built, and an empty variable
    // counts as unset.
    s_.defaultFunc = [variable]() -> std::expected<std::optional<Value>, std::string> {
        const char* v = std::getenv(variable.c_str());
        if (v && *v) return Value::String(v);
        return std::optional<Value>{};
    };
    return *this;
}

SchemaBuilder string() { return SchemaBuilder(ValueType::String); }
SchemaBuilder integer() { return SchemaBuilder(ValueType::Int); }
SchemaBuilder number() { return SchemaBuilder(ValueType::Float); }
SchemaBuilder boolean() { return SchemaBuilder(ValueType::Bool); }
// The std::move around the chain offers the builder for a move into the return value, where an
// lvalue would be copied.
SchemaBuilder listOf(Schema element) { return std::move(SchemaBuilder(ValueType::List).element(std::move(element))); }
SchemaBuilder setOf(Schema element) { return std::move(SchemaBuilder(ValueType::Set).element(std::move(element))); }
SchemaBuilder mapOf(Schema element) { return std::move(SchemaBuilder(ValueType::Map).element(std::move(element))); }
SchemaBuilder listOfObjects(std::shared_ptr<const Resource> element) {
    return std::move(SchemaBuilder(ValueType::List).elementResource(std::move(element)));
}

namespace {
// Recurses through valueType for nested resources, so a resource must not contain itself, directly
// or further down.
Type objectType(const SchemaMap& schema) {
    std::map<std::string, Type> attrs;
    for (const auto& [name, s] : schema) attrs.emplace(name, s.valueType());
    return Type::Object(std::move(attrs));
}
}  // namespace

Type Schema::valueType() const {
    switch (type) {
        case ValueType::String: return Type::String();
        // Both kinds share one number type, so the difference between whole and fractional numbers
        // is not visible in the type.
        case ValueType::Int:
        case ValueType::Float: return Type::Number();
        case ValueType::Bool: return Type::Bool();
        case ValueType::List:
        case ValueType::Set:
        case ValueType::Map: {
            // A nested resource takes precedence over a plain element schema; a collection
            // declared with neither holds strings.
            Type element = elemResource ? objectType(elemResource->schema) : elem ? elem->valueType() : Type::String();
            if (type == ValueType::List) return Type::List(element);
            if (type == ValueType::Set) return Type::Set(element);
            return Type::Map(element);
        }
    }
    return Type::String();
}

Value Schema::zeroValue() const {
    switch (type) {
        case ValueType::String: return Value::String("");
        case ValueType::Int:
        case ValueType::Float: return Value::Int(0);
        case ValueType::Bool: return Value::Bool(false);
        // Empty collections carry the element type, so the zero value has the same type as
        // valueType gives.
        case ValueType::List: return Value::List(valueType().element(), {});
        case ValueType::Set: return Value::Set(valueType().element(), {});
        case ValueType::Map: return Value::Map(valueType().element(), {});
    }
    return Value::String("");
}

namespace {
// Declared ahead because wireAttributes and wireAttribute call each other for nested resources.
protocol::SchemaAttribute wireAttribute(const std::string& name, const Schema& s, bool forceComputed);

std::vector<protocol::SchemaAttribute> wireAttributes(const SchemaMap& schema, bool forceComputed) {
    std::vector<protocol::SchemaAttribute> out;
    for (const auto& [name, s] : schema) out.push_back(wireAttribute(name, s, forceComputed));
    return out;
}

// With forceComputed, the attribute's own required, optional and computed settings are replaced by
// computed alone, while the sensitive, write-only and deprecated flags still carry over.
protocol::SchemaAttribute wireAttribute(const std::string& name, const Schema& s, bool forceComputed) {
    protocol::SchemaAttribute a;
    a.name = name;
    a.description = s.description;
    a.descriptionKind = protocol::StringKind::Plain;
    a.sensitive = s.sensitive;
    a.writeOnly = s.writeOnly;
    a.deprecated = !s.deprecated.empty();
    if (forceComputed) {
        a.computed = true;
    } else {
        a.required = s.required;
        a.optional = s.optional;
        a.computed = s.computed;
        // A required attribute whose default yields a value now is offered as
        // optional: the configuration need not set it.
        if (s.required && s.defaultFunc) {
            // The default runs while the schema is being built, so the answer can depend on the
            // process environment: with environmentDefault, a set variable makes the attribute
            // optional and an unset one leaves it required. A default that fails also leaves it
            // required.
            auto v = s.defaultFunc();
            if (v && v->has_value()) {
                a.required = false;
                a.optional = true;
            }
        }
    }
    if (s.elemResource) {
        // Computed lists of objects travel as nested attributes so that the
        // nested attributes keep their own flags (sensitive among them).
        auto nested = std::make_shared<protocol::SchemaObject>();
        nested->nesting = s.type == ValueType::Set ? protocol::SchemaObject::Nesting::Set
                                                   : protocol::SchemaObject::Nesting::List;
        // Passing true marks the attributes at every level below as computed.
        nested->attributes = wireAttributes(s.elemResource->schema, true);
        a.nestedType = std::move(nested);
    } else {
        // Either the nested type or the plain type is filled in, not both, as the protocol
        // requires.
        a.type = s.valueType();
    }
    return a;
}

// Works on a copy, so the caller's schema stays as it was, and an id that the resource declares
// itself is kept.
SchemaMap withId(const SchemaMap& schema) {
    SchemaMap out = schema;
    if (!out.count("id")) out.emplace("id", string().optional().computed());
    return out;
}
}  // namespace

namespace {
// Descends through nested resources, with `prefix` building a dotted path. A write-only token
// inside a set named rule is reported as "rule.token". One attribute can add several messages.
void collectMistakes(const SchemaMap& schema, bool managed, bool inSet, const std::string& prefix,
                     std::vector<std::string>& out) {
    for (const auto& [name, s] : schema) {
        const std::string at = "attribute \"" + prefix + name + "\"";
        if (s.writeOnly) {
            if (!managed) out.push_back(at + " is write-only, which only attributes of managed resources may be");
            if (s.computed) out.push_back(at + " is write-only and computed");
            if (s.defaultValue || s.defaultFunc) out.push_back(at + " is write-only and has a default");
            if (inSet) out.push_back(at + " is write-only inside a set");
        }
        // Once a set is entered, everything below counts as inside it. The check above uses
        // `inSet` instead, because a set attribute is not itself within a set.
        const bool set = inSet || s.type == ValueType::Set;
        if (s.elem && s.elem->writeOnly && set) out.push_back(at + " holds write-only elements in a set");
        if (s.elemResource) collectMistakes(s.elemResource->schema, managed, set, prefix + name + ".", out);
    }
}
}  // namespace

// The search starts outside any set and with no prefix; an empty result means that none of these
// rules was broken.
std::vector<std::string> schemaMistakes(const SchemaMap& schema, bool managed) {
    std::vector<std::string> out;
    collectMistakes(schema, managed, false, "", out);
    return out;
}

protocol::Schema coreSchema(const Resource& resource) {
    protocol::Schema s;
    s.version = resource.schemaVersion;
    // False lets top-level attributes keep their own flags; only those in nested resources are
    // forced to computed.
    s.block.attributes = wireAttributes(withId(resource.schema), false);
    s.block.description = resource.description;
    return s;
}

// A provider's configuration has no id, so the schema is used without withId.
protocol::Schema coreProviderSchema(const SchemaMap& schema) {
    protocol::Schema s;
    s.block.attributes = wireAttributes(schema, false);
    return s;
}

// Adds the id just as coreSchema does; otherwise values of this type would not match the announced
// attributes.
Type resourceType(const Resource& resource) { return objectType(withId(resource.schema)); }

}  // namespace terraform::sdk
