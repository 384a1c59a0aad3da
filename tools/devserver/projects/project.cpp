// Projects: create, read, update, delete and the paged listing. Keys are kept
// as created and looked up case-insensitively, as the server does.
#include <cctype>

#include "core.h"
#include "families.h"

namespace devserver {

namespace {

// Accepts 1 to 128 characters: "a_1" passes, "1a" and "_a" fail on the first character. The casts
// matter because the <cctype> functions are undefined for negative char values, which bytes above
// 127 can be.
bool validKey(std::string_view key) {
    if (key.empty() || key.size() > 128 || !std::isalpha(static_cast<unsigned char>(key.front()))) return false;
    for (char c : key) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

// Applies the mutable fields of a create or update body. Updates are partial,
// as on the server: a field the body leaves out keeps its current value.
std::optional<Reply> applyFields(Project& project, const nlohmann::json& body) {
    // May return an error after name has already been written, so callers pass an object they can
    // throw away: createProject a new local one, updateProject a copy. A name that is present but
    // empty is an error here, while a missing one is left alone.
    if (body.contains("name")) {
        auto name = stringMember(body, "name");
        if (!name || name->empty()) return badRequest("Project name must not be empty.");
        project.name = *name;
    }
    for (const char* key : {"description", "avatar"}) {
        // contains() has to come first, since operator[] on a const JSON object requires the key
        // to exist. A null passes the type check.
        if (body.contains(key) && !body[key].is_string() && !body[key].is_null()) {
            return badRequest(std::string(key) + " must be a string.");
        }
    }
    if (body.contains("public") && !body["public"].is_boolean() && !body["public"].is_null()) {
        return badRequest("public must be a boolean.");
    }
    // Each field falls back to the project's own value, which keeps updates partial and gives a
    // new project the defaults of its type.
    project.description = stringMember(body, "description").value_or(project.description);
    project.isPublic = boolMember(body, "public").value_or(project.isPublic);
    project.avatar = stringMember(body, "avatar").value_or(project.avatar);
    return std::nullopt;
}

Reply createProject(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    auto key = stringMember(body.value, "key").value_or("");
    auto name = stringMember(body.value, "name").value_or("");
    if (key.empty()) return badRequest("Project key is required.");
    if (name.empty()) return badRequest("Project name is required.");
    if (!validKey(key)) {
        return badRequest("Project keys must start with a letter and may only consist of ASCII letters, "
                          "numbers and underscores (_).");
    }
    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    // The upper-case form is only the map key; the project keeps the spelling it was sent with.
    // After "proj" is created under "PROJ", a request for "Proj" finds the same entry and gets the
    // conflict.
    std::string id = toUpper(key);
    if (store.projects.count(id)) {
        return conflict("Project key " + key + " is already taken.",
                        "com.atlassian.bitbucket.project.DuplicateProjectKeyException");
    }
    Project project;
    project.key = key;
    // Fields are applied before the id is drawn, so a refused body uses up no id and adds nothing
    // to the store.
    if (auto error = applyFields(project, body.value)) return *error;
    project.id = store.nextProjectId++;
    // project is moved from here, so the reply has to be built from the stored entry.
    auto& stored = store.projects.emplace(id, std::move(project)).first->second;
    return jsonReply(201, projectJson(core, stored));
}

// The lock covers the rendering too, because project points into the store and another request
// could delete it.
Reply readProject(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    const Project* project = core.store().project(request.param("key"));
    if (!project) return projectNotFound(request.param("key"));
    return jsonReply(200, projectJson(core, *project));
}

Reply updateProject(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    std::lock_guard lock(core.mutex());
    Project* project = core.store().project(request.param("key"));
    if (!project) return projectNotFound(request.param("key"));
    // Changes go to a copy that replaces the stored project only after all fields pass, so a 400
    // changes nothing. Key and id are never read from the body, which means a PUT cannot rename a
    // project's key.
    Project updated = *project;
    if (auto error = applyFields(updated, body.value)) return *error;
    *project = std::move(updated);
    return jsonReply(200, projectJson(core, *project));
}

Reply deleteProject(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto& projects = core.store().projects;
    // Uses the same upper-case form as createProject; the iterator then serves both the repository
    // check and the erase.
    auto it = projects.find(toUpper(request.param("key")));
    if (it == projects.end()) return projectNotFound(request.param("key"));
    // Deleting does not cascade: the repositories have to be removed first, and until then the
    // project stays as it is.
    if (!it->second.repositories.empty()) {
        return conflict("The project \"" + it->second.key + "\" cannot be deleted because it has repositories.",
                        "com.atlassian.bitbucket.IntegrityException");
    }
    projects.erase(it);
    return emptyReply(204);
}

Reply listProjects(Core& core, const Request& request) {
    std::vector<nlohmann::json> values;
    {
        // The lock lasts only while the projects are rendered. The values are independent JSON
        // copies, so paging can go on without it.
        std::lock_guard lock(core.mutex());
        values.reserve(core.store().projects.size());
        for (const auto& [id, project] : core.store().projects) values.push_back(projectJson(core, project));
    }
    return core.pageReply(request, values);
}

}  // namespace

void registerProjects(Core& core) {
    Core* c = &core;
    core.route("POST", "/rest/api/1.0/projects", [c](const Request& r) { return createProject(*c, r); });
    core.route("GET", "/rest/api/1.0/projects", [c](const Request& r) { return listProjects(*c, r); });
    core.route("GET", "/rest/api/1.0/projects/{key}", [c](const Request& r) { return readProject(*c, r); });
    core.route("PUT", "/rest/api/1.0/projects/{key}", [c](const Request& r) { return updateProject(*c, r); });
    core.route("DELETE", "/rest/api/1.0/projects/{key}", [c](const Request& r) { return deleteProject(*c, r); });
}

}  // namespace devserver
