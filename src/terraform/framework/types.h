// Typed attribute values of the attribute-based framework: each is null,
// unknown or a known value of its C++ type, mirroring Terraform's three
// states of a value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "terraform/protocol/types.h"
#include "terraform/values/value.h"

namespace terraform::framework {

using protocol::AttributePath;
using protocol::Diagnostic;
using protocol::Diagnostics;
using values::Type;
using values::Value;

template <class T>
class TypedValue {
public:
    TypedValue() = default;  // null
    static TypedValue null() { return {}; }
    static TypedValue unknown() {
        TypedValue v;
        v.state_ = Value::State::Unknown;
        return v;
    }
    static TypedValue known(T value) {
        TypedValue v;
        v.state_ = Value::State::Known;
        v.value_ = std::move(value);
        return v;
    }

    bool isNull() const { return state_ == Value::State::Null; }
    bool isUnknown() const { return state_ == Value::State::Unknown; }
    bool isKnown() const { return state_ == Value::State::Known; }
    // The known value; the type's zero value ("" , 0, false, empty) otherwise.
    const T& value() const { return value_; }

    bool operator==(const TypedValue&) const = default;

private:
    Value::State state_ = Value::State::Null;
    T value_{};
};

using StringValue = TypedValue<std::string>;
using BoolValue = TypedValue<bool>;
using Int64Value = TypedValue<int64_t>;
using NumberValue = TypedValue<values::Number>;
// Lists and sets hold their elements as values: an element may itself be
// unknown while the configuration is still being planned.
using ListValue = TypedValue<std::vector<Value>>;
using SetValue = ListValue;
using MapValue = TypedValue<std::map<std::string, Value>>;

// The elements of a list or set of strings. Null gives no elements; an
// unknown collection or a null or unknown element is a conversion error
// reported against `path`.
std::optional<std::vector<std::string>> stringElements(const ListValue& collection, const AttributePath& path,
                                                       Diagnostics& diags);

// Known string values, for building a list or set.
std::vector<Value> stringValues(const std::vector<std::string>& strings);

// The error diagnostic of a value that cannot take the requested form.
Diagnostic conversionError(const AttributePath& path, const std::string& reason);

}  // namespace terraform::framework
