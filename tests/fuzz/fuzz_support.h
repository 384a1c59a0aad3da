// Shared by the fuzz targets (built by scripts/fuzz.sh with libFuzzer, not by
// CMake): the value types the provider serves, taken from its own schema, so
// that every resource and data source added later is fuzzed too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bitbucket/server.h"
#include "terraform/protocol/provider_server.h"
#include "terraform/values/value.h"

namespace fuzzsupport {

struct ServedType {
    enum class Kind { Provider, Resource, DataSource };
    Kind kind;
    std::string name;  // type name; "" for the provider block
    terraform::values::Type type;
};

// The combined provider server the plugin serves, never configured (no call
// reaches a network).
inline terraform::protocol::ProviderServer& providerServer() {
    static std::shared_ptr<terraform::protocol::ProviderServer> server = [] {
        auto built = bitbucket::newProviderServer();
        if (!built) std::abort();
        return *built;
    }();
    return *server;
}

// The implied type of the provider block and of every resource and data
// source the provider serves.
inline const std::vector<ServedType>& servedTypes() {
    static const std::vector<ServedType> types = [] {
        std::vector<ServedType> out;
        auto schema = providerServer().getProviderSchema({});
        out.push_back({ServedType::Kind::Provider, "", schema.provider.block.impliedType()});
        for (const auto& [name, s] : schema.resourceSchemas)
            out.push_back({ServedType::Kind::Resource, name, s.block.impliedType()});
        for (const auto& [name, s] : schema.dataSourceSchemas)
            out.push_back({ServedType::Kind::DataSource, name, s.block.impliedType()});
        if (out.size() < 3) std::abort();
        return out;
    }();
    return types;
}

// The first byte of an input picks the served type; the rest is the value.
inline const ServedType& pickType(const uint8_t*& data, size_t& size) {
    const auto& types = servedTypes();
    size_t index = size > 0 ? data[0] % types.size() : 0;
    if (size > 0) {
        ++data;
        --size;
    }
    return types[index];
}

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A finding that no sanitizer sees (a value that does not survive its own
// encoding): abort, so that libFuzzer keeps the input.
[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::abort();
}

}  // namespace fuzzsupport
