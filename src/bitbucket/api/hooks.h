// Hooks of projects and repositories as the core REST API lists them
// (/rest/api/1.0/projects/KEY[/repos/SLUG]/settings/hooks): what each hook is,
// whether it is enabled and configured there, and whose settings apply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitbucket/api/json_record.h"

namespace bitbucket::api {

struct PaginatedHooksValueDetails {
    std::string key;
    std::string name;
    std::string type;
    std::string description;
    std::string version;
    std::vector<std::string> scopeTypes;
    static constexpr auto jsonFields() {
        return std::tuple{field("key", &PaginatedHooksValueDetails::key),
                          field("name", &PaginatedHooksValueDetails::name),
                          field("type", &PaginatedHooksValueDetails::type),
                          field("description", &PaginatedHooksValueDetails::description),
                          field("version", &PaginatedHooksValueDetails::version),
                          field("scopeTypes", &PaginatedHooksValueDetails::scopeTypes)};
    }
};

// The project or repository whose settings of the hook apply.
struct PaginatedHooksValueScope {
    std::string type;
    int64_t resourceId = 0;
    static constexpr auto jsonFields() {
        return std::tuple{field("type", &PaginatedHooksValueScope::type),
                          field("resourceId", &PaginatedHooksValueScope::resourceId)};
    }
};

// One entry of a listing page.
struct PaginatedHooksValue {
    PaginatedHooksValueDetails details;
    bool enabled = false;
    bool configured = false;
    PaginatedHooksValueScope scope;
    static constexpr auto jsonFields() {
        return std::tuple{field("details", &PaginatedHooksValue::details),
                          field("enabled", &PaginatedHooksValue::enabled),
                          field("configured", &PaginatedHooksValue::configured),
                          field("scope", &PaginatedHooksValue::scope)};
    }
};

}  // namespace bitbucket::api
