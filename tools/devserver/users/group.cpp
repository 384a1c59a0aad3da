// Groups: create (409 for a name taken in any letter case), delete and the
// filtered listing.
#include "core.h"
#include "families.h"

namespace devserver {

namespace {

nlohmann::json groupJson(const Group& group) { return {{"name", group.name}, {"deletable", true}}; }

Reply createGroup(Core& core, const Request& request) {
    std::string name = request.queryValue("name").value_or("");
    if (name.empty()) return badRequest("The name parameter is required.");
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    if (const Group* existing = store.group(name)) {
        return conflict("A group named " + existing->name + " already exists.",
                        "com.atlassian.bitbucket.user.DuplicateGroupException");
    }
    auto& group = store.groups.emplace(toLower(name), Group{name, {}}).first->second;
    return jsonReply(200, groupJson(group));
}

Reply deleteGroup(Core& core, const Request& request) {
    std::string name = request.queryValue("name").value_or("");
    if (name.empty()) return badRequest("The name parameter is required.");
    std::lock_guard lock(core.mutex());
    auto& groups = core.store().groups;
    auto it = groups.find(toLower(name));
    if (it == groups.end()) return groupNotFound(name);
    nlohmann::json deleted = groupJson(it->second);
    groups.erase(it);
    return jsonReply(200, deleted);
}

Reply listGroups(Core& core, const Request& request) {
    std::vector<nlohmann::json> values;
    {
        std::lock_guard lock(core.mutex());
        for (const auto& [id, group] : core.store().groups) values.push_back(groupJson(group));
    }
    return core.pageReply(request, values);
}

}  // namespace

void registerGroups(Core& core) {
    Core* c = &core;
    core.route("POST", "/rest/api/1.0/admin/groups", [c](const Request& r) { return createGroup(*c, r); });
    core.route("DELETE", "/rest/api/1.0/admin/groups", [c](const Request& r) { return deleteGroup(*c, r); });
    core.route("GET", "/rest/api/1.0/admin/groups", [c](const Request& r) { return listGroups(*c, r); });
}

}  // namespace devserver
