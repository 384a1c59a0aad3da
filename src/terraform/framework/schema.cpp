/*
 * Turns declared attributes into value types, the protocol schema and a check of the declarations
 * themselves, and builds reusable validators and plan modifiers. Types flow from primitiveType
 * through Attribute::type into Schema::type, toProtocol, withoutWriteOnly and the default check,
 * so a change to that mapping reaches all of them. The validators and plan modifiers are closures
 * that carry their settings by value and hand results back through the diagnostics or response
 * they are given.
 */
#include "terraform/framework/schema.h"

#include <nlohmann/json.hpp>
#include <regex>

namespace terraform::framework {

namespace {

bool isPrimitive(Kind k) { return k == Kind::String || k == Kind::Bool || k == Kind::Int64 || k == Kind::Number; }

// Int64 and Number share one type, so the type alone doesn't show that a value must be whole. Any
// other kind falls back to String, collections included: a list whose element kind is List gets
// the type list of string, and validateImplementation is what reports it.
Type primitiveType(Kind k) {
    switch (k) {
        case Kind::Bool: return Type::Bool();
        case Kind::Int64:
        case Kind::Number: return Type::Number();
        default: return Type::String();
    }
}

// The description that travels: the markdown one wins over the plain one.
std::pair<std::string, protocol::StringKind> wireDescription(const std::string& plain, const std::string& markdown) {
    if (!markdown.empty()) return {markdown, protocol::StringKind::Markdown};
    return {plain, protocol::StringKind::Plain};
}

const char* const kSchemaIssue = "This is an issue with the provider and should be reported to the provider developers.";

}  // namespace

Type Attribute::type() const {
    switch (kind) {
        case Kind::List: return Type::List(primitiveType(elementKind));
        case Kind::Set: return Type::Set(primitiveType(elementKind));
        case Kind::Map: return Type::Map(primitiveType(elementKind));
        default: return primitiveType(kind);
    }
}

Type Schema::type() const {
    std::map<std::string, Type> attrs;
    for (const auto& [name, a] : attributes) attrs.emplace(name, a.type());
    return Type::Object(std::move(attrs));
}

// The pointer refers into attributes, so it must not outlive this schema or the entry. An unknown
// name gives null.
const Attribute* Schema::find(const std::string& name) const {
    auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : &it->second;
}

protocol::Schema Schema::toProtocol() const {
    protocol::Schema out;
    out.version = version;
    // Text and kind are assigned together from one pair, so Markdown text can't be sent out
    // labelled as plain.
    std::tie(out.block.description, out.block.descriptionKind) = wireDescription(description, markdownDescription);
    out.block.deprecated = !deprecationMessage.empty();
    for (const auto& [name, a] : attributes) {
        protocol::SchemaAttribute w;
        w.name = name;
        w.type = a.type();
        std::tie(w.description, w.descriptionKind) = wireDescription(a.description, a.markdownDescription);
        w.required = a.required;
        w.optional = a.optional;
        w.computed = a.computed;
        w.sensitive = a.sensitive;
        w.writeOnly = a.writeOnly;
        w.deprecated = !a.deprecationMessage.empty();
        out.block.attributes.push_back(std::move(w));
    }
    return out;
}

// Replaces write-only values with nulls of the attribute's own type. A null, unknown or non-object
// value comes back unchanged, and an attribute the object doesn't hold is skipped rather than
// added.
Value Schema::withoutWriteOnly(Value value) const {
    if (!value.isKnown() || value.type().kind() != Type::Kind::Object) return value;
    for (const auto& [name, a] : attributes)
        if (a.writeOnly && value.attr(name)) value.setAttr(name, Value::Null(a.type()));
    return value;
}

bool Schema::hasWriteOnly() const {
    for (const auto& [name, a] : attributes)
        if (a.writeOnly) return true;
    return false;
}

// Collects the problems of all attributes instead of stopping at the first, so one run shows the
// author everything. An empty result means no rule here was broken.
Diagnostics Schema::validateImplementation(bool managed) const {
    Diagnostics diags;
    for (const auto& [name, a] : attributes) {
        auto path = AttributePath::root(name);
        // JSON quoting escapes special characters in the name. The replace handler substitutes
        // invalid UTF-8, where the default handler would throw while the error is being built.
        std::string quoted = nlohmann::json(path.toString()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (a.writeOnly) {
            if (!managed)
                diags.push_back(Diagnostic::error("Schema Using Write-only Attribute",
                                                  "Attribute " + quoted +
                                                      " is write-only, which only attributes of managed resources may "
                                                      "be. " + kSchemaIssue,
                                                  path));
            // One error covers both cases, and computed is the one named when the attribute is
            // also given a default.
            if (a.computed || a.defaultValue)
                diags.push_back(Diagnostic::error("Schema Using Invalid Write-only Attribute",
                                                  "Attribute " + quoted + " is write-only and " +
                                                      (a.computed ? "computed" : "has a default") +
                                                      ", which a write-only attribute may not be. " + kSchemaIssue,
                                                  path));
        }
        bool collection = a.kind == Kind::List || a.kind == Kind::Set || a.kind == Kind::Map;
        if (collection && !isPrimitive(a.elementKind))
            diags.push_back(Diagnostic::error("Schema Using Unsupported Element Kind",
                                              "Attribute " + quoted + " must have a string, bool or number element kind. " +
                                                  kSchemaIssue,
                                              path));
        if (!a.defaultValue) continue;
        // Terraform accepts a planned value that differs from an unset configuration only for
        // computed attributes, so a default needs that flag. The continue skips the value check
        // below, leaving one error about the default.
        if (!a.computed) {
            diags.push_back(Diagnostic::error("Schema Using Attribute Default For Non-Computed Attribute",
                                              "Attribute " + quoted + " must be computed when using default. " +
                                                  kSchemaIssue,
                                              path));
            continue;
        }
        // The default must be known at every depth and fit the declared type. A dynamically typed
        // default is refused separately, whatever conforms says about it.
        if (!a.defaultValue->isWhollyKnown() || !values::conforms(*a.defaultValue, a.type()) ||
            a.defaultValue->type().kind() == Type::Kind::Dynamic)
            diags.push_back(Diagnostic::error("Schema Using Invalid Attribute Default",
                                              "Attribute " + quoted + " has a default that is not a known " +
                                                  a.type().friendlyName() + " value. " + kSchemaIssue,
                                              path));
    }
    return diags;
}

Validator stringMatchesRegex(const std::string& pattern, std::string message) {
    std::string description =
        !message.empty() ? std::move(message) : "value must match regular expression '" + pattern + "'";
    // A pattern that doesn't compile is remembered, not thrown, so building a schema can't fail
    // here; the validator reports it when it runs on a known string. The shared pointer lets
    // copies of the closure use one compiled expression.
    std::shared_ptr<const std::regex> re;
    std::string compileError;
    try {
        re = std::make_shared<const std::regex>(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        compileError = e.what();
    }
    Validator v;
    v.description = description;
    v.validate = [re, pattern, compileError, description](const AttributePath& path, const Value& value,
                                                           Diagnostics& diags) {
        // Null and unknown values pass, as there is no text to test yet.
        if (!value.isKnown() || value.type().kind() != Type::Kind::String) return;
        bool matched = false;
        std::string failure = compileError;
        if (re) {
            try {
                // The search accepts a match anywhere in the text: "b+" accepts "abc", while
                // "^b+$" refuses it. Matching itself can throw, for example when it grows too
                // complex, hence the second catch.
                matched = std::regex_search(value.asString(), *re);
            } catch (const std::regex_error& e) {
                failure = e.what();
            }
        }
        // A broken expression says nothing about the user's value, so it is reported alone and the
        // mismatch error is skipped.
        if (!failure.empty()) {
            diags.push_back(Diagnostic::error("Invalid Validator",
                                              "The regular expression '" + pattern + "' could not be applied: " +
                                                  failure + ". " + kSchemaIssue,
                                              path));
            return;
        }
        if (!matched)
            diags.push_back(Diagnostic::error("Invalid Attribute Value Match",
                                              "Attribute " + path.toString() + " " + description +
                                                  ", got: " + value.asString(),
                                              path));
    };
    return v;
}

// The bound is inclusive: with min 1, the value 1 passes and 0 is an error. Null and unknown
// values pass, and with min 3 a value of 2.5 adds no error here.
Validator int64AtLeast(int64_t min) {
    Validator v;
    v.description = "value must be at least " + std::to_string(min);
    v.validate = [min](const AttributePath& path, const Value& value, Diagnostics& diags) {
        if (!value.isKnown() || value.type().kind() != Type::Kind::Number) return;
        auto n = value.asNumber().toInt64();
        if (!n || *n >= min) return;  // not a whole number: reported as such
        diags.push_back(Diagnostic::error("Invalid Attribute Value",
                                          "Attribute " + path.toString() + " value must be at least " +
                                              std::to_string(min) + ", got: " + value.asNumber().text(),
                                          path));
    };
    return v;
}

// Keeps a computed value such as an id from showing as unknown on every update. It acts only when
// the resource exists, the plan is still unknown and the configuration isn't; a null stored value
// is carried over like any other.
PlanModifier useStateForUnknown() {
    return {"Once set, the value of this attribute in state will not change.",
            [](const PlanModifierRequest& req, PlanModifierResponse& resp) {
                if (req.state.isNull()) return;               // being created
                if (!req.planValue.isUnknown()) return;       // already planned
                if (req.configValue.isUnknown()) return;      // the configuration decides later
                resp.planValue = req.stateValue;
            }};
}

// Asks for replacement when an existing resource's planned value differs from the stored one. It
// only ever sets the flag and never clears it, so a request already made in the response stands.
PlanModifier requiresReplace() {
    return {"If the value of this attribute changes, Terraform will destroy and recreate the resource.",
            [](const PlanModifierRequest& req, PlanModifierResponse& resp) {
                if (req.state.isNull() || req.plan.isNull()) return;  // create or destroy
                // An unknown planned value differs from a known stored one and so counts as a
                // change. On an attribute that also has useStateForUnknown, that modifier must act
                // first, or the resource would be replaced needlessly.
                if (req.planValue == req.stateValue) return;
                resp.requiresReplace = true;
            },
            true};
}

}  // namespace terraform::framework
