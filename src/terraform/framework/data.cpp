/*
 * Reads and writes the attributes of one object value under the control of its schema. The typed
 * accessors look the attribute up, check through Rep that the C++ type suits its kind, and
 * convert; each typed write then ends in setAttribute, which checks the value's type again before
 * storing it. Failures are added to the caller's diagnostics rather than thrown, and a failed
 * write leaves the object as it was. Null and unknown bypass the Rep conversions, which therefore
 * deal with known values only.
 */
#include "terraform/framework/data.h"

namespace terraform::framework {

namespace {

const char* kindName(Kind k) {
    switch (k) {
        case Kind::String: return "string";
        case Kind::Bool: return "bool";
        case Kind::Int64: return "int64";
        case Kind::Number: return "number";
        case Kind::List: return "list";
        case Kind::Set: return "set";
        case Kind::Map: return "map";
    }
    // Reached only if k holds no listed enumerator; leaving out a default label lets the compiler
    // warn about a kind added later.
    return "value";
}

// How each C++ representation maps onto attribute kinds and values.
template <class T>
struct Rep;

template <>
struct Rep<std::string> {
    static constexpr const char* name = "string";
    static bool fits(Kind k) { return k == Kind::String; }
    static std::expected<std::string, std::string> from(const Value& v) { return v.asString(); }
    static std::expected<Value, std::string> to(const std::string& s, const Attribute&) { return Value::String(s); }
};

template <>
struct Rep<bool> {
    static constexpr const char* name = "bool";
    static bool fits(Kind k) { return k == Kind::Bool; }
    static std::expected<bool, std::string> from(const Value& v) { return v.asBool(); }
    static std::expected<Value, std::string> to(bool b, const Attribute&) { return Value::Bool(b); }
};

// Whole numbers may be read from Number attributes as well as Int64 ones, so the conversion has to
// check the value itself: 1.5 is refused as not an integer, and 9223372036854775808 (2^63) as too
// large for 64 bits.
template <>
struct Rep<int64_t> {
    static constexpr const char* name = "int64";
    static bool fits(Kind k) { return k == Kind::Int64 || k == Kind::Number; }
    static std::expected<int64_t, std::string> from(const Value& v) {
        const auto& n = v.asNumber();
        if (!n.isInteger()) return std::unexpected("Value " + n.text() + " is not an integer.");
        auto i = n.toInt64();
        if (!i) return std::unexpected("Value " + n.text() + " cannot be represented as a 64-bit integer.");
        return *i;
    }
    static std::expected<Value, std::string> to(int64_t i, const Attribute&) { return Value::Int(i); }
};

template <>
struct Rep<values::Number> {
    static constexpr const char* name = "number";
    static bool fits(Kind k) { return k == Kind::Int64 || k == Kind::Number; }
    static std::expected<values::Number, std::string> from(const Value& v) { return v.asNumber(); }
    static std::expected<Value, std::string> to(const values::Number& n, const Attribute& a) {
        // A Number attribute takes any number, but an Int64 one must hold only what Rep<int64_t>
        // can read back, so the same checks run here: 1.5 is stored in the former and refused for
        // the latter.
        if (a.kind == Kind::Int64) {
            if (auto checked = Rep<int64_t>::from(Value::NumberVal(n)); !checked) return std::unexpected(checked.error());
        }
        return Value::NumberVal(n);
    }
};

// One C++ type serves lists and sets, so a read does not tell them apart and a write takes the
// kind from the attribute.
template <>
struct Rep<std::vector<Value>> {
    static constexpr const char* name = "list or set";
    static bool fits(Kind k) { return k == Kind::List || k == Kind::Set; }
    static std::expected<std::vector<Value>, std::string> from(const Value& v) { return v.elements(); }
    static std::expected<Value, std::string> to(const std::vector<Value>& elems, const Attribute& a) {
        Type element = a.type().element();
        // Elements are checked one by one before the collection is built, and the first misfit
        // ends the write. An element of dynamic type is refused even where conforms accepts it,
        // null elements included, so callers must give nulls the element type.
        for (const auto& e : elems)
            if (!values::conforms(e, element) || e.type().kind() == Type::Kind::Dynamic)
                return std::unexpected("An element of type " + e.type().friendlyName() +
                                       " does not fit a collection of " + element.friendlyName() + ".");
        return a.kind == Kind::Set ? Value::Set(element, elems) : Value::List(element, elems);
    }
};

template <>
struct Rep<std::map<std::string, Value>> {
    static constexpr const char* name = "map";
    static bool fits(Kind k) { return k == Kind::Map; }
    static std::expected<std::map<std::string, Value>, std::string> from(const Value& v) { return v.entries(); }
    static std::expected<Value, std::string> to(const std::map<std::string, Value>& entries, const Attribute& a) {
        // The rule is the one for lists and sets, but the message names the key of the entry that
        // does not fit.
        Type element = a.type().element();
        for (const auto& [k, e] : entries)
            if (!values::conforms(e, element) || e.type().kind() == Type::Kind::Dynamic)
                return std::unexpected("The entry \"" + k + "\" of type " + e.type().friendlyName() +
                                       " does not fit a map of " + element.friendlyName() + ".");
        return Value::Map(element, entries);
    }
};

// For example, reading a Bool attribute as std::string gives "A bool attribute cannot be handled
// as string."
std::string kindMismatch(const char* rep, Kind k) {
    return std::string("A ") + kindName(k) + " attribute cannot be handled as " + rep + ".";
}

}  // namespace

// A null schema is replaced by an empty one, because the other methods dereference schema_ without
// a check.
Data::Data(std::shared_ptr<const Schema> schema, Value raw)
    : schema_(schema ? std::move(schema) : std::make_shared<const Schema>()), raw_(std::move(raw)) {}

// The null keeps the schema's object type, and a later setAttribute can turn it back into an
// object.
void Data::removeResource() { raw_ = Value::Null(schema_->type()); }

// Reports nothing: an attribute that the object lacks reads as a null of its schema type, and a
// name unknown to the schema as a null of dynamic type. Callers that need an error for a wrong
// name use get.
Value Data::attribute(const std::string& name) const {
    if (const Value* v = raw_.attr(name)) return *v;
    const Attribute* a = schema_->find(name);
    return Value::Null(a ? a->type() : Type::Dynamic());
}

void Data::setAttribute(const std::string& name, Value value, Diagnostics& diags) {
    auto path = AttributePath::root(name);
    const Attribute* a = schema_->find(name);
    if (!a) {
        diags.push_back(conversionError(path, "The schema has no attribute \"" + name + "\"."));
        return;
    }
    Type t = a->type();
    // A null of dynamic type is let through because it can be given the attribute's type below; an
    // unknown or known value of dynamic type is refused.
    if (!values::conforms(value, t) || (value.type().kind() == Type::Kind::Dynamic && !value.isNull())) {
        diags.push_back(conversionError(path, "A value of type " + value.type().friendlyName() +
                                                  " cannot be stored in an attribute of type " + t.friendlyName() +
                                                  "."));
        return;
    }
    // Null and unknown values are rebuilt with the attribute's own type, so an untyped null does
    // not end up inside the typed object.
    if (!value.isKnown()) value = value.isNull() ? Value::Null(t) : Value::Unknown(t);
    // This covers an unknown object as well as a null one: the first write replaces either with a
    // known object. It comes after the checks, so a refused value does not bring a removed
    // resource back.
    if (!raw_.isKnown()) raw_ = Value::Object(schema_->type(), {});
    raw_.setAttr(name, std::move(value));
}

// After an error the result is a default-constructed TypedValue, so callers must look at diags to
// tell a failure from a value.
template <class T>
TypedValue<T> Data::get(const std::string& name, Diagnostics& diags) const {
    auto path = AttributePath::root(name);
    const Attribute* a = schema_->find(name);
    if (!a) {
        diags.push_back(conversionError(path, "The schema has no attribute \"" + name + "\"."));
        return {};
    }
    // The kind is checked before the value is read, so a wrong T is reported even while the
    // attribute is null or unknown.
    if (!Rep<T>::fits(a->kind)) {
        diags.push_back(conversionError(path, kindMismatch(Rep<T>::name, a->kind)));
        return {};
    }
    Value v = attribute(name);
    if (v.isNull()) return TypedValue<T>::null();
    if (v.isUnknown()) return TypedValue<T>::unknown();
    auto converted = Rep<T>::from(v);
    if (!converted) {
        diags.push_back(conversionError(path, converted.error()));
        return {};
    }
    return TypedValue<T>::known(std::move(*converted));
}

// Mirrors get, with the same lookup and kind check, so a null or unknown of an unsuitable T is
// refused too.
template <class T>
void Data::set(const std::string& name, const TypedValue<T>& value, Diagnostics& diags) {
    auto path = AttributePath::root(name);
    const Attribute* a = schema_->find(name);
    if (!a) {
        diags.push_back(conversionError(path, "The schema has no attribute \"" + name + "\"."));
        return;
    }
    if (!Rep<T>::fits(a->kind)) {
        diags.push_back(conversionError(path, kindMismatch(Rep<T>::name, a->kind)));
        return;
    }
    if (value.isNull()) return setAttribute(name, Value::Null(a->type()), diags);
    if (value.isUnknown()) return setAttribute(name, Value::Unknown(a->type()), diags);
    // The attribute is passed along because some conversions depend on it: its kind picks list or
    // set, and its type gives the element type.
    auto converted = Rep<T>::to(value.value(), *a);
    if (!converted) {
        diags.push_back(conversionError(path, converted.error()));
        return;
    }
    setAttribute(name, std::move(*converted), diags);
}

// The templates are defined here and not in the header, so each T that other sources use must be
// instantiated below. A new T needs both a Rep specialization and a line here; without the line
// its callers fail to link.
#define GITCAIRN_DATA_ACCESSORS(T)                                                 \
    template TypedValue<T> Data::get<T>(const std::string&, Diagnostics&) const;  \
    template void Data::set<T>(const std::string&, const TypedValue<T>&, Diagnostics&);
GITCAIRN_DATA_ACCESSORS(std::string)
GITCAIRN_DATA_ACCESSORS(bool)
GITCAIRN_DATA_ACCESSORS(int64_t)
GITCAIRN_DATA_ACCESSORS(values::Number)
GITCAIRN_DATA_ACCESSORS(std::vector<Value>)
using StringValueMap = std::map<std::string, Value>;
// The alias is needed because the preprocessor would split std::map<std::string, Value> at its
// comma into two macro arguments.
GITCAIRN_DATA_ACCESSORS(StringValueMap)
#undef GITCAIRN_DATA_ACCESSORS

}  // namespace terraform::framework
