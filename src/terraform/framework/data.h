// A configuration, plan or state object together with its schema, read and
// written through typed accessors, and a binding that maps a model struct's
// members onto attribute names.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "terraform/framework/schema.h"
#include "terraform/framework/types.h"

namespace terraform::framework {

class Data {
public:
    Data() = default;  // an empty schema and a null object
    Data(std::shared_ptr<const Schema> schema, Value raw);

    const Schema& schema() const { return *schema_; }
    const Value& raw() const { return raw_; }
    // A null object: no resource (a create's starting state, a removed resource).
    bool isNull() const { return raw_.isNull(); }
    // Makes the object null, e.g. to drop a resource that no longer exists.
    void removeResource();

    // An attribute's value; null when the object is null or not known.
    Value attribute(const std::string& name) const;
    // Sets an attribute's value; a null object becomes an object whose other
    // attributes are null. A value of the wrong type or an attribute not in
    // the schema is reported as an error.
    void setAttribute(const std::string& name, Value value, Diagnostics& diags);

    // Typed reads and writes. T is std::string, bool, int64_t, values::Number,
    // std::vector<Value> (lists and sets) or std::map<std::string, Value>.
    // A kind that does not fit the attribute is a conversion error.
    template <class T>
    TypedValue<T> get(const std::string& name, Diagnostics& diags) const;
    template <class T>
    void set(const std::string& name, const TypedValue<T>& value, Diagnostics& diags);

private:
    std::shared_ptr<const Schema> schema_ = std::make_shared<const Schema>();
    Value raw_ = Value::Null(Type::Object({}));
};

// Maps a model struct's typed members onto attribute names, e.g.
//   static const ModelBinding<Model> binding = ModelBinding<Model>()
//       .field("server", &Model::Server).field("token", &Model::Token);
//   Diagnostics d = binding.read(req.config, model);
template <class Model>
class ModelBinding {
public:
    template <class T>
    ModelBinding&& field(std::string name, TypedValue<T> Model::*member) && {
        add(std::move(name), member);
        return std::move(*this);
    }
    template <class T>
    ModelBinding& field(std::string name, TypedValue<T> Model::*member) & {
        add(std::move(name), member);
        return *this;
    }

    // Fills the model from the object; a null or unknown object is an error.
    Diagnostics read(const Data& from, Model& into) const {
        Diagnostics diags;
        if (!from.raw().isKnown()) {
            diags.push_back(conversionError(AttributePath{}, from.raw().isNull()
                                                                 ? "Received a null object, which the model cannot hold."
                                                                 : "Received an unknown object, which the model cannot hold."));
            return diags;
        }
        for (const auto& f : fields_) f.read(from, into, diags);
        return diags;
    }

    // Writes every bound member into the object.
    Diagnostics write(const Model& from, Data& into) const {
        Diagnostics diags;
        for (const auto& f : fields_) f.write(from, into, diags);
        return diags;
    }

private:
    template <class T>
    void add(std::string name, TypedValue<T> Model::*member) {
        fields_.push_back(Field{
            [name, member](const Data& d, Model& m, Diagnostics& diags) { m.*member = d.get<T>(name, diags); },
            [name, member](const Model& m, Data& d, Diagnostics& diags) { d.set<T>(name, m.*member, diags); }});
    }

    struct Field {
        std::function<void(const Data&, Model&, Diagnostics&)> read;
        std::function<void(const Model&, Data&, Diagnostics&)> write;
    };
    std::vector<Field> fields_;
};

// A type's attributes declared once: each with its schema attribute and the
// model member it binds, so that the schema and the model's binding cannot
// drift apart.
//   static const auto attributes = ModelSchema<Model>()
//       .add("id", &Model::id, attribute(Kind::String).computed().description("The id"))
//       .add("name", &Model::name, attribute(Kind::String).required().description("The name"));
//   Schema s = attributes.schema("What the type is");
//   Diagnostics d = attributes.binding().read(req.plan, model);
template <class Model>
class ModelSchema {
public:
    template <class T>
    ModelSchema&& add(std::string name, TypedValue<T> Model::*member, Attribute attribute) && {
        return std::move(add(std::move(name), member, std::move(attribute)));
    }
    template <class T>
    ModelSchema& add(std::string name, TypedValue<T> Model::*member, Attribute attribute) & {
        attributes_.emplace(name, std::move(attribute));
        binding_.field(std::move(name), member);
        return *this;
    }

    Schema schema(std::string description = {}) const {
        Schema s;
        s.description = std::move(description);
        s.attributes = attributes_;
        return s;
    }
    const ModelBinding<Model>& binding() const { return binding_; }

private:
    std::map<std::string, Attribute> attributes_;
    ModelBinding<Model> binding_;
};

}  // namespace terraform::framework
