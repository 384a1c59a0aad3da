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
    // Sent to the server from the configuration, never stored: every state
    // and plan holds null for it (managed resources only; never computed,
    // never with a default, never inside a set).
    bool writeOnly = false;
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
    // Attributes that may not be configured together with this one, and the
    // set of which exactly one must be (this one among them).
    std::vector<std::string> conflictsWith;
    std::vector<std::string> exactlyOneOf;
    DiffSuppressFunc diffSuppress;
    ForceNewIfFunc forceNewIf;  // with forceNew: replace only when it answers true

    // The wire type of values of this attribute.
    values::Type valueType() const;
    // The value an absent attribute reads as in callbacks ("", 0, false, empty).
    Value zeroValue() const;
};

// Chainable construction of an attribute's schema:
//   {"name", string().required().forceNew().description("The project's name.")}
class SchemaBuilder {
public:
    explicit SchemaBuilder(ValueType type) { s_.type = type; }
    SchemaBuilder& required() { return s_.required = true, *this; }
    SchemaBuilder& optional() { return s_.optional = true, *this; }
    SchemaBuilder& computed() { return s_.computed = true, *this; }
    SchemaBuilder& forceNew() { return s_.forceNew = true, *this; }
    // forceNew, but only for the prior states the predicate accepts.
    SchemaBuilder& forceNewIf(ForceNewIfFunc f) { return s_.forceNew = true, s_.forceNewIf = std::move(f), *this; }
    SchemaBuilder& sensitive() { return s_.sensitive = true, *this; }
    SchemaBuilder& writeOnly() { return s_.writeOnly = true, *this; }
    SchemaBuilder& description(std::string d) { return s_.description = std::move(d), *this; }
    SchemaBuilder& deprecated(std::string message) { return s_.deprecated = std::move(message), *this; }
    SchemaBuilder& defaultValue(Value v) { return s_.defaultValue = std::move(v), *this; }
    SchemaBuilder& defaultFrom(DefaultFunc f) { return s_.defaultFunc = std::move(f), *this; }
    // Default from an environment variable: its value when set and non-empty.
    SchemaBuilder& environmentDefault(std::string variable);
    SchemaBuilder& minItems(int n) { return s_.minItems = n, *this; }
    SchemaBuilder& maxItems(int n) { return s_.maxItems = n, *this; }
    SchemaBuilder& validate(ValidateFunc f) { return s_.validate = std::move(f), *this; }
    SchemaBuilder& diffSuppress(DiffSuppressFunc f) { return s_.diffSuppress = std::move(f), *this; }
    SchemaBuilder& conflictsWith(std::vector<std::string> names) { return s_.conflictsWith = std::move(names), *this; }
    SchemaBuilder& exactlyOneOf(std::vector<std::string> names) { return s_.exactlyOneOf = std::move(names), *this; }
    SchemaBuilder& element(Schema e) { return s_.elem = std::make_shared<const Schema>(std::move(e)), *this; }
    SchemaBuilder& elementResource(std::shared_ptr<const Resource> r) { return s_.elemResource = std::move(r), *this; }

    operator Schema() const { return s_; }
    Schema build() const { return s_; }

private:
    Schema s_;
};

SchemaBuilder string();
SchemaBuilder integer();
SchemaBuilder number();
SchemaBuilder boolean();
SchemaBuilder listOf(Schema element);
SchemaBuilder setOf(Schema element);
SchemaBuilder mapOf(Schema element);
// A computed list of nested objects described by `element`'s schema.
SchemaBuilder listOfObjects(std::shared_ptr<const Resource> element);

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

// The text of a callback that runs before the provider was configured in
// this process (the typed callbacks below never do).
inline constexpr const char* kNotConfigured = "the provider has not been configured";

// A resource or data source whose callbacks take the provider data as the
// type the configure callback built. The engine hands it over; a call made
// before configuration fails with kNotConfigured without reaching the
// callback.
template <class Data>
struct TypedResource {
    using Crud = std::function<Status(ResourceData& d, const Data& data)>;
    using Exists = std::function<std::expected<bool, Error>(ResourceData& d, const Data& data)>;

    std::string description;
    SchemaMap schema;
    Crud create, read, update, del;
    Exists exists;
    bool importable = false;
    Crud importState;  // see Resource::importState

    operator Resource() const {
        Resource r;
        r.description = description;
        r.schema = schema;
        r.create = typed(create);
        r.read = typed(read);
        r.update = typed(update);
        r.del = typed(del);
        r.importable = importable;
        r.importState = typed(importState);
        if (exists)
            r.exists = [f = exists](ResourceData& d, const Meta& meta) -> std::expected<bool, Error> {
                const Data* data = std::any_cast<Data>(&meta);
                if (!data) return fail(kNotConfigured);
                return f(d, *data);
            };
        return r;
    }

private:
    static CrudFunc typed(const Crud& f) {
        if (!f) return {};
        return [f](ResourceData& d, const Meta& meta) -> Status {
            const Data* data = std::any_cast<Data>(&meta);
            if (!data) return fail(kNotConfigured);
            return f(d, *data);
        };
    }
};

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

// Mistakes in a schema that the engine refuses, one text each: write-only
// attributes that are computed, have a default or sit inside a set, and
// write-only attributes anywhere but in a managed resource (`managed`).
std::vector<std::string> schemaMistakes(const SchemaMap& schema, bool managed);

// The wire schema of a resource or data source (with the implicit `id`), and
// of the provider block (without it).
protocol::Schema coreSchema(const Resource& resource);
protocol::Schema coreProviderSchema(const SchemaMap& schema);
// The value type of a resource's whole object (the implicit `id` included).
values::Type resourceType(const Resource& resource);

}  // namespace terraform::sdk
