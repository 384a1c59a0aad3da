// The plugin marketplace stand-in, served under the same base URL without
// credentials: version records of a small catalogue, a control path to add
// add-ons, and the download of a (tiny, fixed) plugin file.
#include "core.h"
#include "families.h"

namespace devserver {

namespace {

// An empty but well-formed JAR (ZIP end-of-central-directory record only).
const std::string kPluginFile("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);

// Takes the core's mutex itself and releases it on return, so the handlers call it before taking
// any lock. It looks up with find, not operator[], so asking for an unknown add-on does not add an
// empty entry.
bool known(Core& core, const std::string& key, const std::string& version) {
    std::lock_guard lock(core.mutex());
    auto& catalogue = core.store().marketplace;
    auto it = catalogue.find(key);
    return it != catalogue.end() && it->second.count(version) > 0;
}

// With the first catalogue, com.example.hello at 1.1.0 gets a record and at 1.2.0 the not-found
// answer. Nothing is stored for a record: its links are built from the key and version on each
// request.
Reply versionRecord(Core& core, const Request& request) {
    const std::string& key = request.param("key");
    const std::string& version = request.param("version");
    if (!known(core, key, version)) {
        return notFound("No version " + version + " of add-on " + key + ".", "AddonVersionNotFound");
    }
    std::string base = core.baseUrl() + "/rest/2/addons/" + escapeSegment(key);
    nlohmann::json record = {
        {"name", version},
        {"_links", {{"self", {{"href", base + "/versions/name/" + escapeSegment(version)}}}}},
        {"_embedded",
         {{"artifact",
           {{"_links",
             {{"self", {{"href", core.baseUrl() + "/rest/2/assets/" + escapeSegment(key + "-" + version)}}},
              {"binary", {{"href", marketplaceDownloadUrl(core, key, version)}}}}}}}}}};
    return jsonReply(200, record);
}

Reply addAddon(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    auto key = stringMember(body.value, "key").value_or("");
    if (key.empty()) return badRequest("An add-on needs a key.");
    // Both branches give a temporary that the reference keeps alive. A missing list becomes null,
    // which fails the array test below.
    const auto& versions = body.value.contains("versions") ? body.value["versions"] : nlohmann::json();
    if (!versions.is_array() || versions.empty()) return badRequest("An add-on needs a list of versions.");
    // Every version is checked before the catalogue is touched, so one bad entry leaves it
    // unchanged.
    for (const auto& version : versions) {
        if (!version.is_string() || version.get<std::string>().empty()) {
            return badRequest("Versions must be non-empty strings.");
        }
    }
    std::lock_guard lock(core.mutex());
    // A new key gets an entry here; for a known one the versions join those already there.
    auto& entry = core.store().marketplace[key];
    for (const auto& version : versions) entry.insert(version.get<std::string>());
    return emptyReply(204);
}

// Any version in the catalogue gets the same bytes; the key and version only decide whether there
// is an answer.
Reply download(Core& core, const Request& request) {
    if (!known(core, request.param("key"), request.param("version"))) {
        return notFound("No such plugin file.", "AddonVersionNotFound");
    }
    Reply reply;
    reply.body = kPluginFile;
    reply.contentType = "application/java-archive";
    return reply;
}

}  // namespace

void registerMarketplace(Core& core) {
    {
        // The lock covers only the seeding and is released before the routes are added.
        std::lock_guard lock(core.mutex());
        auto& catalogue = core.store().marketplace;
        catalogue["com.example.hello"] = {"1.0.0", "1.1.0"};
        catalogue["com.example.world"] = {"2.0.0", "2.1.0"};
        catalogue["com.example.licensed"] = {"3.0.0"};
    }
    Core* c = &core;
    core.route("GET", "/rest/2/addons/{key}/versions/name/{version}",
               [c](const Request& r) { return versionRecord(*c, r); }, Access::Public);
    core.route("POST", "/__devserver/marketplace", [c](const Request& r) { return addAddon(*c, r); },
               Access::Control);
    // The suffix stands outside {version}, so the handler looks up 1.0.0, not 1.0.0.jar.
    core.route("GET", "/__devserver/marketplace/download/{key}/{version}.jar",
               [c](const Request& r) { return download(*c, r); }, Access::Control);
}

}  // namespace devserver
