/*
 * Layers what a callback writes over the planned values or the prior state, answers typed reads
 * from those layers, and builds the object that results from an apply or a read. Writes pass
 * through convertTo, so sets_ holds values already in the attribute's type, and a write that does
 * not convert is recorded by misused and changes nothing else. Reads start in raw, which picks the
 * layer, and most continue through get, which swaps null and unknown for zero values. The id is
 * kept in id_, apart from sets_, and an empty id turns both results into null. legacyEqual and
 * isZeroish supply the loose comparison behind hasChange and applyResult.
 */
#include "terraform/sdk/resource_data.h"

#include <cmath>

namespace terraform::sdk {

using values::Number;
using values::Type;

namespace {

// Declared ahead because convertObject and convertTo call each other to descend into nested types.
std::expected<Value, std::string> convertTo(const Value& v, const Type& t);

// Walks the target's attributes rather than the value's, so the result has exactly the attributes
// of `t`, and those missing from `v` become typed nulls. A map is accepted as well as an object.
// `v` must be neither null nor unknown; convertTo returns for both before it calls this.
std::expected<Value, std::string> convertObject(const Value& v, const Type& t) {
    if (v.type().kind() != Type::Kind::Object && v.type().kind() != Type::Kind::Map)
        return std::unexpected("an object is required, got " + v.type().friendlyName());
    std::map<std::string, Value> attrs;
    for (const auto& [name, at] : t.attributes()) {
        auto it = v.entries().find(name);
        if (it == v.entries().end()) {
            attrs.emplace(name, Value::Null(at));
            continue;
        }
        auto c = convertTo(it->second, at);
        // Each level adds its own name in front, so a nested failure reads as a path from the
        // outer attribute to the inner one.
        if (!c) return std::unexpected("attribute \"" + name + "\": " + c.error());
        attrs.emplace(name, std::move(*c));
    }
    // The first loop cannot notice extra names. With attributes a and b in `t` and a and c in `v`,
    // it yields a and a null b, and only this pass rejects c instead of losing it silently.
    for (const auto& [name, e] : v.entries())
        if (!t.attributes().count(name)) return std::unexpected("unsupported attribute \"" + name + "\"");
    return Value::Object(t, std::move(attrs));
}

// Null and unknown are handled before the switch because the accessors used there need an actual
// value; both take on the target type whatever type they had. A case that finds no conversion
// breaks out to the error at the end, so a bool offered for a number fails, while the string "5"
// becomes the number 5.
std::expected<Value, std::string> convertTo(const Value& v, const Type& t) {
    if (v.isNull()) return Value::Null(t);
    if (v.isUnknown()) return Value::Unknown(t);
    auto from = v.type().kind();
    switch (t.kind()) {
        case Type::Kind::String:
            if (from == Type::Kind::String) return v;
            if (from == Type::Kind::Number) return Value::String(v.asNumber().text());
            if (from == Type::Kind::Bool) return Value::String(v.asBool() ? "true" : "false");
            break;
        case Type::Kind::Number:
            if (from == Type::Kind::Number) return v;
            if (from == Type::Kind::String) {
                auto n = Number::parse(v.asString());
                if (n) return Value::NumberVal(*n);
                return std::unexpected("a number is required");
            }
            break;
        case Type::Kind::Bool:
            if (from == Type::Kind::Bool) return v;
            // Only these two exact spellings convert; "True" or "1" falls through to the error at
            // the end.
            if (from == Type::Kind::String && (v.asString() == "true" || v.asString() == "false"))
                return Value::Bool(v.asString() == "true");
            break;
        case Type::Kind::List:
        case Type::Kind::Set: {
            if (from != Type::Kind::List && from != Type::Kind::Set && from != Type::Kind::Tuple) break;
            std::vector<Value> elems;
            // Elements convert one by one and the first failure abandons the whole collection. An
            // empty source gives an empty collection that still carries the target's element type.
            for (const auto& e : v.elements()) {
                auto c = convertTo(e, t.element());
                if (!c) return c;
                elems.push_back(std::move(*c));
            }
            return t.kind() == Type::Kind::List ? Value::List(t.element(), std::move(elems))
                                                : Value::Set(t.element(), std::move(elems));
        }
        case Type::Kind::Map: {
            if (from != Type::Kind::Map && from != Type::Kind::Object) break;
            std::map<std::string, Value> entries;
            for (const auto& [k, e] : v.entries()) {
                auto c = convertTo(e, t.element());
                if (!c) return c;
                entries.emplace(k, std::move(*c));
            }
            return Value::Map(t.element(), std::move(entries));
        }
        case Type::Kind::Object: return convertObject(v, t);
        // A known value is handed back as it is for these targets, so it keeps its own type rather
        // than taking `t`.
        case Type::Kind::Tuple:
        case Type::Kind::Dynamic: return v;
    }
    return std::unexpected(t.friendlyName() + " required, got " + v.type().friendlyName());
}

// Recreate `v` with every unknown turned null.
Value unknownsToNull(const Value& v) {
    if (v.isUnknown()) return Value::Null(v.type());
    // Unknown was dealt with above, so what stops here is null, which has no elements to walk.
    if (!v.isKnown()) return v;
    // A known collection can still hold unknowns, so it is rebuilt at every depth: ["a", unknown]
    // becomes ["a", null]. The collection's own type is kept.
    switch (v.type().kind()) {
        case Type::Kind::List:
        case Type::Kind::Set:
        case Type::Kind::Tuple: {
            std::vector<Value> elems;
            for (const auto& e : v.elements()) elems.push_back(unknownsToNull(e));
            if (v.type().kind() == Type::Kind::List) return Value::List(v.type().element(), std::move(elems));
            if (v.type().kind() == Type::Kind::Set) return Value::Set(v.type().element(), std::move(elems));
            return Value::Tuple(std::move(elems));
        }
        case Type::Kind::Map:
        case Type::Kind::Object: {
            std::map<std::string, Value> entries;
            for (const auto& [k, e] : v.entries()) entries.emplace(k, unknownsToNull(e));
            if (v.type().kind() == Type::Kind::Map) return Value::Map(v.type().element(), std::move(entries));
            return Value::Object(v.type(), std::move(entries));
        }
        default: return v;
    }
}

// Null and unknown do not count as empty. applyResult and readResult depend on this to tell an
// absent collection from one that is present with no elements.
bool isEmptyCollection(const Value& v) {
    if (!v.isKnown()) return false;
    switch (v.type().kind()) {
        case Type::Kind::List:
        case Type::Kind::Set:
        case Type::Kind::Tuple: return v.elements().empty();
        case Type::Kind::Map: return v.entries().empty();
        default: return false;
    }
}

}  // namespace

bool isZeroish(const Value& v) {
    if (v.isNull()) return true;
    // An unknown may still turn out to be anything, so it is not treated as zero.
    if (v.isUnknown()) return false;
    switch (v.type().kind()) {
        case Type::Kind::String: return v.asString().empty();
        case Type::Kind::Number: return v.asNumber().text() == "0";
        case Type::Kind::Bool: return !v.asBool();
        case Type::Kind::List:
        case Type::Kind::Set:
        case Type::Kind::Tuple:
        case Type::Kind::Map: return isEmptyCollection(v);
        case Type::Kind::Object:
            for (const auto& [k, e] : v.entries())
                if (!isZeroish(e)) return false;
            return false;  // a present object is never "unset"
        case Type::Kind::Dynamic: return false;
    }
    return false;
}

// The order of the first checks matters. Unknowns are settled first and equal only each other;
// then two zero values match even across types, so null equals "" and an empty list; after that a
// remaining null can only face a non-zero value and differs.
bool legacyEqual(const Value& a, const Value& b) {
    if (a.isUnknown() || b.isUnknown()) return a.isUnknown() && b.isUnknown();
    if (isZeroish(a) && isZeroish(b)) return true;
    if (a.isNull() || b.isNull()) return false;
    auto ka = a.type().kind();
    auto kb = b.type().kind();
    if (ka != kb) return false;
    switch (ka) {
        case Type::Kind::String: return a.asString() == b.asString();
        case Type::Kind::Number: {
            const auto& na = a.asNumber();
            const auto& nb = b.asNumber();
            if (na == nb) return true;
            // Distinct integers must not reach the comparison as doubles, which merges large ones:
            // 9007199254740993 and 9007199254740992 round to the same double.
            if (na.isInteger() && nb.isInteger()) return false;
            // With a fraction involved, digits beyond double precision are ignored, so 0.1 and
            // 0.1000000000000000055 count as equal.
            return na.toDouble() == nb.toDouble();
        }
        case Type::Kind::Bool: return a.asBool() == b.asBool();
        case Type::Kind::List:
        case Type::Kind::Tuple: {
            if (a.elements().size() != b.elements().size()) return false;
            for (size_t i = 0; i < a.elements().size(); ++i)
                if (!legacyEqual(a.elements()[i], b.elements()[i])) return false;
            return true;
        }
        // Position is ignored: with equal sizes, each element of `a` needs a loosely equal element
        // somewhere in `b`, so {1, 2} matches {2, 1}. The nested loops make the cost grow with the
        // square of the size.
        case Type::Kind::Set: {
            if (a.elements().size() != b.elements().size()) return false;
            for (const auto& ea : a.elements()) {
                bool found = false;
                for (const auto& eb : b.elements())
                    if (legacyEqual(ea, eb)) {
                        found = true;
                        break;
                    }
                if (!found) return false;
            }
            return true;
        }
        case Type::Kind::Map:
        // A missing key counts as a zero value, so {a: ""} equals {} while {a: "x"} does not.
        case Type::Kind::Object: {
            for (const auto& [k, ea] : a.entries()) {
                auto it = b.entries().find(k);
                if (it == b.entries().end()) {
                    if (!isZeroish(ea)) return false;
                } else if (!legacyEqual(ea, it->second)) {
                    return false;
                }
            }
            // The loop above visits only the keys of `a`; keys found in `b` alone are checked
            // here.
            for (const auto& [k, eb] : b.entries())
                if (!a.entries().count(k) && !isZeroish(eb)) return false;
            return true;
        }
        case Type::Kind::Dynamic: return true;
    }
    return false;
}

// schema_ is held by reference, so the schema map must outlive this object; the other arguments
// are moved into members.
ResourceData::ResourceData(const SchemaMap& schema, Value state, std::optional<Value> planned, bool isNew,
                           Value config, std::map<std::string, std::string> notes)
    : schema_(schema),
      state_(std::move(state)),
      planned_(std::move(planned)),
      config_(std::move(config)),
      isNew_(isNew),
      notes_(std::move(notes)) {}

std::optional<std::string> ResourceData::note(const std::string& key) const {
    auto it = notes_.find(key);
    if (it == notes_.end()) return std::nullopt;
    return it->second;
}

// A key that the configuration lacks gives a null of the attribute's type, and one that the schema
// lacks too gives a default Value.
Value ResourceData::getConfig(const std::string& key) const {
    if (config_.isKnown() && config_.type().kind() == Type::Kind::Object)
        if (const Value* v = config_.attr(key)) return *v;
    auto it = schema_.find(key);
    return it == schema_.end() ? Value() : Value::Null(it->second.valueType());
}

// Null, unknown and non-string values all read as "", so the caller cannot tell them from a
// configured empty string; getConfig keeps the difference.
std::string ResourceData::getConfigString(const std::string& key) const {
    Value v = getConfig(key);
    return v.isKnown() && v.type().kind() == Type::Kind::String ? v.asString() : "";
}

const Value* ResourceData::lookup(const Value& object, const std::string& key) const { return object.attr(key); }

// The state is consulted only when there are no planned values. With a plan present, an attribute
// missing from it reads as a typed null and does not fall back to its old state value.
Value ResourceData::raw(const std::string& key) const {
    if (auto it = sets_.find(key); it != sets_.end()) return it->second;
    // set diverts "id" into id_, so the lookup in sets_ above does not find it and it needs its
    // own step. An id_ holding "" still wins over the plan and the state.
    if (key == "id" && id_) return Value::String(*id_);
    if (planned_) {
        if (const Value* v = lookup(*planned_, key)) return *v;
    } else if (const Value* v = lookup(state_, key)) {
        return *v;
    }
    auto it = schema_.find(key);
    return it == schema_.end() ? Value() : Value::Null(it->second.valueType());
}

Value ResourceData::get(const std::string& key) const {
    Value v = raw(key);
    // This covers only the attribute as a whole. Unknowns nested in a known collection become null
    // below, and a null or unknown under a key outside the schema comes back as null.
    if (!v.isKnown()) {
        auto it = schema_.find(key);
        if (it != schema_.end()) return it->second.zeroValue();
    }
    return unknownsToNull(v);
}

std::pair<Value, bool> ResourceData::getIfSet(const std::string& key) const {
    Value v = raw(key);
    // Judged on the raw value, since get would already have hidden null and unknown. The isKnown
    // test is needed because isZeroish is false for an unknown. A configured 0 and an absent
    // attribute both give false.
    bool set = v.isKnown() && !isZeroish(v);
    return {get(key), set};
}

std::string ResourceData::getString(const std::string& key) const {
    Value v = get(key);
    if (v.isKnown() && v.type().kind() == Type::Kind::String) return v.asString();
    return "";
}

bool ResourceData::getBool(const std::string& key) const {
    Value v = get(key);
    return v.isKnown() && v.type().kind() == Type::Kind::Bool && v.asBool();
}

int64_t ResourceData::getInt(const std::string& key) const {
    Value v = get(key);
    if (!v.isKnown() || v.type().kind() != Type::Kind::Number) return 0;
    // The exact integer is tried first because a double loses digits of large values. Otherwise
    // the fraction is cut toward zero: 2.7 gives 2 and -2.7 gives -2.
    if (auto i = v.asNumber().toInt64()) return *i;
    return static_cast<int64_t>(std::trunc(v.asNumber().toDouble()));
}

double ResourceData::getFloat(const std::string& key) const {
    Value v = get(key);
    if (!v.isKnown() || v.type().kind() != Type::Kind::Number) return 0;
    return v.asNumber().toDouble();
}

// Elements that are not known strings are skipped, so the result can be shorter than the attribute
// and its indexes can shift: ["a", null, "b"] gives two entries.
std::vector<std::string> ResourceData::getStringList(const std::string& key) const {
    std::vector<std::string> out;
    Value v = get(key);
    if (!v.isKnown()) return out;
    for (const auto& e : v.elements())
        if (e.isKnown() && e.type().kind() == Type::Kind::String) out.push_back(e.asString());
    return out;
}

// Numbers for which toInt64 gives nothing are left out, unlike in getInt, which falls back to
// truncating.
std::vector<int64_t> ResourceData::getIntList(const std::string& key) const {
    std::vector<int64_t> out;
    Value v = get(key);
    if (!v.isKnown()) return out;
    for (const auto& e : v.elements())
        if (e.isKnown() && e.type().kind() == Type::Kind::Number)
            if (auto i = e.asNumber().toInt64()) out.push_back(*i);
    return out;
}

std::map<std::string, std::string> ResourceData::getStringMap(const std::string& key) const {
    std::map<std::string, std::string> out;
    Value v = get(key);
    if (!v.isKnown()) return out;
    for (const auto& [k, e] : v.entries())
        if (e.isKnown() && e.type().kind() == Type::Kind::String) out.emplace(k, e.asString());
    return out;
}

// The old side comes from the state alone and the new side from get, so a set made earlier in the
// same callback already shows as the new value. Both sides use zero values for null and unknown: a
// null in the state and "" in the plan give "" twice.
std::pair<Value, Value> ResourceData::getChange(const std::string& key) const {
    auto it = schema_.find(key);
    Value zero = it == schema_.end() ? Value() : it->second.zeroValue();
    const Value* old = lookup(state_, key);
    Value oldV = old && old->isKnown() ? unknownsToNull(*old) : zero;
    return {oldV, get(key)};
}

bool ResourceData::hasChange(const std::string& key) const {
    auto [o, n] = getChange(key);
    return !legacyEqual(o, n);
}

std::string ResourceData::id() const {
    // The test is whether an id was assigned, not whether it is non-empty. That lets setId("")
    // override the id of the plan or state, after which applyResult and readResult return null.
    if (id_) return *id_;
    return getString("id");
}

void ResourceData::setId(std::string id) { id_ = std::move(id); }

// The other overloads end here unless they report a fault first. Both checks return before
// anything is stored, so a rejected write leaves an earlier value of the attribute in place.
void ResourceData::set(const std::string& key, Value v) {
    auto it = schema_.find(key);
    if (it == schema_.end()) return misused("Invalid address to set: \"" + key + "\"");
    auto converted = convertTo(v, it->second.valueType());
    if (!converted) return misused("cannot set \"" + key + "\": " + converted.error());
    // A null or unknown id is stored as "", which marks the object as gone. asString is called
    // without a kind check, so the schema's id must be a string attribute.
    if (key == "id") {
        id_ = converted->isKnown() ? converted->asString() : "";
        return;
    }
    sets_[key] = std::move(*converted);
}

void ResourceData::set(const std::string& key, double v) {
    auto n = Number::fromDouble(v);
    if (!n) return misused("cannot set \"" + key + "\": not a number");
    set(key, Value::NumberVal(*n));
}

void ResourceData::set(const std::string& key, const std::vector<std::string>& v) {
    // A list is built even when the attribute is a set; convertTo makes it a set, and converts the
    // strings themselves where the element type is a number or bool.
    std::vector<Value> elems;
    for (const auto& s : v) elems.push_back(Value::String(s));
    set(key, Value::List(Type::String(), std::move(elems)));
}

void ResourceData::set(const std::string& key, const std::map<std::string, std::string>& v) {
    std::map<std::string, Value> entries;
    for (const auto& [k, s] : v) entries.emplace(k, Value::String(s));
    set(key, Value::Map(Type::String(), std::move(entries)));
}

// Each object is brought to the element type first, so that the list is built from elements of one
// type with left-out attributes as nulls. The attribute must be a collection of objects. One
// object that does not fit drops the whole write.
void ResourceData::set(const std::string& key, const std::vector<std::map<std::string, Value>>& objects) {
    auto it = schema_.find(key);
    if (it == schema_.end()) return misused("Invalid address to set: \"" + key + "\"");
    Type t = it->second.valueType();
    std::vector<Value> elems;
    for (const auto& o : objects) {
        auto c = convertObject(Value::Object(o), t.element());
        if (!c) return misused("cannot set \"" + key + "\": " + c.error());
        elems.push_back(std::move(*c));
    }
    set(key, Value::List(t.element(), std::move(elems)));
}

// Each attribute takes the first source that applies: null for write-only, then the id, then what
// was set, then the plan. The prior state is not merged in.
Value ResourceData::applyResult(const Type& type) const {
    std::string theId = id();
    if (theId.empty()) return Value::Null(type);
    std::map<std::string, Value> attrs;
    for (const auto& [name, at] : type.attributes()) {
        Value plannedV = planned_ && planned_->attr(name) ? *planned_->attr(name) : Value::Null(at);
        Value v;
        // Tested before the other sources, so a write-only value that the callback set or the plan
        // carries cannot reach the result.
        if (auto sc = schema_.find(name); sc != schema_.end() && sc->second.writeOnly) {
            v = Value::Null(at);  // never stored
        } else if (name == "id") {
            v = Value::String(theId);
        } else if (auto it = sets_.find(name); it != sets_.end()) {
            // Terraform rejects an applied value that differs from a known planned one, even where
            // the two mean the same. So a null set over a planned [] yields [], and [] set over a
            // planned null yields null. A set attribute that is loosely equal to a wholly known
            // plan also takes the planned elements.
            v = it->second;
            // Keep the planned form where only "empty" and "absent" differ.
            if (v.isNull() && (isEmptyCollection(plannedV) ||
                               (plannedV.isKnown() && at.kind() == Type::Kind::String && plannedV.asString().empty())))
                v = plannedV;
            else if (isEmptyCollection(v) && plannedV.isNull())
                v = plannedV;
            else if (at.kind() == Type::Kind::Set && plannedV.isWhollyKnown() && legacyEqual(v, plannedV))
                v = plannedV;
        } else {
            v = plannedV;
        }
        // Computed attributes that the callback did not set are still unknown from the plan here,
        // and a state cannot hold unknowns.
        attrs.emplace(name, unknownsToNull(v));
    }
    return Value::Object(type, std::move(attrs));
}

// Follows the same order as applyResult, but with the prior state in place of the plan, so an
// attribute the callback did not set keeps its stored value.
Value ResourceData::readResult(const Type& type) const {
    std::string theId = id();
    if (theId.empty()) return Value::Null(type);
    std::map<std::string, Value> attrs;
    for (const auto& [name, at] : type.attributes()) {
        Value prior = state_.attr(name) ? *state_.attr(name) : Value::Null(at);
        Value v;
        if (auto sc = schema_.find(name); sc != schema_.end() && sc->second.writeOnly) {
            v = Value::Null(at);  // never stored
        } else if (name == "id") {
            v = Value::String(theId);
        } else if (auto it = sets_.find(name); it != sets_.end()) {
            v = it->second;
            // Keeps a mere difference between empty and absent from showing up as a change after a
            // read: a prior "" stays "" when null was set.
            if (v.isNull() && prior.isKnown() && at.kind() == Type::Kind::String && prior.asString().empty()) v = prior;
            else if (v.isNull() && isEmptyCollection(prior)) v = prior;
            else if (isEmptyCollection(v) && prior.isNull()) v = prior;
        } else {
            v = prior;
        }
        attrs.emplace(name, unknownsToNull(v));
    }
    return Value::Object(type, std::move(attrs));
}

}  // namespace terraform::sdk
