// Terraform's type system as values travel on the plugin wire: a type, and a
// value that is null, unknown or known. Every layer above the gRPC edge speaks
// these, never protobuf bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace terraform::values {

class Type {
public:
    enum class Kind : uint8_t { String, Number, Bool, Dynamic, List, Set, Map, Object, Tuple };

    Type();  // dynamic
    static Type String();
    static Type Number();
    static Type Bool();
    static Type Dynamic();
    static Type List(Type element);
    static Type Set(Type element);
    static Type Map(Type element);
    static Type Object(std::map<std::string, Type> attributes);
    static Type Tuple(std::vector<Type> elements);

    Kind kind() const;
    bool isPrimitive() const;   // string, number, bool
    bool isCollection() const;  // list, set, map
    // Element type of a list, set or map.
    const Type& element() const;
    // Attribute types of an object, by name.
    const std::map<std::string, Type>& attributes() const;
    // Element types of a tuple.
    const std::vector<Type>& elements() const;

    bool operator==(const Type& other) const;

    // The type's JSON text as the schema and dynamic values carry it:
    // "string", ["list","string"], ["object",{"a":"bool"}], ...
    std::string toJson() const;
    static std::expected<Type, std::string> fromJson(std::string_view json);

    // "string", "list of string", "object" — for messages.
    std::string friendlyName() const;

    struct Impl;  // defined where the types are built

private:
    explicit Type(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> impl_;
};

// An arbitrary-precision decimal number, kept exactly as it travelled:
// integers stay integers and decimals keep every digit.
class Number {
public:
    Number();  // zero
    // Accepts JSON-style number text: optional "-", digits, optional fraction,
    // optional exponent; also a leading "+", and "inf"/"+inf"/"-inf".
    static std::expected<Number, std::string> parse(std::string_view text);
    static Number fromInt(int64_t v);
    static Number fromUint(uint64_t v);
    // The exact value of the double (every binary digit kept as decimal).
    // NaN has no number value.
    static std::optional<Number> fromDouble(double v);

    // Canonical decimal text: no exponent, no trailing fractional zeros,
    // "-" only for negative values; "inf" / "-inf" for infinities.
    const std::string& text() const { return text_; }
    bool isInteger() const;
    bool isInfinite() const;
    std::optional<int64_t> toInt64() const;  // exact integers that fit
    std::optional<uint64_t> toUint64() const;
    double toDouble() const;                 // nearest double
    // The double that holds exactly this value, if there is one.
    std::optional<double> exactDouble() const;

    bool operator==(const Number& o) const { return text_ == o.text_; }
    // Numeric order.
    int compare(const Number& o) const;

private:
    explicit Number(std::string canonical) : text_(std::move(canonical)) {}
    std::string text_;
};

class Value {
public:
    enum class State : uint8_t { Null, Unknown, Known };

    Value();  // null of dynamic type
    static Value Null(Type type);
    static Value Unknown(Type type);
    static Value String(std::string s);
    static Value NumberVal(Number n);
    static Value Int(int64_t v);
    static Value Bool(bool b);
    static Value List(Type element, std::vector<Value> elements);
    // Duplicate elements merge; elements are kept in a canonical order.
    static Value Set(Type element, std::vector<Value> elements);
    static Value Map(Type element, std::map<std::string, Value> entries);
    // Object whose type is derived from the attribute values.
    static Value Object(std::map<std::string, Value> attributes);
    // Object of a given type; attributes missing from `attributes` become null.
    static Value Object(const Type& type, std::map<std::string, Value> attributes);
    static Value Tuple(std::vector<Value> elements);

    const Type& type() const { return type_; }
    State state() const { return state_; }
    bool isNull() const { return state_ == State::Null; }
    bool isUnknown() const { return state_ == State::Unknown; }
    bool isKnown() const { return state_ == State::Known; }
    // Known, and every nested value known too (nulls allowed).
    bool isWhollyKnown() const;

    // Accessors for known values of the matching kind.
    const std::string& asString() const;
    const Number& asNumber() const;
    bool asBool() const;
    const std::vector<Value>& elements() const;            // list, set, tuple
    const std::map<std::string, Value>& entries() const;   // map, object
    // An object's attribute, or nullptr when the object is not known or has none.
    const Value* attr(std::string_view name) const;

    // In-place edits of a known object's attribute (keeps the object's type;
    // the new value must conform to the attribute's type).
    void setAttr(const std::string& name, Value v);

    // Exact equality: same type, same state, same content (sets compare
    // as sets). Two unknowns of the same type are equal.
    bool operator==(const Value& o) const;
    bool operator!=(const Value& o) const { return !(*this == o); }
    // A total order, used to keep set elements canonical.
    static int compare(const Value& a, const Value& b);

    // The value in the notation Terraform prints in its messages:
    // cty.StringVal("x"), cty.NullVal(cty.String), cty.UnknownVal(cty.Bool), ...
    std::string debugString() const;

private:
    Type type_;
    State state_ = State::Null;
    bool b_ = false;
    std::string s_;
    std::shared_ptr<const Number> n_;
    std::vector<Value> elems_;
    std::map<std::string, Value> entries_;
};

// Does `v` conform to `t` (dynamic accepts anything; nulls and unknowns of the
// right or dynamic type conform)?
bool conforms(const Value& v, const Type& t);

}  // namespace terraform::values
