/*
 * Implements a tree of types, a decimal number that keeps its digits, and a value built on both. A
 * type is a handle on a shared constant node, so two handles on the same node are equal without a
 * walk. Numbers are held as text in one canonical spelling, and the integer test, equality and
 * ordering lean on that spelling. The Value factories set the type, the state and the payload
 * field of that kind together, and comparison and printing look at the state before the payload.
 * Sets are sorted and stripped of duplicates while being built, which lets equality later go
 * element by element.
 */
#include "terraform/values/value.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace terraform::values {

// ---------------------------------------------------------------- Type

struct Type::Impl {
    // Only some fields matter for a given kind: primitives and Dynamic leave both containers
    // empty, an object fills attributes, and lists, sets, maps and tuples fill elems. Equality
    // compares both containers, so the one that is not used must stay empty.
    Kind kind = Kind::Dynamic;
    std::vector<Type> elems;                  // element (list/set/map: one), tuple elements
    std::map<std::string, Type> attributes;   // object
};

namespace {
// Makes a node with nothing but a kind. Each factory below calls it once and keeps the result in a
// static, so every later call returns a handle on the same node.
std::shared_ptr<const Type::Impl> primitiveImpl(Type::Kind k) {
    auto impl = std::make_shared<Type::Impl>();
    impl->kind = k;
    return impl;
}
}  // namespace

