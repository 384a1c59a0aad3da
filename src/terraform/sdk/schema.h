// The schema-based provider engine: resources and data sources declare a
// schema of attributes and write callbacks; the engine owns Terraform's
// planning, applying, reading and importing rules for this style.
#pragma once

#include <any>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terraform/protocol/types.h"
#include "terraform/values/value.h"

namespace terraform::sdk {

using values::Value;

class ResourceData;
struct Resource;

// A callback's failure; its text becomes the summary of an error diagnostic.
struct Error {
    std::string message;
};
using Status = std::expected<void, Error>;
inline Status ok() { return {}; }
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

// The provider data built by the configure callback and handed to every
// resource and data-source callback.
using Meta = std::any;

enum class ValueType : uint8_t { String, Int, Float, Bool, List, Set, Map };

// Validation of a configured value: warnings and errors as texts. `key` is the
// attribute's name as messages show it.
struct Validation {
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
};
using ValidateFunc = std::function<Validation(const Value& value, const std::string& key)>;
// A default computed when the attribute is absent from the configuration;
// nullopt means "no default".
using DefaultFunc = std::function<std::expected<std::optional<Value>, std::string>()>;
// Says whether a planned value only spells the prior value differently (the
// server writes it in another form than the configuration); planning then
// keeps the prior value, so no change or replacement is planned.
using DiffSuppressFunc = std::function<bool(const Value& prior, const Value& planned)>;
// Says, from the prior state (the whole object), whether a change of a
// force-new attribute replaces the resource; when it answers false the
// change is planned as an in-place update instead.
using ForceNewIfFunc = std::function<bool(const Value& prior)>;

struct Schema {
    ValueType type = ValueType::String;
    bool required = false;
    bool optional = false;
    bool computed = false;
    bool forceNew = false;
    bool sensitive = false;
    std::string description;
    std::string deprecated;
    std::optional<Value> defaultValue;
    DefaultFunc defaultFunc;
    // Element of a list, set or map: a primitive schema, or a nested resource
    // (only as a computed list of objects).
    std::shared_ptr<const Schema> elem;
    std::shared_ptr<const Resource> elemResource;
    int minItems = 0;
    int maxItems = 0;
    ValidateFunc validate;
    DiffSuppressFunc diffSuppress;
    ForceNewIfFunc forceNewIf;  // with forceNew: replace only when it answers true

    // Fluent flags.
    Schema& Required() { required = true; return *this; }
    Schema& Optional() { optional = true; return *this; }
    Schema& Computed() { computed = true; return *this; }
    Schema& ForceNew() { forceNew = true; return *this; }
    Schema& Sensitive() { sensitive = true; return *this; }
    Schema& Description(std::string d) { description = std::move(d); return *this; }
    Schema& Deprecated(std::string m) { deprecated = std::move(m); return *this; }
    Schema& Default(Value v) { defaultValue = std::move(v); return *this; }
    Schema& DefaultFn(DefaultFunc f) { defaultFunc = std::move(f); return *this; }
    // Default from an environment variable: its value when set and non-empty.
    Schema& EnvDefault(std::string variable);
    Schema& MinItems(int n) { minItems = n; return *this; }
    Schema& MaxItems(int n) { maxItems = n; return *this; }
    Schema& Validate(ValidateFunc f) { validate = std::move(f); return *this; }
    Schema& DiffSuppress(DiffSuppressFunc f) { diffSuppress = std::move(f); return *this; }
    // ForceNew, but only for the prior states the predicate accepts.
    Schema& ForceNewIf(ForceNewIfFunc f) { forceNew = true; forceNewIf = std::move(f); return *this; }

    // The wire type of values of this attribute.
    values::Type valueType() const;
    // The value an absent attribute reads as in callbacks ("", 0, false, empty).
    Value zeroValue() const;
};

Schema String();
Schema Int();
Schema Float();
Schema Bool();
Schema ListOf(Schema element);
Schema SetOf(Schema element);
Schema MapOf(Schema element);
// A computed list of nested objects described by `element`'s schema.
Schema ListOfResource(std::shared_ptr<const Resource> element);

using SchemaMap = std::map<std::string, Schema>;

using CrudFunc = std::function<Status(ResourceData& d, const Meta& meta)>;
using ExistsFunc = std::function<std::expected<bool, Error>(ResourceData& d, const Meta& meta)>;

struct Resource {
    SchemaMap schema;
    CrudFunc create;
    CrudFunc read;
    CrudFunc update;
    CrudFunc del;
    ExistsFunc exists;
    bool importable = false;  // pass-through import: the import ID becomes the resource ID
    // Import with a say over the ID (used only when importable): called with
    // the import ID as the resource ID; may set attributes and change the ID.
    // A failure, or an ID left empty, refuses the import. The read then runs
    // as after a pass-through import.
    CrudFunc importState;
    std::string description;
    int64_t schemaVersion = 0;
};

// Configure callback: reads the provider block through `d`, returns the
// provider data (absent on failure) and diagnostics.
struct ConfigureResult {
    std::optional<Meta> meta;
    protocol::Diagnostics diagnostics;
};
using ConfigureFunc = std::function<ConfigureResult(ResourceData& d)>;

struct Provider {
    SchemaMap schema;
    std::map<std::string, Resource> resources;
    std::map<std::string, Resource> dataSources;
    ConfigureFunc configure;
    // Terraform asks the provider to stop (the user interrupted the run):
    // work in flight should end soon. Called from any thread, maybe while
    // callbacks run; may be empty.
    std::function<void()> stop;
};

// The wire schema of a resource or data source (with the implicit `id`), and
// of the provider block (without it).
protocol::Schema coreSchema(const Resource& resource);
protocol::Schema coreProviderSchema(const SchemaMap& schema);
// The value type of a resource's whole object (the implicit `id` included).
values::Type resourceType(const Resource& resource);

}  // namespace terraform::sdk
