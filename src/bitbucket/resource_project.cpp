// gitcairn_project: one Bitbucket Server project — key, name, description,
// public flag and avatar.
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/api/json_record.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::Omit;
using api::field;
using client::escapePathSegment;

namespace {

// Serves as request body and as decoded answer alike. The member order matters too:
// newProjectFromResource fills it by position.
struct Project {
    std::string name;
    std::string key;
    // Left out of a create when empty; an update always writes it (see
    // newProjectUpdateFromResource).
    std::optional<std::string> description;
    bool isPublic = false;
    // Sent when configured, but resourceProjectRead doesn't copy it back, so the state keeps the
    // configured value.
    std::string avatar;

    static constexpr auto jsonFields() {
        return std::tuple{field("name", &Project::name, Omit::Empty), field("key", &Project::key, Omit::Empty),
                          field("description", &Project::description, Omit::Empty),
                          // Always written: the server's update is partial, so a
                          // body without "public" would leave a public project public.
                          field("public", &Project::isPublic),
                          field("avatar", &Project::avatar, Omit::Empty)};
    }
};

// The body of a create: an empty description is left out.
Project newProjectFromResource(const ResourceData& d) {
    std::string description = d.getString("description");
    // Positional initialisation: the values must follow the declaration order of Project. Name and
    // key are both strings, so swapping them would still compile and send each under the other's
    // field.
    return Project{d.getString("name"), d.getString("key"),
                   description.empty() ? std::nullopt : std::optional(description), d.getBool("public"),
                   d.getString("avatar")};
}

// The body of an update: the server's update is partial, so the description
// is always written ("" clears it).
Project newProjectUpdateFromResource(const ResourceData& d) {
    Project p = newProjectFromResource(d);
    // Replaces the absent value with a present one, even if empty. With description "" the create
    // body has no "description" field, while the update body carries it as "".
    p.description = d.getString("description");
    return p;
}

// Path of a single project, such as "/rest/api/1.0/projects/PRJ" for the key "PRJ". The key is
// escaped so that it stays one path segment.
std::string projectPath(const std::string& key) { return "/rest/api/1.0/projects/" + escapePathSegment(key); }

Status resourceProjectRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    // The ID takes precedence over `key`. After an import the ID is what identifies the project,
    // and copying it into `key` first lets the path below be built the same way in every case.
    if (!d.id().empty()) {
        if (auto s = d.set("key", d.id()); !s) return s;
    }
    auto r = provider->bitbucketClient->get(projectPath(d.getString("key")));
    if (!r.ok()) return fail(r.errorText());
    // Other statuses that count as ok leave the state untouched here; resourceProjectExists is
    // what reports a project as absent.
    if (r.response->statusCode != 200) return ok();
    auto project = api::decode<Project>(*r.response);
    if (!project) return fail(project.error());
    // All the sets run before the loop checks the first result. A missing description is stored as
    // "".
    for (auto s : {d.set("name", project->name), d.set("key", project->key),
                   d.set("description", project->description.value_or("")), d.set("public", project->isPublic)})
        if (!s) return s;
    return ok();
}

Status resourceProjectCreate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    std::string body = api::encode(newProjectFromResource(d));
    auto r = provider->bitbucketClient->post("/rest/api/1.0/projects", body);
    if (!r.ok()) return fail(r.errorText());
    // The key is the ID. It is set only after the server has accepted the project and before the
    // read, which takes the key from it.
    d.setId(d.getString("key"));
    return resourceProjectRead(d, meta);
}

Status resourceProjectUpdate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    std::string body = api::encode(newProjectUpdateFromResource(d));
    // The path can use the configured key because `key` is forceNew: a changed key leads to a new
    // project, not to an update of this one.
    auto r = provider->bitbucketClient->put(projectPath(d.getString("key")), body);
    if (!r.ok()) return fail(r.errorText());
    return resourceProjectRead(d, meta);
}

Status resourceProjectDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    // Uses `key` and not the ID; the read has filled it, also for an imported project.
    auto r = provider->bitbucketClient->remove(projectPath(d.getString("key")));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

// Answers without writing to `d`, unlike the read, so it picks the ID or else `key` by itself.
std::expected<bool, Error> resourceProjectExists(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    std::string key = d.id().empty() ? d.getString("key") : d.id();
    auto r = provider->bitbucketClient->get(projectPath(key));
    // A failed request is an error and not `false`, so that a server that can't be reached isn't
    // taken for a deleted project.
    if (!r.ok()) return fail("failed to get project " + key + " from bitbucket: " + r.errorText());
    return r.response->statusCode == 200;
}

}  // namespace

Resource resourceProject() {
    Resource r;
    // `key` is forceNew because both the ID and the path derive from it, while the name can change
    // in place. `public` defaults to false.
    r.schema = {
        {"name", string().required()},
        {"key", string().required().forceNew()},
        {"description", string().optional()},
        {"public", boolean().optional().defaultValue(Value::Bool(false))},
        {"avatar", string().optional()},
    };
    r.create = resourceProjectCreate;
    r.read = resourceProjectRead;
    r.update = resourceProjectUpdate;
    r.del = resourceProjectDelete;
    r.exists = resourceProjectExists;
    // An import needs just the project key as the ID; the read fills name, description and the
    // public flag from it.
    r.importable = true;
    return r;
}

}  // namespace bitbucket