// The node must not be null, since kind() and the accessors dereference it unchecked. It is const
// from here on, because any number of Type handles may share it.
Type::Type(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
Type::Type() : Type(Dynamic()) {}

Type Type::String() {
    static const Type t(primitiveImpl(Kind::String));
    return t;
}
Type Type::Number() {
    static const Type t(primitiveImpl(Kind::Number));
    return t;
}
Type Type::Bool() {
    static const Type t(primitiveImpl(Kind::Bool));
    return t;
}
Type Type::Dynamic() {
    static const Type t(primitiveImpl(Kind::Dynamic));
    return t;
}

namespace {
// A free function can name Type::Impl here because the node is complete in this file; callers
// elsewhere go through Type::kind().
Type::Kind kindOf(const std::shared_ptr<const Type::Impl>& i) { return i->kind; }
}  // namespace

Type Type::List(Type element) {
    auto impl = std::make_shared<Impl>();
    impl->kind = Kind::List;
    // A collection holds exactly one entry in elems, the type shared by all its elements;
    // element() reads it back from the front.
    impl->elems.push_back(std::move(element));
    return Type(std::move(impl));
}
Type Type::Set(Type element) {
    auto impl = std::make_shared<Impl>();
    impl->kind = Kind::Set;
    impl->elems.push_back(std::move(element));
    return Type(std::move(impl));
}
Type Type::Map(Type element) {
    auto impl = std::make_shared<Impl>();
    impl->kind = Kind::Map;
    impl->elems.push_back(std::move(element));
    return Type(std::move(impl));
}
Type Type::Object(std::map<std::string, Type> attributes) {
    auto impl = std::make_shared<Impl>();
    impl->kind = Kind::Object;
    impl->attributes = std::move(attributes);
    return Type(std::move(impl));
}
Type Type::Tuple(std::vector<Type> elements) {
    auto impl = std::make_shared<Impl>();
    impl->kind = Kind::Tuple;
    impl->elems = std::move(elements);
    return Type(std::move(impl));
}

Type::Kind Type::kind() const { return kindOf(impl_); }
bool Type::isPrimitive() const {
    auto k = kind();
    return k == Kind::String || k == Kind::Number || k == Kind::Bool;
}
bool Type::isCollection() const {
    auto k = kind();
    return k == Kind::List || k == Kind::Set || k == Kind::Map;
}
// Returns a reference, so the fallback has to be a static that outlives the call. A tuple also
// keeps types in elems but is not a collection, so it gets Dynamic here and must be read through
// elements().
const Type& Type::element() const {
    static const Type dyn = Dynamic();
    if (!isCollection() || impl_->elems.empty()) return dyn;
    return impl_->elems.front();
}
const std::map<std::string, Type>& Type::attributes() const { return impl_->attributes; }
const std::vector<Type>& Type::elements() const { return impl_->elems; }

// The pointer test is a shortcut for types sharing a node, such as two Type::String() handles.
// Types built separately are compared by structure, recursing through elems and attributes, so two
// List(String()) calls still give equal types. Tuple elements are compared in order.
bool Type::operator==(const Type& o) const {
    if (impl_ == o.impl_) return true;
    if (kind() != o.kind()) return false;
    return impl_->elems == o.impl_->elems && impl_->attributes == o.impl_->attributes;
}

// Writes the form that fromJson reads: a bare string for a primitive or dynamic type, an array led
// by the kind for the rest. A list of numbers becomes ["list","number"], and an object with one
// bool attribute a becomes ["object",{"a":"bool"}]. Attributes come out in the map's key order, so
// equal types give equal text.
std::string Type::toJson() const {
    switch (kind()) {
        case Kind::String: return "\"string\"";
        case Kind::Number: return "\"number\"";
        case Kind::Bool: return "\"bool\"";
        case Kind::Dynamic: return "\"dynamic\"";
        case Kind::List: return "[\"list\"," + element().toJson() + "]";
        case Kind::Set: return "[\"set\"," + element().toJson() + "]";
        case Kind::Map: return "[\"map\"," + element().toJson() + "]";
        case Kind::Object: {
            std::string out = "[\"object\",{";
            bool first = true;
            for (const auto& [name, t] : attributes()) {
                if (!first) out += ',';
                first = false;
                // The replace handler matters: with the default one, dump throws on a name that is
                // not valid UTF-8.
                out += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                out += ':';
                out += t.toJson();
            }
            return out + "}]";
        }
        case Kind::Tuple: {
            std::string out = "[\"tuple\",[";
            for (size_t i = 0; i < elements().size(); ++i) {
                if (i) out += ',';
                out += elements()[i].toJson();
            }
            return out + "]]";
        }
    }
    return "\"dynamic\"";
}

namespace {
// Type JSON arrives from outside (dynamic values); deeper nesting than any
// real type is refused before it can exhaust the stack.
constexpr int kMaxTypeDepth = 128;

// Recurses once per level of nesting, and the first error found is passed up unchanged. The
// outermost type has depth 0, so a type at depth 128 is still read and one at depth 129 is
// refused.
std::expected<Type, std::string> typeFromJson(const nlohmann::json& j, int depth = 0) {
    if (depth > kMaxTypeDepth) return std::unexpected(std::string("type JSON nested too deeply"));
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        if (s == "string") return Type::String();
        if (s == "number") return Type::Number();
        if (s == "bool") return Type::Bool();
        if (s == "dynamic") return Type::Dynamic();
        return std::unexpected("invalid primitive type name \"" + s + "\"");
    }
    // This check guards the accesses below: j[0] is read as a string and j[1] must exist for every
    // complex kind.
    if (!j.is_array() || j.size() < 2 || !j[0].is_string())
        return std::unexpected(std::string("invalid type description"));
    const auto& kind = j[0].get_ref<const std::string&>();
    if (kind == "list" || kind == "set" || kind == "map") {
        if (j.size() != 2) return std::unexpected("invalid " + kind + " type description");
        auto elem = typeFromJson(j[1], depth + 1);
        if (!elem) return elem;
        if (kind == "list") return Type::List(*elem);
        if (kind == "set") return Type::Set(*elem);
        return Type::Map(*elem);
    }
    if (kind == "object") {
        // Up to three entries are let through for an object, where the other kinds insist on two.
        // The third one is not read, so whatever it says is lost from the resulting type.
        if (j.size() > 3 || !j[1].is_object()) return std::unexpected(std::string("invalid object type description"));
        std::map<std::string, Type> attrs;
        for (auto it = j[1].begin(); it != j[1].end(); ++it) {
            auto t = typeFromJson(it.value(), depth + 1);
            if (!t) return t;
            attrs.emplace(it.key(), *t);
        }
        return Type::Object(std::move(attrs));
    }
    if (kind == "tuple") {
        if (j.size() != 2 || !j[1].is_array()) return std::unexpected(std::string("invalid tuple type description"));
        std::vector<Type> elems;
        for (const auto& e : j[1]) {
            auto t = typeFromJson(e, depth + 1);
            if (!t) return t;
            elems.push_back(*t);
        }
        return Type::Tuple(std::move(elems));
    }
    return std::unexpected("invalid complex type kind \"" + kind + "\"");
}
}  // namespace

