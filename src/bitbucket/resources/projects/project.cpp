// gitcairn_project: one Bitbucket Server project — key, name, description,
// public flag and avatar.
#include "bitbucket/api/projects.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/resources/common.h"

namespace bitbucket::resources::projects {

using namespace terraform::sdk;

namespace {

// One table drives the schema, the request bodies and the state. `id` has no member and is set
// through setId; `avatar` is mapped as sent only, so a read leaves the configured image in the
// state as it is.
const Attributes<api::Project>& projectAttributes() {
    static const auto attributes =
        Attributes<api::Project>()
            .add("id", idAttribute("The ID: the project key."))
            .add("name", string().required().description("The project's name; changing it renames the project in place."),
                 &api::Project::name)
            .add("key", string().required().forceNew().description("The project key."), &api::Project::key)
            .add("description",
                 string().optional().description(
                     "The project's description. Removing it, or setting `\"\"`, clears the description on the server."),
                 &api::Project::description)
            .add("public",
                 boolean().optional().defaultValue(Value::Bool(false)).description(
                     "Whether the project is public. Always sent: `false` (or leaving it out) makes a public project "
                     "private again."),
                 &api::Project::isPublic)
            .add("avatar",
                 string().optional().description(
                     "An image for the project, sent to the server as given (for example a `data:` URI); never read "
                     "back."),
                 &api::Project::avatar, Mapping::Sent);
    return attributes;
}

// Addresses one existing project, such as /rest/api/1.0/projects/PRJ for the key PRJ. Create posts
// to the collection instead, with the key in the body.
std::string projectPath(const std::string& key) { return "/rest/api/1.0/projects/" + client::escapePathSegment(key); }

// The body of a create: an empty description is left out.
api::Project newProjectFromResource(const ResourceData& d) {
    api::Project p = projectAttributes().record(d);
    // Only create drops the empty text. Update must keep it, since there "" is what clears a
    // description.
    if (p.description->empty()) p.description.reset();
    return p;
}

Status resourceProjectRead(ResourceData& d, const GitcairnProvider& provider) {
    // After an import only the ID is known, so it supplies the key for the path below.
    if (!d.id().empty()) d.set("key", d.id());
    auto project = getRecord<api::Project>(*provider.bitbucketClient, projectPath(d.getString("key")));
    if (!project) return fail(project.error());
    // An answer without a record is no error: the state is left as it was, and
    // resourceProjectExists is what reports a missing project.
    if (*project) projectAttributes().store(**project, d);
    return ok();
}

Status resourceProjectCreate(ResourceData& d, const GitcairnProvider& provider) {
    auto r = provider.bitbucketClient->post("/rest/api/1.0/projects", api::encode(newProjectFromResource(d)));
    if (!r.ok()) return status(r);
    // Set only after the POST succeeded but before the read, so a failing read still leaves the ID
    // of the created project.
    d.setId(d.getString("key"));
    return resourceProjectRead(d, provider);
}

// The whole record, the description included ("" clears it).
Status resourceProjectUpdate(ResourceData& d, const GitcairnProvider& provider) {
    // The key forces a new resource when changed, so the path built from it names the project that
    // already exists, even when the name changes.
    auto r = provider.bitbucketClient->put(projectPath(d.getString("key")), api::encode(projectAttributes().record(d)));
    if (!r.ok()) return status(r);
    return resourceProjectRead(d, provider);
}

Status resourceProjectDelete(ResourceData& d, const GitcairnProvider& provider) {
    return status(provider.bitbucketClient->remove(projectPath(d.getString("key"))));
}

// A failed request is an error, not a missing project; otherwise only status 200 counts as
// present.
std::expected<bool, Error> resourceProjectExists(ResourceData& d, const GitcairnProvider& provider) {
    std::string key = d.id().empty() ? d.getString("key") : d.id();
    auto r = provider.bitbucketClient->get(projectPath(key));
    if (!r.ok()) return fail("failed to get project " + key + " from bitbucket: " + r.errorText());
    return r.response->statusCode == 200;
}

Resource resourceProject() {
    Definition r;
    r.description = "Manages one Bitbucket Server project: its key, name, description, public flag and avatar.";
    r.schema = projectAttributes().schema();
    r.create = resourceProjectCreate;
    r.read = resourceProjectRead;
    r.update = resourceProjectUpdate;
    r.del = resourceProjectDelete;
    r.exists = resourceProjectExists;
    r.importable = true;
    return r;
}

}  // namespace

// Registers the type while the program's static objects are initialised; the catalogue gets the
// function that builds the definition.
const catalogue::Registration projectType = catalogue::resource("gitcairn_project", resourceProject);

}  // namespace bitbucket::resources::projects
