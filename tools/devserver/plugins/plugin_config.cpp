// Configuration endpoints of plugins, at paths that tests choose: a control
// path seeds one, a PUT stores its JSON document as sent, and a GET answers
// with the document in a "values" member — exactly as stored, re-formatted
// (other spacing, keys sorted), or left out, as the seeding asked.
#include "core.h"
#include "families.h"

namespace devserver {

namespace {

// accept() reports bad text without throwing and takes any JSON value, so 5 or [] passes while an
// empty text does not. Seeding and PUT both go through it, so the parse() behind "reformat" only
// meets well-formed text.
bool isPluginConfigJson(const std::string& text) { return nlohmann::json::accept(text); }

// {"path": "/rest/...", "answer": "echo" | "reformat" | "without-values", "values": "<JSON text>"}
Reply seedPluginConfig(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    PluginConfigEndpoint endpoint;
    std::string path = stringMember(body.value, "path").value_or("");
    // The path becomes the map key that servePluginConfig looks up as a whole, without patterns or
    // prefixes.
    if (!path.starts_with("/rest/") || path.find_first_of("?#") != std::string::npos) {
        return badRequest("A configuration endpoint needs a path beginning with \"/rest/\", without a query.");
    }
    endpoint.answer = stringMember(body.value, "answer").value_or("echo");
    if (endpoint.answer != "echo" && endpoint.answer != "reformat" && endpoint.answer != "without-values") {
        return badRequest("answer must be \"echo\", \"reformat\" or \"without-values\".");
    }
    // values is a string holding JSON text, not a nested object, so the seed's own spacing and key
    // order survive.
    endpoint.document = stringMember(body.value, "values").value_or("{}");
    if (!isPluginConfigJson(endpoint.document)) return badRequest("values must be the text of a JSON document.");
    std::lock_guard lock(core.mutex());
    // Assigning the whole endpoint makes a second seed for the same path replace mode and
    // document, and puts revision back to its initial value.
    core.store().pluginConfigEndpoints[path] = std::move(endpoint);
    return emptyReply(204);
}

// A request without a path looks up "", which seeding never stores, so it ends in the same 404 as
// an unknown path.
Reply removePluginConfig(Core& core, const Request& request) {
    std::string path = request.queryValue("path").value_or("");
    std::lock_guard lock(core.mutex());
    if (core.store().pluginConfigEndpoints.erase(path) == 0) return notFound("No such configuration endpoint.", "NotFound");
    return emptyReply(204);
}

// Runs as the fallback handler, where nullopt means the path is not a seeded one. The lock is held
// to the end because endpoint refers into the shared map.
std::optional<Reply> servePluginConfig(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto& endpoints = core.store().pluginConfigEndpoints;
    auto it = endpoints.find(request.path);
    if (it == endpoints.end()) return std::nullopt;
    PluginConfigEndpoint& endpoint = it->second;
    if (request.method == "PUT") {
        if (request.mediaType() != "application/json") return unsupportedMediaType(request.mediaType());
        if (!isPluginConfigJson(request.body)) return badRequest("The configuration is not valid JSON.");
        // A refused PUT has returned by now and leaves document and revision as they were. An
        // accepted one counts even if the text is unchanged.
        endpoint.document = request.body;
        ++endpoint.revision;
        return emptyReply(204);
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return failure(405, "Method " + request.method + " is not allowed for " + request.decodedPath + ".",
                       "javax.ws.rs.NotAllowedException");
    }
    const std::string revision = std::to_string(endpoint.revision);
    Reply reply;
    if (endpoint.answer == "echo") {
        // The text is spliced in, because a round trip through a JSON value would lose spacing and
        // key order: a stored {"b":1,  "a":2} comes out just like that after "values":.
        reply.body = "{\"values\":" + endpoint.document + ",\"revision\":" + revision + "}";
    } else if (endpoint.answer == "reformat") {
        nlohmann::json sorted = nlohmann::json::parse(endpoint.document);  // std::map: keys in ascending order
        reply.body = "{\"revision\": " + revision + ", \"values\": " + sorted.dump(2) + "}";
    } else {
        reply.body = "{\"revision\":" + revision + "}";
    }
    return reply;
}

}  // namespace

void registerPluginConfigs(Core& core) {
    Core* c = &core;
    core.route("POST", "/__devserver/plugin-configs", [c](const Request& r) { return seedPluginConfig(*c, r); },
               Access::Control);
    core.route("DELETE", "/__devserver/plugin-configs", [c](const Request& r) { return removePluginConfig(*c, r); },
               Access::Control);
    // Seeded paths are not known at registration and can change while running, so they are looked
    // up per request instead of being routes.
    core.fallback([c](const Request& r) { return servePluginConfig(*c, r); });
}

}  // namespace devserver