std::expected<Type, std::string> Type::fromJson(std::string_view json) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // and is reported as an error instead of being thrown.
    nlohmann::json j = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (j.is_discarded()) return std::unexpected(std::string("invalid type JSON"));
    return typeFromJson(j);
}

// Meant for messages, not for parsing. Collections spell out their element, as in "list of set of
// string", but objects and tuples give only their kind, so different types can share a name.
std::string Type::friendlyName() const {
    switch (kind()) {
        case Kind::String: return "string";
        case Kind::Number: return "number";
        case Kind::Bool: return "bool";
        case Kind::Dynamic: return "dynamic";
        case Kind::List: return "list of " + element().friendlyName();
        case Kind::Set: return "set of " + element().friendlyName();
        case Kind::Map: return "map of " + element().friendlyName();
        case Kind::Object: return "object";
        case Kind::Tuple: return "tuple";
    }
    return "dynamic";
}

// ---------------------------------------------------------------- Number

namespace {
// Bounds the exponent both as written and after the fraction digits are counted in. Canonical text
// has no exponent, so 1e100000 is stored as a 1 followed by 100000 zeros; without a limit, a few
// characters of input could ask for an enormous string.
constexpr long kMaxExponent = 100000;

// Gives every number one spelling: no leading or trailing zeros to spare, no exponent, no plus
// sign. 12.50 arrives as digits 1250 with exponent -2, is cut to 125 with exponent -1, and comes
// out as 12.5.
std::string canonicalFromParts(bool negative, std::string digits, long exponent) {
    // value = digits × 10^exponent
    size_t lead = digits.find_first_not_of('0');
    // Nothing but zeros, whatever the sign or exponent, becomes plain "0". There is therefore no
    // "-0", and a leading minus on a finite number means it is below zero.
    if (lead == std::string::npos) return "0";
    digits.erase(0, lead);
    // Dropping a trailing zero divides the digits by ten, so the exponent goes up by one to keep
    // the value. At least one digit is not zero here, so the loop stops before the string is
    // empty.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    std::string out = negative ? "-" : "";
    if (exponent >= 0) {
        out += digits;
        out.append(static_cast<size_t>(exponent), '0');
    } else {
        long fracLen = -exponent;
        long len = static_cast<long>(digits.size());
        // The last fracLen digits are the fraction. If there are more digits than that, the point
        // falls inside them; otherwise zeros fill the gap, so digits 5 with exponent -2 get one
        // zero and give 0.05.
        if (len > fracLen) {
            out += digits.substr(0, static_cast<size_t>(len - fracLen));
            out += '.';
            out += digits.substr(static_cast<size_t>(len - fracLen));
        } else {
            out += "0.";
            out.append(static_cast<size_t>(fracLen - len), '0');
            out += digits;
        }
    }
    return out;
}
}  // namespace

Number::Number() : text_("0") {}

std::expected<Number, std::string> Number::parse(std::string_view text) {
    std::string_view s = text;
    auto fail = [&] { return std::unexpected("invalid number \"" + std::string(text) + "\""); };
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Infinities skip the canonical form and are stored as "inf" or "-inf", the two spellings that
    // the other methods test for. The sign has been removed already, so "+Inf" matches too.
    if (s == "inf" || s == "Inf" || s == "infinity" || s == "Infinity") return Number(negative ? "-inf" : "inf");
    std::string digits;
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') digits += s[i++];
    size_t intDigits = digits.size();
    long exponent = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') digits += s[i++];
        // Each fraction digit moved the point one place, so the exponent starts at minus their
        // count.
        exponent = -static_cast<long>(i - start);
        if (i == start && intDigits == 0) return fail();
    }
    if (digits.empty()) return fail();
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool expNeg = false;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) expNeg = s[i++] == '-';
        size_t start = i;
        long e = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            e = e * 10 + (s[i++] - '0');
            // Checked inside the loop so that a long run of exponent digits cannot overflow e.
            if (e > kMaxExponent) return std::unexpected("number out of range \"" + std::string(text) + "\"");
        }
        if (i == start) return fail();
        exponent += expNeg ? -e : e;
    }
    // Anything left over, such as a space or a second point, makes the whole text invalid.
    if (i != s.size()) return fail();
    // The sum is checked again because the fraction shifts it: 1.5e-100000 passes the loop but
    // ends at -100001 and is refused.
    if (exponent > kMaxExponent || exponent < -kMaxExponent)
        return std::unexpected("number out of range \"" + std::string(text) + "\"");
    return Number(canonicalFromParts(negative, std::move(digits), exponent));
}

