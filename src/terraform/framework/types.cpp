/*
 * Turns lists of string values into plain C++ strings and back, and builds the diagnostic for a
 * value that will not convert. Reading is all or nothing: the first bad element ends it with
 * nullopt and one added diagnostic, so a partly filled vector never reaches the caller.
 */
#include "terraform/framework/types.h"

namespace terraform::framework {

Diagnostic conversionError(const AttributePath& path, const std::string& reason) {
    std::string what = path.steps.empty() ? "the value" : "the value of " + path.toString();
    // Stays empty for an empty path, so the diagnostic then points at no attribute.
    std::optional<AttributePath> at;
    if (!path.steps.empty()) at = path;
    return Diagnostic::error("Value Conversion Error",
                             "An unexpected error was encountered trying to convert " + what +
                                 ". This is always an error in the provider. Please report the following to the "
                                 "provider developer:\n\n" + reason,
                             std::move(at));
}

std::optional<std::vector<std::string>> stringElements(const ListValue& collection, const AttributePath& path,
                                                       Diagnostics& diags) {
    if (collection.isNull()) return std::vector<std::string>{};
    // value() of an unknown collection is an empty vector; without this test it would pass for a
    // list with no elements.
    if (collection.isUnknown()) {
        diags.push_back(conversionError(path, "Received an unknown value, which cannot be read as strings."));
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(collection.value().size());
    for (const auto& e : collection.value()) {
        // The type is tested before the state, so a null number is reported as a wrong type, not
        // as a null element.
        if (e.type().kind() != Type::Kind::String) {
            diags.push_back(conversionError(path, "Received an element of type " + e.type().friendlyName() +
                                                      ", which cannot be read as a string."));
            return std::nullopt;
        }
        if (!e.isKnown()) {
            diags.push_back(conversionError(
                path, std::string("Received a ") + (e.isNull() ? "null" : "unknown") +
                          " element, which cannot be read as a string."));
            return std::nullopt;
        }
        out.push_back(e.asString());
    }
    return out;
}

std::vector<Value> stringValues(const std::vector<std::string>& strings) {
    std::vector<Value> out;
    out.reserve(strings.size());
    for (const auto& s : strings) out.push_back(Value::String(s));
    return out;
}

}  // namespace terraform::framework
