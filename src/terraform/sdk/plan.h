// Planning for the schema-based style: from prior state, proposed new state
// and configuration to the planned object and the attributes that force a
// replacement.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "terraform/sdk/schema.h"

namespace terraform::sdk {

struct PlannedChange {
    // Nothing to do: the answer is the prior state, unchanged (`planned` is
    // then left empty).
    bool noChange = false;
    Value planned;
    // Attribute names whose change forces a replacement; "id" is added
    // whenever anything does, and on create.
    std::vector<std::string> requiresReplace;
};

// `schema` includes `id`; `type` is the object type of the resource. `prior`
// is null on create; `proposed` and `config` must not be null (destroys are
// not planned here).
std::expected<PlannedChange, std::string> planChange(const SchemaMap& schema, const values::Type& type,
                                                     const Value& prior, const Value& proposed,
                                                     const Value& config);

// The value an absent attribute takes: its static default, else its default
// function's value, else nothing.
std::expected<std::optional<Value>, std::string> defaultFor(const Schema& s);

}  // namespace terraform::sdk