// The output of to_string is already canonical: no plus sign, no leading zeros, and zero is never
// negative.
Number Number::fromInt(int64_t v) { return Number(std::to_string(v)); }
Number Number::fromUint(uint64_t v) { return Number(std::to_string(v)); }

// Turns a double into the exact decimal it stands for, not the shortest text that reads back to
// it. NaN has no Number and gives nullopt.
std::optional<Number> Number::fromDouble(double v) {
    if (std::isnan(v)) return std::nullopt;
    if (std::isinf(v)) return Number(v < 0 ? "-inf" : "inf");
    // The shortcut for whole numbers stops below 2^53, about 9.007e15, where the cast to int64_t
    // is exact. NaN and infinity must be dealt with first, since casting them is undefined.
    // Negative zero goes through here and becomes "0".
    if (v == std::trunc(v) && std::fabs(v) < 9.0e15) return fromInt(static_cast<int64_t>(v));
    // glibc prints the exact binary value; 1100 fractional digits cover the
    // smallest subnormal.
    std::vector<char> buf(1500);
    int n = std::snprintf(buf.data(), buf.size(), "%.1100f", v);
    // The longest result is a sign, 309 integer digits, the point and 1100 decimals, 1411
    // characters, which fits the buffer. Output that was cut short would be a different number, so
    // it is refused.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    auto parsed = parse(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (!parsed) return std::nullopt;
    return *parsed;
}

// Looking for a point is enough because canonical text has one only when the fraction is not zero:
// 1.0 is stored as "1" and counts as an integer.
bool Number::isInteger() const { return !isInfinite() && text_.find('.') == std::string::npos; }
bool Number::isInfinite() const { return text_ == "inf" || text_ == "-inf"; }

std::optional<int64_t> Number::toInt64() const {
    if (!isInteger()) return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
    // Integers have no size limit near 64 bits, so from_chars may report overflow. That gives
    // nullopt instead of a clamped value, and toUint64 does the same.
    if (ec != std::errc() || p != text_.data() + text_.size()) return std::nullopt;
    return v;
}

std::optional<uint64_t> Number::toUint64() const {
    // text_ is never empty, as zero is "0", so reading the first character is fine. Any minus
    // means a value below zero.
    if (!isInteger() || text_[0] == '-') return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
    if (ec != std::errc() || p != text_.data() + text_.size()) return std::nullopt;
    return v;
}

double Number::toDouble() const {
    if (text_ == "inf") return HUGE_VAL;
    if (text_ == "-inf") return -HUGE_VAL;
    double d = 0;
    auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), d);
    // from_chars leaves d untouched when the result is out of range, so the text has to tell which
    // end was missed. Canonical text below one starts with "0." after the sign; anything else must
    // have been too large.
    if (ec == std::errc::result_out_of_range) {
        // Too small for a double rounds to zero, too large to infinity.
        bool negative = text_[0] == '-';
        bool belowOne = text_.compare(negative ? 1 : 0, 2, "0.") == 0;
        if (belowOne) return negative ? -0.0 : 0.0;
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    (void)p;
    return d;
}

std::optional<double> Number::exactDouble() const {
    if (isInfinite()) return toDouble();
    double d = toDouble();
    if (std::isinf(d)) return std::nullopt;
    auto back = fromDouble(d);
    if (back && back->text_ == text_) return d;
    return std::nullopt;
}

