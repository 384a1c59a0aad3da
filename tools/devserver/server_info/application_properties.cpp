// The application properties: the configured version, its build number and,
// as the build date, when the server started.
#include <sstream>

#include "core.h"
#include "families.h"

namespace devserver {

namespace {

// "8.9.1" -> "8009001", the way the server numbers its builds.
std::string buildNumber(const std::string& version) {
    std::istringstream in(version);
    long long number = 0;
    std::string part;
    int parts = 0;
    while (parts < 3 && std::getline(in, part, '.')) {
        long long value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') break;
            value = value * 10 + (c - '0');
        }
        number = number * 1000 + value;
        ++parts;
    }
    for (; parts < 3; ++parts) number *= 1000;
    return std::to_string(number);
}

}  // namespace

void registerApplicationProperties(Core& core) {
    const std::string started = std::to_string(nowMillis());
    Core* c = &core;
    core.route("GET", "/rest/api/1.0/application-properties", [c, started](const Request&) {
        const auto& version = c->config().appVersion;
        return jsonReply(200, {{"version", version},
                               {"buildNumber", buildNumber(version)},
                               {"buildDate", started},
                               {"displayName", "Bitbucket"}});
    });
}

}  // namespace devserver
