// The view of one resource instance that callbacks read and write: the prior
// state, the planned values during apply, and what the callback sets.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "terraform/sdk/schema.h"

namespace terraform::sdk {

class ResourceData {
public:
    // `schema` must include `id`. `state` and `planned` are objects or null;
    // `config` is the configuration during apply (null otherwise); `notes`
    // what the resource noted beside its state (see note()).
    ResourceData(const SchemaMap& schema, Value state, std::optional<Value> planned, bool isNew,
                 Value config = Value(), std::map<std::string, std::string> notes = {});

    // The current value of an attribute: what the callback set, else the
    // planned value (during apply), else the state. Null and unknown values
    // read as the attribute's zero value ("", 0, false, empty collection).
    Value get(const std::string& key) const;
    // The value and whether it is set to something other than its zero value.
    std::pair<Value, bool> getIfSet(const std::string& key) const;
    // The value as it is, null and unknown values included (a configured 0
    // and an absent attribute differ here).
    Value getRaw(const std::string& key) const { return raw(key); }
    std::string getString(const std::string& key) const;
    bool getBool(const std::string& key) const;
    int64_t getInt(const std::string& key) const;
    double getFloat(const std::string& key) const;
    std::vector<std::string> getStringList(const std::string& key) const;  // list or set of strings
    std::vector<int64_t> getIntList(const std::string& key) const;         // list or set of numbers
    std::map<std::string, std::string> getStringMap(const std::string& key) const;

    // The configured value of an attribute during apply (null when not
    // configured, and outside apply): how a write-only attribute is read,
    // which no state or plan holds.
    Value getConfig(const std::string& key) const;
    std::string getConfigString(const std::string& key) const;

    // Prior (state) and new (planned or set) values of an attribute.
    std::pair<Value, Value> getChange(const std::string& key) const;
    // Do prior and new values differ (null and zero values count as equal)?
    bool hasChange(const std::string& key) const;
    bool isNewResource() const { return isNew_; }

    std::string id() const;
    void setId(std::string id);

    // Notes the resource keeps beside its state, for its later calls (which
    // form of an attribute the configuration used, say): kept in Terraform's
    // private data of the object, never shown, never in the state's values.
    std::optional<std::string> note(const std::string& key) const;
    void setNote(const std::string& key, std::string value) { notes_[key] = std::move(value); }
    void clearNote(const std::string& key) { notes_.erase(key); }
    const std::map<std::string, std::string>& notes() const { return notes_; }

    // Write an attribute. The value is converted to the attribute's type. A
    // key the schema does not have, or a value that does not fit, is a fault
    // of the provider's code: the write is dropped, and the engine fails the
    // call with the first such fault (see misuse()).
    void set(const std::string& key, Value v);
    void set(const std::string& key, const std::string& v) { set(key, Value::String(v)); }
    void set(const std::string& key, const char* v) { set(key, Value::String(v)); }
    void set(const std::string& key, bool v) { set(key, Value::Bool(v)); }
    void set(const std::string& key, int64_t v) { set(key, Value::Int(v)); }
    void set(const std::string& key, int v) { set(key, Value::Int(v)); }
    void set(const std::string& key, double v);
    void set(const std::string& key, const std::vector<std::string>& v);
    void set(const std::string& key, const std::map<std::string, std::string>& v);
    // A list of nested objects: each map gives attribute values by name;
    // attributes left out are null.
    void set(const std::string& key, const std::vector<std::map<std::string, Value>>& objects);
    // The first faulty write of a callback, naming the attribute; nullopt
    // when every write fitted.
    const std::optional<std::string>& misuse() const { return misuse_; }

    // The object after an apply: planned values overlaid with what was set,
    // unknowns turned null. Null when the id is empty.
    Value applyResult(const values::Type& type) const;
    // The object after a read: state overlaid with what was set. Null when
    // the id is empty.
    Value readResult(const values::Type& type) const;

private:
    const Value* lookup(const Value& object, const std::string& key) const;
    Value raw(const std::string& key) const;  // set > planned > state, unconverted

    const SchemaMap& schema_;
    Value state_;
    std::optional<Value> planned_;
    Value config_;
    bool isNew_;
    void misused(std::string what) {
        if (!misuse_) misuse_ = std::move(what);
    }

    std::map<std::string, Value> sets_;
    std::optional<std::string> id_;
    std::optional<std::string> misuse_;
    std::map<std::string, std::string> notes_;
};

// Null, "", 0, false and empty collections are the same "zero" to this engine.
bool isZeroish(const Value& v);
// Equality that treats all zero values as equal, compares sets element-wise
// and numbers numerically.
bool legacyEqual(const Value& a, const Value& b);

}  // namespace terraform::sdk