// Orders by text alone, without converting to double, so numbers that differ only in a far digit
// still compare correctly. It depends on both sides being canonical.
int Number::compare(const Number& o) const {
    if (text_ == o.text_) return 0;
    auto rank = [](const Number& n) { return n.text_ == "-inf" ? -1 : n.text_ == "inf" ? 1 : 0; };
    int ra = rank(*this), rb = rank(o);
    // Two infinities of the same sign had equal text and returned above, so past this line both
    // numbers are finite.
    if (ra != rb || ra != 0) return ra < rb ? -1 : ra > rb ? 1 : 0;
    bool na = text_[0] == '-', nb = o.text_[0] == '-';
    if (na != nb) return na ? -1 : 1;
    auto split = [](std::string_view t) {
        if (!t.empty() && t[0] == '-') t.remove_prefix(1);
        auto dot = t.find('.');
        if (dot == std::string_view::npos) return std::pair{t, std::string_view{}};
        return std::pair{t.substr(0, dot), t.substr(dot + 1)};
    };
    auto [ia, fa] = split(text_);
    auto [ib, fb] = split(o.text_);
    int mag = 0;
    // With no leading zeros, the longer integer part is the larger: 9 against 10 is decided by
    // length. At equal length, plain text order is numeric order. Fractions also compare as text,
    // since 05 sorts before 5 just as 0.05 is below 0.5.
    if (ia.size() != ib.size()) mag = ia.size() < ib.size() ? -1 : 1;
    else if (int c = ia.compare(ib); c != 0) mag = c < 0 ? -1 : 1;
    else if (int c = fa.compare(fb); c != 0) mag = c < 0 ? -1 : 1;
    // mag ignores the sign, so it is turned round for two negatives: -2 against -10 has mag -1 and
    // returns 1.
    return na ? -mag : mag;
}

// ---------------------------------------------------------------- Value

Value::Value() : type_(Type::Dynamic()) {}

Value Value::Null(Type type) {
    Value v;
    v.type_ = std::move(type);
    v.state_ = State::Null;
    return v;
}
Value Value::Unknown(Type type) {
    Value v;
    v.type_ = std::move(type);
    v.state_ = State::Unknown;
    return v;
}
Value Value::String(std::string s) {
    Value v;
    v.type_ = Type::String();
    v.state_ = State::Known;
    v.s_ = std::move(s);
    return v;
}
Value Value::NumberVal(Number n) {
    Value v;
    v.type_ = Type::Number();
    v.state_ = State::Known;
    // The number is const behind a shared pointer, so copies of a value can share it.
    v.n_ = std::make_shared<const Number>(std::move(n));
    return v;
}
Value Value::Int(int64_t i) { return NumberVal(Number::fromInt(i)); }
Value Value::Bool(bool b) {
    Value v;
    v.type_ = Type::Bool();
    v.state_ = State::Known;
    v.b_ = b;
    return v;
}
// The elements are stored as given and are not checked against the element type; conforms() is the
// function that checks them.
Value Value::List(Type element, std::vector<Value> elements) {
    Value v;
    v.type_ = Type::List(std::move(element));
    v.state_ = State::Known;
    v.elems_ = std::move(elements);
    return v;
}
// Sorting puts duplicates side by side, so each element needs comparing only with the last one
// kept: "b", "a", "b" is sorted to "a", "b", "b" and stored as "a", "b". Callers must not expect
// their input order back.
Value Value::Set(Type element, std::vector<Value> elements) {
    Value v;
    v.type_ = Type::Set(std::move(element));
    v.state_ = State::Known;
    std::stable_sort(elements.begin(), elements.end(),
                     [](const Value& a, const Value& b) { return compare(a, b) < 0; });
    for (auto& e : elements) {
        // Elements holding an unknown anywhere never merge: two unknowns may
        // turn out different once known.
        if (!v.elems_.empty() && e.isWhollyKnown() && v.elems_.back() == e)
            continue;
        v.elems_.push_back(std::move(e));
    }
    return v;
}
Value Value::Map(Type element, std::map<std::string, Value> entries) {
    Value v;
    v.type_ = Type::Map(std::move(element));
    v.state_ = State::Known;
    v.entries_ = std::move(entries);
    return v;
}
Value Value::Object(std::map<std::string, Value> attributes) {
    std::map<std::string, Type> types;
    // The type is derived from the attributes, so it has to be collected before they are moved
    // into the value below.
    for (const auto& [k, a] : attributes) types.emplace(k, a.type());
    Value v;
    v.type_ = Type::Object(std::move(types));
    v.state_ = State::Known;
    v.entries_ = std::move(attributes);
    return v;
}
// Makes the entries match the names in the type exactly: a missing attribute becomes a null of its
// type and an extra one is dropped. With a type of {a, b} and input {b, c}, the result holds a
// null a and the given b. The attribute values are not checked against their types.
Value Value::Object(const Type& type, std::map<std::string, Value> attributes) {
    Value v;
    v.type_ = type;
    v.state_ = State::Known;
    // Most callers pass exactly the type's attributes: the map is kept as it is.
    const auto& attrs = type.attributes();
    // Both maps are sorted by key, so equal sizes and a pairwise match of names prove that the
    // names are the same. The size test must come first, because std::equal is given no end for
    // the second range.
    if (attributes.size() == attrs.size() &&
        std::equal(attrs.begin(), attrs.end(), attributes.begin(),
                   [](const auto& a, const auto& b) { return a.first == b.first; })) {
        v.entries_ = std::move(attributes);
        return v;
    }
    for (const auto& [name, t] : attrs) {
        auto it = attributes.find(name);
        v.entries_.emplace(name, it != attributes.end() ? std::move(it->second) : Null(t));
    }
    return v;
}
Value Value::Tuple(std::vector<Value> elements) {
    std::vector<Type> types;
    for (const auto& e : elements) types.push_back(e.type());
    Value v;
    v.type_ = Type::Tuple(std::move(types));
    v.state_ = State::Known;
    v.elems_ = std::move(elements);
    return v;
}

