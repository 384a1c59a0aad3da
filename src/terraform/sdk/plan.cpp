#include "terraform/sdk/plan.h"

#include "terraform/sdk/resource_data.h"

namespace terraform::sdk {

using values::Type;

std::expected<std::optional<Value>, std::string> defaultFor(const Schema& s) {
    if (s.defaultValue) return s.defaultValue;
    if (s.defaultFunc) return s.defaultFunc();
    return std::optional<Value>{};
}

namespace {
const Value& attrOr(const Value& object, const std::string& name, const Value& fallback) {
    const Value* v = object.attr(name);
    return v ? *v : fallback;
}

Value convertDefault(const Value& v, const Type& t) {
    // Defaults are declared as texts, numbers or bools; give them the
    // attribute's type.
    if (v.type() == t) return v;
    if (t.kind() == Type::Kind::String && v.isKnown()) {
        if (v.type().kind() == Type::Kind::Number) return Value::String(v.asNumber().text());
        if (v.type().kind() == Type::Kind::Bool) return Value::String(v.asBool() ? "true" : "false");
    }
    if (t.kind() == Type::Kind::Number && v.isKnown() && v.type().kind() == Type::Kind::String) {
        if (auto n = values::Number::parse(v.asString())) return Value::NumberVal(*n);
    }
    if (t.kind() == Type::Kind::Bool && v.isKnown() && v.type().kind() == Type::Kind::String)
        return Value::Bool(v.asString() == "true" || v.asString() == "1");
    return v;
}

// The attribute's type as the resource's object type holds it (built once
// per resource type), rather than built anew from the schema.
Type attributeType(const Type& type, const std::string& name, const Schema& s) {
    const auto& attrs = type.attributes();
    if (auto it = attrs.find(name); it != attrs.end()) return it->second;
    return s.valueType();
}

// Is the planned object (every attribute of `type`) equal to the prior
// object in the engine's sense (null and zero values alike)? The same answer
// as legacyEqual on the two objects, without building the planned one.
bool sameAsPrior(const Type& type, const std::map<std::string, Value>& planned, const Value& prior) {
    if (!prior.isKnown() || prior.type().kind() != Type::Kind::Object) {
        return legacyEqual(Value::Object(type, planned), prior);
    }
    for (const auto& [name, at] : type.attributes()) {
        auto p = planned.find(name);
        const Value* before = prior.attr(name);
        Value nullV;
        const Value& now = p == planned.end() ? (nullV = Value::Null(at)) : p->second;
        if (before ? !legacyEqual(now, *before) : !isZeroish(now)) return false;
    }
    for (const auto& [name, before] : prior.entries())
        if (!type.attributes().count(name) && !isZeroish(before)) return false;
    return true;
}
}  // namespace

std::expected<PlannedChange, std::string> planChange(const SchemaMap& schema, const Type& type, const Value& prior,
                                                     const Value& proposed, const Value& config) {
    const bool create = prior.isNull();
    std::map<std::string, Value> planned;
    std::vector<std::string> requiresNew;

    for (const auto& [name, s] : schema) {
        Type at = attributeType(type, name, s);
        Value nullV = Value::Null(at);
        const Value& p = attrOr(proposed, name, nullV);
        Value v;
        if (s.writeOnly) {
            v = nullV;  // taken from the configuration during apply, never planned
        } else if (p.isUnknown()) {
            v = Value::Unknown(at);
        } else if (p.isNull() && !s.computed) {
            auto d = defaultFor(s);
            if (!d) return std::unexpected(d.error());
            v = d->has_value() ? convertDefault(**d, at) : nullV;
        } else {
            v = p;
        }
        if (!create && s.diffSuppress && !v.isNull() && v.isWhollyKnown()) {
            const Value& before = attrOr(prior, name, nullV);
            if (before.isWhollyKnown() && !before.isNull() && s.diffSuppress(before, v)) v = before;
        }
        if (!create && s.forceNew && name != "id" && (!s.forceNewIf || s.forceNewIf(prior))) {
            const Value& before = attrOr(prior, name, nullV);
            if (!legacyEqual(v, before)) requiresNew.push_back(name);
        }
        planned.emplace(name, std::move(v));
    }

    PlannedChange out;
    if (!create && requiresNew.empty() && sameAsPrior(type, planned, prior)) {
        out.noChange = true;
        return out;
    }

    const bool asNew = create || !requiresNew.empty();
    if (asNew) {
        // A new object: everything the configuration leaves to the provider
        // is decided during apply.
        for (const auto& [name, s] : schema) {
            if (!s.computed) continue;
            Value& v = planned[name];
            const Value* c = config.attr(name);
            bool configured = c && !c->isNull();
            if (name == "id" || !configured) v = Value::Unknown(attributeType(type, name, s));
        }
    }

    out.planned = Value::Object(type, std::move(planned));
    out.requiresReplace = std::move(requiresNew);
    const Value* id = out.planned.attr("id");
    if (!out.requiresReplace.empty() || !id || !id->isKnown()) out.requiresReplace.push_back("id");
    return out;
}

}  // namespace terraform::sdk
