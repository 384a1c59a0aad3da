// The settings of a project or repository hook, between the map of strings
// Terraform holds and the JSON object the server keeps.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace bitbucket::resources::webhooks {

// The body of the enabling PUT: one JSON object, keys in ascending byte
// order, every value a JSON string; no settings give {}.
std::string hookSettingsBody(const std::map<std::string, std::string>& settings);

// A settings answer as a map of strings: strings as they are, numbers and
// booleans as their JSON text, arrays and objects as their compact JSON text;
// null values are left out.
std::map<std::string, std::string> hookSettingsFromJson(const nlohmann::json& settings);

}  // namespace bitbucket::resources::webhooks