// A null counts as known, since its value is settled. An unknown at any depth makes the whole
// value not wholly known. Both containers are walked because a value uses at most one of them and
// the other is empty.
bool Value::isWhollyKnown() const {
    if (isUnknown()) return false;
    if (isNull()) return true;
    for (const auto& e : elems_)
        if (!e.isWhollyKnown()) return false;
    for (const auto& [k, e] : entries_)
        if (!e.isWhollyKnown()) return false;
    return true;
}

const std::string& Value::asString() const { return s_; }
const Number& Value::asNumber() const {
    // Gives a reference to return when the value holds no number, such as a null one. Zero is
    // therefore no proof of a number; check the state and kind first.
    static const Number zero;
    return n_ ? *n_ : zero;
}
bool Value::asBool() const { return b_; }
const std::vector<Value>& Value::elements() const { return elems_; }
const std::map<std::string, Value>& Value::entries() const { return entries_; }

// Null is returned for a null or unknown object, for other kinds including maps, and for a name
// that is absent. The pointer leads into this value's own entries, so it must not outlive the
// value.
const Value* Value::attr(std::string_view name) const {
    if (!isKnown() || type_.kind() != Type::Kind::Object) return nullptr;
    auto it = entries_.find(std::string(name));
    return it == entries_.end() ? nullptr : &it->second;
}

// Replaces an entry that exists and ignores other names, so an object never gains an attribute its
// type lacks. The type is not recomputed, so the caller has to pass a value that fits the
// attribute.
void Value::setAttr(const std::string& name, Value v) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return;
    it->second = std::move(v);
}

// This is equality of representation: two unknowns of the same type are equal here, though their
// final values may differ. State and type are compared first, so a null string and a null number
// are unequal.
bool Value::operator==(const Value& o) const {
    if (state_ != o.state_) return false;
    if (!(type_ == o.type_)) return false;
    if (state_ != State::Known) return true;
    switch (type_.kind()) {
        case Type::Kind::String: return s_ == o.s_;
        case Type::Kind::Number: return asNumber() == o.asNumber();
        case Type::Kind::Bool: return b_ == o.b_;
        case Type::Kind::List:
        case Type::Kind::Set:
        case Type::Kind::Tuple: return elems_ == o.elems_;
        case Type::Kind::Map:
        case Type::Kind::Object: return entries_ == o.entries_;
        case Type::Kind::Dynamic: return true;
    }
    return false;
}

