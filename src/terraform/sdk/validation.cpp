#include "terraform/sdk/validation.h"

#include <nlohmann/json.hpp>

namespace terraform::sdk {

using values::Type;

std::string quoteList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ' ';
        out += nlohmann::json(items[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return out + "]";
}

ValidateFunc StringInSlice(std::vector<std::string> allowed) {
    return [allowed = std::move(allowed)](const Value& v, const std::string& key) {
        Validation r;
        if (!v.isKnown() || v.type().kind() != Type::Kind::String) {
            r.errors.push_back("expected type of " + key + " to be string");
            return r;
        }
        for (const auto& a : allowed)
            if (a == v.asString()) return r;
        r.errors.push_back("expected " + key + " to be one of " + quoteList(allowed) + ", got " + v.asString());
        return r;
    };
}

ValidateFunc IntBetween(int64_t min, int64_t max) {
    return [min, max](const Value& v, const std::string& key) {
        Validation r;
        std::optional<int64_t> i;
        if (v.isKnown() && v.type().kind() == Type::Kind::Number) i = v.asNumber().toInt64();
        if (!i) {
            r.errors.push_back("expected type of " + key + " to be integer");
            return r;
        }
        if (*i < min || *i > max)
            r.errors.push_back("expected " + key + " to be in the range (" + std::to_string(min) + " - " +
                               std::to_string(max) + "), got " + std::to_string(*i));
        return r;
    };
}

ValidateFunc IntAtLeast(int64_t min) {
    return [min](const Value& v, const std::string& key) {
        Validation r;
        std::optional<int64_t> i;
        if (v.isKnown() && v.type().kind() == Type::Kind::Number) i = v.asNumber().toInt64();
        if (!i) {
            r.errors.push_back("expected type of " + key + " to be integer");
            return r;
        }
        if (*i < min)
            r.errors.push_back("expected " + key + " to be at least (" + std::to_string(min) + "), got " +
                               std::to_string(*i));
        return r;
    };
}

}  // namespace terraform::sdk
