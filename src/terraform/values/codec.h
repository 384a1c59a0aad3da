// The two encodings Terraform uses for values: msgpack (DynamicValue.msgpack)
// and JSON (DynamicValue.json, RawState.json). Both are decoded against a
// type; malformed or mistyped input is an error value, never a crash.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "terraform/values/value.h"

namespace terraform::values {

// Decode msgpack bytes as a value of `type`. Accepts every msgpack form of a
// type's family (all int widths, float32/64 and decimal strings for numbers;
// both forms of unknown: any extension with a 0/1 byte payload, and refined
// unknowns, extension type 12, whose refinements are dropped). A dynamic type
// expects the two-element [type JSON as bin, value] form. Object keys are
// looked up by name; every attribute of the type must be present.
std::expected<Value, std::string> decodeMsgpack(std::string_view bytes, const Type& type);

// Encode `v` against `type`: objects carry every attribute of `type`; numbers
// as the smallest int when they are exact int64 (uint64 beyond), float64 when
// exactly representable, else their decimal text; unknowns as d4 00 00;
// a dynamic `type` wraps the value as [type JSON, value].
std::string encodeMsgpack(const Value& v, const Type& type);

struct JsonDecodeOptions {
    // Object attributes absent from the type are dropped instead of being an
    // error (stored states of an older schema).
    bool ignoreUnknownAttributes = false;
};

// Decode JSON text as a value of `type`. Numbers keep every digit; missing
// object attributes become null; a dynamic type expects {"value":…,"type":…}.
// Like Terraform, a string is accepted for a number or bool and a number or
// bool for a string (converted). JSON cannot carry unknowns.
std::expected<Value, std::string> decodeJson(std::string_view json, const Type& type,
                                             JsonDecodeOptions options = {});

// Encode `v` as JSON against `type`. Unknown values have no JSON form and are
// written as null.
std::string encodeJson(const Value& v, const Type& type);

}  // namespace terraform::values
