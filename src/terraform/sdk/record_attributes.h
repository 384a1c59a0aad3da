// The attributes of a resource or data-source type, each declared once: its
// name and schema (type, flags, default, validation, description) and, where
// the attribute maps one to one onto a member of a wire record, that member.
// From the one declaration come the type's schema, the record a create or
// update sends (what newXFromResource would build), the attributes a read
// writes from the record the server answers, the objects of a nested block,
// and the computed view a data source takes of the same object.
//
//   const RecordAttributes<Project> attributes = RecordAttributes<Project>()
//       .add("name", string().required().description("The name."), &Project::name)
//       .add("key", string().required().forceNew().description("The key."), &Project::key)
//       .add("avatar", string().optional().description("An image."), &Project::avatar, Mapping::Sent);
//   r.schema = attributes.schema();
//   client.post(path, encode(attributes.record(d)));
//   attributes.store(answer, d);
//
// Members of type std::string, bool, integer, double, std::vector of strings
// or integers and std::map of strings map directly, and so does a
// std::optional of one of them (a record always holds a value then; the
// zero value when read back empty). Any other member maps through a
// function that gives the attribute's value from the record.
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/schema.h"

namespace terraform::sdk {

// Which way a mapped attribute travels.
enum class Mapping : uint8_t {
    Both,  // sent to the server and read back from its answers
    Sent,  // sent only: the server never returns it (the state keeps the configured value)
    Read,  // read only: never part of a request body
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsStringVector : std::false_type {};
template <>
struct IsStringVector<std::vector<std::string>> : std::true_type {};
template <class T>
struct IsIntVector : std::false_type {};
template <>
struct IsIntVector<std::vector<int64_t>> : std::true_type {};

template <class M>
Value memberValue(const M& m) {
    if constexpr (IsOptional<M>::value) return memberValue(m.value_or(typename M::value_type{}));
    else if constexpr (std::is_same_v<M, std::string>) return Value::String(m);
    else if constexpr (std::is_same_v<M, bool>) return Value::Bool(m);
    else if constexpr (std::is_integral_v<M>) return Value::Int(static_cast<int64_t>(m));
    else if constexpr (std::is_floating_point_v<M>) {
        auto n = values::Number::fromDouble(m);
        return n ? Value::NumberVal(*n) : Value::Null(values::Type::Number());
    } else if constexpr (IsStringVector<M>::value) {
        std::vector<Value> elems;
        for (const auto& e : m) elems.push_back(Value::String(e));
        return Value::List(values::Type::String(), std::move(elems));
    } else if constexpr (IsIntVector<M>::value) {
        std::vector<Value> elems;
        for (auto e : m) elems.push_back(Value::Int(e));
        return Value::List(values::Type::Number(), std::move(elems));
    } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
        std::map<std::string, Value> entries;
        for (const auto& [k, v] : m) entries.emplace(k, Value::String(v));
        return Value::Map(values::Type::String(), std::move(entries));
    } else {
        static_assert(sizeof(M) == 0, "map this member through a function");
    }
}

template <class M>
void memberFrom(const ResourceData& d, const std::string& key, M& out) {
    if constexpr (IsOptional<M>::value) memberFrom(d, key, out.emplace());
    else if constexpr (std::is_same_v<M, std::string>) out = d.getString(key);
    else if constexpr (std::is_same_v<M, bool>) out = d.getBool(key);
    else if constexpr (std::is_integral_v<M>) out = static_cast<M>(d.getInt(key));
    else if constexpr (std::is_floating_point_v<M>) out = d.getFloat(key);
    else if constexpr (IsStringVector<M>::value) out = d.getStringList(key);
    else if constexpr (IsIntVector<M>::value) out = d.getIntList(key);
    else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) out = d.getStringMap(key);
    else static_assert(sizeof(M) == 0, "this member cannot be sent from an attribute");
}

}  // namespace detail

template <class Record>
class RecordAttributes {
public:
    // An attribute that maps onto no member of the record.
    RecordAttributes&& add(std::string name, Schema schema) && {
        schema_.emplace(name, std::move(schema));
        return std::move(*this);
    }

    // An attribute that maps one to one onto `member`.
    template <class M>
    RecordAttributes&& add(std::string name, Schema schema, M Record::*member, Mapping mapping = Mapping::Both) && {
        Entry e{name, {}, {}};
        if (mapping != Mapping::Read)
            e.send = [name, member](const ResourceData& d, Record& r) { detail::memberFrom(d, name, r.*member); };
        if (mapping != Mapping::Sent)
            e.read = [member](const Record& r) { return detail::memberValue(r.*member); };
        schema_.emplace(std::move(name), std::move(schema));
        entries_.push_back(std::move(e));
        return std::move(*this);
    }

    // An attribute read from the record through `value` (never sent).
    RecordAttributes&& add(std::string name, Schema schema, std::function<Value(const Record&)> value) && {
        schema_.emplace(name, std::move(schema));
        entries_.push_back(Entry{std::move(name), {}, std::move(value)});
        return std::move(*this);
    }

    const SchemaMap& schema() const { return schema_; }

    // The record a request sends: every sent attribute's current value.
    Record record(const ResourceData& d) const {
        Record r{};
        for (const auto& e : entries_)
            if (e.send) e.send(d, r);
        return r;
    }

    // Writes every read attribute from the record the server answered.
    void store(const Record& r, ResourceData& d) const {
        for (const auto& e : entries_)
            if (e.read) d.set(e.attribute, e.read(r));
    }

    // The read attributes of one record as a nested object's values.
    std::map<std::string, Value> object(const Record& r) const {
        std::map<std::string, Value> out;
        for (const auto& e : entries_)
            if (e.read) out.emplace(e.attribute, e.read(r));
        return out;
    }

    // The same attributes as something only read: every one computed (no
    // flags, default or validation of its own), but the `inputs`, which the
    // configuration must give. Descriptions and sensitivity stay.
    SchemaMap computedView(std::initializer_list<std::string> inputs = {}) const {
        SchemaMap out;
        for (const auto& [name, s] : schema_) {
            Schema c;
            c.type = s.type;
            c.description = s.description;
            c.sensitive = s.sensitive;
            c.elem = s.elem;
            c.elemResource = s.elemResource;
            bool input = std::find(inputs.begin(), inputs.end(), name) != inputs.end();
            if (input) c.required = true;
            else c.computed = true;
            out.emplace(name, std::move(c));
        }
        return out;
    }

    // The computed view as the element of a nested list of objects.
    std::shared_ptr<const Resource> element() const {
        auto r = std::make_shared<Resource>();
        r->schema = computedView();
        return r;
    }

private:
    struct Entry {
        std::string attribute;
        std::function<void(const ResourceData&, Record&)> send;
        std::function<Value(const Record&)> read;
    };
    SchemaMap schema_;
    std::vector<Entry> entries_;
};

}  // namespace terraform::sdk