// Defines the order in which sets are stored: known before null before unknown, then by kind, then
// by content. Kinds are ordered by their position in the enum, so rearranging the enum changes the
// stored order of mixed elements. Zero is weaker than operator==, as nulls of one kind compare as
// 0 even when their full types differ.
int Value::compare(const Value& a, const Value& b) {
    auto rank = [](State s) { return s == State::Known ? 0 : s == State::Null ? 1 : 2; };
    if (a.state_ != b.state_) return rank(a.state_) < rank(b.state_) ? -1 : 1;
    if (a.type_.kind() != b.type_.kind()) return a.type_.kind() < b.type_.kind() ? -1 : 1;
    if (a.state_ != State::Known) return 0;
    switch (a.type_.kind()) {
        case Type::Kind::String: {
            int c = a.s_.compare(b.s_);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        case Type::Kind::Number: return a.asNumber().compare(b.asNumber());
        case Type::Kind::Bool: return a.b_ == b.b_ ? 0 : a.b_ ? 1 : -1;
        case Type::Kind::List:
        case Type::Kind::Set:
        case Type::Kind::Tuple: {
            // The first element that differs decides. If one list is the start of the other, the
            // shorter comes first, so [1] sorts before [1, 2].
            size_t n = std::min(a.elems_.size(), b.elems_.size());
            for (size_t i = 0; i < n; ++i)
                if (int c = compare(a.elems_[i], b.elems_[i]); c != 0) return c;
            return a.elems_.size() == b.elems_.size() ? 0 : a.elems_.size() < b.elems_.size() ? -1 : 1;
        }
        case Type::Kind::Map:
        case Type::Kind::Object: {
            // Both maps iterate in key order, so this walks them in step. At the first difference
            // the key decides before the value, and a map that runs out first is the smaller.
            auto ia = a.entries_.begin(), ib = b.entries_.begin();
            for (; ia != a.entries_.end() && ib != b.entries_.end(); ++ia, ++ib) {
                if (int c = ia->first.compare(ib->first); c != 0) return c < 0 ? -1 : 1;
                if (int c = compare(ia->second, ib->second); c != 0) return c;
            }
            if (ia == a.entries_.end() && ib == b.entries_.end()) return 0;
            return ia == a.entries_.end() ? -1 : 1;
        }
        case Type::Kind::Dynamic: return 0;
    }
    return 0;
}

namespace {
// Quotes by JSON rules, with invalid UTF-8 replaced so that printing a value does not throw.
std::string goQuote(const std::string& s) { return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string typeGoString(const Type& t) {
    switch (t.kind()) {
        case Type::Kind::String: return "cty.String";
        case Type::Kind::Number: return "cty.Number";
        case Type::Kind::Bool: return "cty.Bool";
        case Type::Kind::Dynamic: return "cty.DynamicPseudoType";
        case Type::Kind::List: return "cty.List(" + typeGoString(t.element()) + ")";
        case Type::Kind::Set: return "cty.Set(" + typeGoString(t.element()) + ")";
        case Type::Kind::Map: return "cty.Map(" + typeGoString(t.element()) + ")";
        case Type::Kind::Object: {
            if (t.attributes().empty()) return "cty.EmptyObject";
            std::string out = "cty.Object(map[string]cty.Type{";
            bool first = true;
            for (const auto& [k, a] : t.attributes()) {
                if (!first) out += ", ";
                first = false;
                out += goQuote(k) + ":" + typeGoString(a);
            }
            return out + "})";
        }
        case Type::Kind::Tuple: {
            std::string out = "cty.Tuple([]cty.Type{";
            for (size_t i = 0; i < t.elements().size(); ++i) {
                if (i) out += ", ";
                out += typeGoString(t.elements()[i]);
            }
            return out + "})";
        }
    }
    return "cty.DynamicPseudoType";
}
}  // namespace

// Prints a value in the style of Go constructor calls for cty values. Nulls and unknowns have no
// content to show, so they carry their type instead.
std::string Value::debugString() const {
    if (isNull()) return "cty.NullVal(" + typeGoString(type_) + ")";
    if (isUnknown()) return "cty.UnknownVal(" + typeGoString(type_) + ")";
    switch (type_.kind()) {
        case Type::Kind::String: return "cty.StringVal(" + goQuote(s_) + ")";
        case Type::Kind::Number:
            // An infinity is not an integer by isInteger(), so it is printed with the float form.
            return (asNumber().isInteger() ? "cty.NumberIntVal(" : "cty.NumberFloatVal(") + asNumber().text() + ")";
        case Type::Kind::Bool: return b_ ? "cty.True" : "cty.False";
        case Type::Kind::List:
        case Type::Kind::Set:
        case Type::Kind::Tuple: {
            const char* name = type_.kind() == Type::Kind::List ? "List" : type_.kind() == Type::Kind::Set ? "Set" : "Tuple";
            // An empty list or set has no elements to reveal its type, so the element type is
            // printed. An empty tuple has no such type and goes on to print an empty element list.
            if (elems_.empty() && type_.kind() != Type::Kind::Tuple)
                return std::string("cty.") + name + "ValEmpty(" + typeGoString(type_.element()) + ")";
            std::string out = std::string("cty.") + name + "Val([]cty.Value{";
            for (size_t i = 0; i < elems_.size(); ++i) {
                if (i) out += ", ";
                out += elems_[i].debugString();
            }
            return out + "})";
        }
        case Type::Kind::Map:
        case Type::Kind::Object: {
            bool isMap = type_.kind() == Type::Kind::Map;
            if (entries_.empty())
                return isMap ? "cty.MapValEmpty(" + typeGoString(type_.element()) + ")" : "cty.EmptyObjectVal";
            std::string out = isMap ? "cty.MapVal(map[string]cty.Value{" : "cty.ObjectVal(map[string]cty.Value{";
            bool first = true;
            for (const auto& [k, e] : entries_) {
                if (!first) out += ", ";
                first = false;
                out += goQuote(k) + ":" + e.debugString();
            }
            return out + "})";
        }
        case Type::Kind::Dynamic: return "cty.DynamicVal";
    }
    return "cty.DynamicVal";
}

// Checks a value against a type that may hold Dynamic at any level, which equality of types would
// not allow for. Known collections are judged by their elements, not by the element type they were
// built with.
bool conforms(const Value& v, const Type& t) {
    if (t.kind() == Type::Kind::Dynamic) return true;
    // With no content to walk, a null or unknown value has only its type to go by. It must equal t
    // or be Dynamic, the type of a null or unknown whose type is not settled.
    if (!v.isKnown()) return v.type() == t || v.type().kind() == Type::Kind::Dynamic;
    if (v.type().kind() != t.kind()) return false;
    switch (t.kind()) {
        case Type::Kind::String:
        case Type::Kind::Number:
        case Type::Kind::Bool: return true;
        case Type::Kind::List:
        case Type::Kind::Set:
            for (const auto& e : v.elements())
                if (!conforms(e, t.element())) return false;
            return true;
        case Type::Kind::Map:
            for (const auto& [k, e] : v.entries())
                if (!conforms(e, t.element())) return false;
            return true;
        case Type::Kind::Object: {
            // Equal counts together with every name of the type being found below rule out extra
            // attributes as well as missing ones.
            if (v.entries().size() != t.attributes().size()) return false;
            for (const auto& [name, at] : t.attributes()) {
                auto it = v.entries().find(name);
                if (it == v.entries().end() || !conforms(it->second, at)) return false;
            }
            return true;
        }
        case Type::Kind::Tuple: {
            // The sizes must match before the loop, which indexes both vectors by the type's
            // length.
            if (v.elements().size() != t.elements().size()) return false;
            for (size_t i = 0; i < t.elements().size(); ++i)
                if (!conforms(v.elements()[i], t.elements()[i])) return false;
            return true;
        }
        case Type::Kind::Dynamic: return true;
    }
    return false;
}

}  // namespace terraform::values
