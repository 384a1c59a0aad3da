// Hooks of projects and repositories: one implementation of the hook resource
// and of the hook listing for both scopes, which differ only in how a path
// and an ID are formed (a row of the table in hooks.cpp). The per-type files
// pick their row.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "terraform/sdk/schema.h"

namespace bitbucket::hooks {

enum class HookScope : uint8_t { Project, Repository };

// The resource that enables one hook on a project or repository and sets its settings.
terraform::sdk::Resource hookResource(HookScope scope);
// The data source that lists the hooks of a project or repository.
terraform::sdk::Resource hookListing(HookScope scope);

// The body of the enabling PUT: one JSON object, keys in ascending byte
// order, every value a JSON string; no settings give {}.
std::string hookSettingsBody(const std::map<std::string, std::string>& settings);

// A settings answer as a map of strings: strings as they are, numbers and
// booleans as their JSON text, arrays and objects as their compact JSON text;
// null values are left out.
std::map<std::string, std::string> hookSettingsFromJson(const nlohmann::json& settings);

}  // namespace bitbucket::hooks
