// Schemas of the attribute-based framework: top-level attributes with their
// flags, descriptions, static defaults, validators and plan modifiers.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "terraform/framework/types.h"

namespace terraform::framework {

// The value kind of an attribute. Int64 and Number both travel as numbers;
// an Int64 attribute only accepts whole numbers that fit 64 bits.
enum class Kind : uint8_t { String, Bool, Int64, Number, List, Set, Map };

// Checks one configured attribute value. Validators are called with every
// value, null and unknown ones included; the stock ones skip those.
struct Validator {
    std::string description;
    std::function<void(const AttributePath& path, const Value& value, Diagnostics& diags)> validate;
};

struct PlanModifierRequest {
    const AttributePath& path;
    const Value& configValue;
    const Value& stateValue;  // null when the resource does not exist yet
    const Value& planValue;
    const Value& config;  // whole objects
    const Value& state;
    const Value& plan;
};

struct PlanModifierResponse {
    Value planValue;  // starts as the request's planValue
    bool requiresReplace = false;
    Diagnostics diagnostics;
};

struct PlanModifier {
    std::string description;
    std::function<void(const PlanModifierRequest&, PlanModifierResponse&)> modify;
    // It may ask for replacement (what the documentation says of the attribute).
    bool requiresReplacement = false;
};

struct Attribute {
    Kind kind = Kind::String;
    Kind elementKind = Kind::String;  // element of a list, set or map: a primitive kind
    bool required = false;
    bool optional = false;
    bool computed = false;
    bool sensitive = false;
    // Sent to the server from the configuration, never stored: every state and
    // plan holds null for it (managed resources only; never computed, never
    // with a default).
    bool writeOnly = false;
    std::string description;
    std::string markdownDescription;  // sent instead of description when set
    std::string deprecationMessage;   // non-empty: deprecated
    std::optional<Value> defaultValue;  // static default; computed attributes only
    std::vector<Validator> validators;
    std::vector<PlanModifier> planModifiers;

    Type type() const;
};

// Chainable construction of an attribute:
//   schema.attributes["id"] = attribute(Kind::String).computed().markdownDescription("The id")
//                                 .planModifier(useStateForUnknown());
class AttributeBuilder {
public:
    explicit AttributeBuilder(Kind kind, Kind element) {
        a_.kind = kind;
        a_.elementKind = element;
    }
    AttributeBuilder& required() { return a_.required = true, *this; }
    AttributeBuilder& optional() { return a_.optional = true, *this; }
    AttributeBuilder& computed() { return a_.computed = true, *this; }
    AttributeBuilder& sensitive() { return a_.sensitive = true, *this; }
    AttributeBuilder& writeOnly() { return a_.writeOnly = true, *this; }
    AttributeBuilder& description(std::string d) { return a_.description = std::move(d), *this; }
    AttributeBuilder& markdownDescription(std::string d) { return a_.markdownDescription = std::move(d), *this; }
    AttributeBuilder& deprecated(std::string message) { return a_.deprecationMessage = std::move(message), *this; }
    AttributeBuilder& defaultValue(Value v) { return a_.defaultValue = std::move(v), *this; }
    AttributeBuilder& validator(Validator v) { return a_.validators.push_back(std::move(v)), *this; }
    AttributeBuilder& planModifier(PlanModifier m) { return a_.planModifiers.push_back(std::move(m)), *this; }
    operator Attribute() const { return a_; }
    Attribute build() const { return a_; }

private:
    Attribute a_;
};

// `element` is the element kind of a list, set or map.
inline AttributeBuilder attribute(Kind kind, Kind element = Kind::String) { return AttributeBuilder(kind, element); }

struct Schema {
    int64_t version = 0;
    std::string description;
    std::string markdownDescription;
    std::string deprecationMessage;
    std::map<std::string, Attribute> attributes;

    // The object type of a whole configuration, plan or state.
    Type type() const;
    const Attribute* find(const std::string& name) const;
    protocol::Schema toProtocol() const;
    // Mistakes in the schema itself (a default on a non-computed attribute,
    // a default of the wrong type, a write-only attribute that is computed or
    // has a default, or one outside a managed resource's schema: `managed`),
    // as error diagnostics.
    Diagnostics validateImplementation(bool managed = true) const;
    // `value` (an object of this schema, or null) with null for every
    // write-only attribute.
    Value withoutWriteOnly(Value value) const;
    bool hasWriteOnly() const;
};

// "Matches regular expression" (ECMAScript syntax, searched anywhere in the
// string, so anchor the pattern for a whole match). A mismatch is the error
// "Invalid Attribute Value Match" with the attribute's path; `message`
// replaces "value must match regular expression '<pattern>'" in its detail.
Validator stringMatchesRegex(const std::string& pattern, std::string message = {});

// The whole number must be at least `min`: the error "Invalid Attribute
// Value" with "Attribute <path> value must be at least <min>, got: <value>".
Validator int64AtLeast(int64_t min);

// Keeps the prior state's value when an update would otherwise plan the
// attribute as unknown.
PlanModifier useStateForUnknown();

// Asks for replacement when the planned value differs from the prior state's.
PlanModifier requiresReplace();

}  // namespace terraform::framework
