// gitcairn_repository: one Git repository inside a project, created empty or
// as a fork, with its description, flags, Git LFS switch and clone URLs.
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/resources/ids.h"
#include "bitbucket/api/json_record.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::Omit;
using api::field;
using client::BitbucketClient;
using client::escapePathSegment;

namespace {

struct CloneUrl {
    std::string href;
    std::string name;
    static constexpr auto jsonFields() {
        return std::tuple{field("href", &CloneUrl::href, Omit::Empty), field("name", &CloneUrl::name, Omit::Empty)};
    }
};

struct RepositoryLinks {
    std::vector<CloneUrl> clone;
    static constexpr auto jsonFields() { return std::tuple{field("clone", &RepositoryLinks::clone, Omit::Empty)}; }
};

struct Repository {
    std::string name;
    std::string slug;
    // Left out of a create when empty; an update always writes it (see
    // newRepositoryUpdateFromResource).
    std::optional<std::string> description;
    bool forkable = false;
    bool isPublic = false;
    RepositoryLinks links;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &Repository::name, Omit::Empty), field("slug", &Repository::slug, Omit::Empty),
                          field("description", &Repository::description, Omit::Empty),
                          field("forkable", &Repository::forkable),
                          // Always written, as "forkable": the server's update is
                          // partial, so leaving it out would keep a public repository public.
                          field("public", &Repository::isPublic),
                          field("links", &Repository::links)};
    }
};

struct RepositoryForkProject {
    std::string key;
    static constexpr auto jsonFields() { return std::tuple{field("key", &RepositoryForkProject::key, Omit::Empty)}; }
};

struct RepositoryFork {
    std::string name;
    RepositoryForkProject project;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &RepositoryFork::name, Omit::Empty),
                          field("project", &RepositoryFork::project)};
    }
};

const std::string kRepositoryIdFormat = resources::idFormatError("project/slug");

// The slug that addresses the repository: `slug` when set, else `name` as
// written. Once the repository exists `slug` holds the slug the server gave
// it, so only a create without a configured slug falls back to the name.
std::string determineSlug(const ResourceData& d) {
    std::string slug = d.getString("slug");
    return slug.empty() ? d.getString("name") : slug;
}

// A configured slug becomes the second part of the resource ID
// "project/slug", so it cannot hold the separator.
Validation validateRepositorySlug(const Value& value, const std::string& key) {
    Validation v;
    if (value.isKnown() && value.type().kind() == terraform::values::Type::Kind::String &&
        value.asString().find('/') != std::string::npos)
        v.errors.push_back("expected " + key + " to contain no \"/\" (the ID joins project and slug with \"/\"), got " +
                           value.asString());
    return v;
}

// The body of a create: an empty description is left out.
Repository newRepositoryFromResource(const ResourceData& d) {
    Repository r;
    r.name = d.getString("name");
    r.slug = d.getString("slug");
    std::string description = d.getString("description");
    if (!description.empty()) r.description = description;
    r.forkable = d.getBool("forkable");
    r.isPublic = d.getBool("public");
    return r;
}

// The body of an update: the server's update is partial, so the description
// is always written ("" clears it).
Repository newRepositoryUpdateFromResource(const ResourceData& d) {
    Repository r = newRepositoryFromResource(d);
    r.description = d.getString("description");
    return r;
}

std::string repositoryPath(const std::string& project, const std::string& slug) {
    return "/rest/api/1.0/projects/" + escapePathSegment(project) + "/repos/" + escapePathSegment(slug);
}

// One path serves three requests: GET asks whether LFS is on, PUT turns it on and DELETE turns it
// off.
std::string lfsPath(const std::string& project, const std::string& slug) {
    return "/rest/git-lfs/admin/projects/" + escapePathSegment(project) + "/repos/" + escapePathSegment(slug) +
           "/enabled";
}

// "project/slug" → the two parts, or nothing when the ID has another shape.
std::optional<std::pair<std::string, std::string>> splitRepositoryId(const std::string& id) {
    auto parts = resources::splitId(id, '/', 2);
    if (!parts) return std::nullopt;
    return std::pair{(*parts)[0], (*parts)[1]};
}

Status handleRepositoryGitLFSChanges(ResourceData& d, const BitbucketClient& client, const std::string& project,
                                     const std::string& slug) {
    bool enable = d.getBool("enable_git_lfs");
    bool acts = (d.isNewResource() && enable) || d.hasChange("enable_git_lfs");
    if (!acts) return ok();
    auto r = enable ? client.putOnly(lfsPath(project, slug)) : client.remove(lfsPath(project, slug));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

Status resourceRepositoryRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    const BitbucketClient& client = *provider->bitbucketClient;
    if (!d.id().empty()) {
        auto parts = splitRepositoryId(d.id());
        if (!parts) return fail(kRepositoryIdFormat);
        if (auto s = d.set("project", parts->first); !s) return s;
        if (auto s = d.set("slug", parts->second); !s) return s;
    }
    std::string project = d.getString("project");
    auto r = client.get(repositoryPath(project, determineSlug(d)));
    if (!r.ok()) return fail(r.errorText());
    if (r.response->statusCode != 200) return ok();
    auto repo = api::decode<Repository>(*r.response);
    if (!repo) return fail(repo.error());

    std::vector<Status> sets{d.set("name", repo->name)};
    if (!repo->slug.empty() && repo->slug != repo->name) sets.push_back(d.set("slug", repo->slug));
    sets.push_back(d.set("description", repo->description.value_or("")));
    sets.push_back(d.set("forkable", repo->forkable));
    sets.push_back(d.set("public", repo->isPublic));
    for (const auto& clone : repo->links.clone)
        sets.push_back(d.set(clone.name == "http" ? "clone_https" : "clone_ssh", clone.href));
    auto lfs = client.get(lfsPath(project, determineSlug(d)));
    sets.push_back(d.set("enable_git_lfs", lfs.ok() && lfs.response->statusCode == 200));
    for (const auto& s : sets)
        if (!s) return s;
    return ok();
}

Status resourceRepositoryUpdate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    std::string project = d.getString("project");
    std::string slug = determineSlug(d);
    auto r = provider->bitbucketClient->put(repositoryPath(project, slug),
                                            api::encode(newRepositoryUpdateFromResource(d)));
    if (!r.ok()) return fail(r.errorText());
    if (auto s = handleRepositoryGitLFSChanges(d, *provider->bitbucketClient, project, slug); !s) return s;
    return resourceRepositoryRead(d, meta);
}

client::Result createNewRepository(const BitbucketClient& client, const ResourceData& d,
                                         const std::string& project) {
    return client.post("/rest/api/1.0/projects/" + escapePathSegment(project) + "/repos",
                       api::encode(newRepositoryFromResource(d)));
}

// Forks forkProject/forkSlug into `project` under the name `slug`.
client::Result createNewRepositoryFromFork(const BitbucketClient& client, const std::string& project,
                                                 const std::string& slug, const std::string& forkProject,
                                                 const std::string& forkSlug) {
    return client.post(repositoryPath(forkProject, forkSlug), api::encode(RepositoryFork{slug, {project}}));
}

Status resourceRepositoryCreate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    const BitbucketClient& client = *provider->bitbucketClient;
    std::string project = d.getString("project");
    std::string slug = determineSlug(d);
    std::string forkProject = d.getString("fork_repository_project");
    std::string forkSlug = d.getString("fork_repository_slug");
    bool fork = !forkProject.empty() || !forkSlug.empty();
    if (fork && (forkProject.empty() || forkSlug.empty()))
        return fail("both fork_repository_project and fork_repository_slug need to be specified when forking an "
                    "existing repository");

    auto r = fork ? createNewRepositoryFromFork(client, project, slug, forkProject, forkSlug)
                  : createNewRepository(client, d, project);
    if (!r.ok()) return fail(r.errorText());
    // Without a configured slug the server derives one from the name ("My
    // Repo" becomes "my-repo") and addresses the repository only by it: its
    // answer names it. An answer without one leaves the name as the slug.
    if (d.getString("slug").empty()) {
        if (auto created = api::decode<Repository>(*r.response); created && !created->slug.empty()) {
            slug = created->slug;
            if (auto s = d.set("slug", slug); !s) return s;
        }
    }
    d.setId(project + "/" + slug);
    if (auto s = handleRepositoryGitLFSChanges(d, client, project, slug); !s) return s;
    // A fork starts as a copy of its origin; the update gives it the
    // configured description and flags.
    if (fork) return resourceRepositoryUpdate(d, meta);
    return resourceRepositoryRead(d, meta);
}

Status resourceRepositoryDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->remove(repositoryPath(d.getString("project"), determineSlug(d)));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

std::expected<bool, Error> resourceRepositoryExists(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    std::string project = d.getString("project");
    std::string slug = determineSlug(d);
    if (!d.id().empty()) {
        auto parts = splitRepositoryId(d.id());
        if (!parts) return fail(kRepositoryIdFormat);
        std::tie(project, slug) = *parts;
    }
    auto r = provider->bitbucketClient->get(repositoryPath(project, slug));
    if (!r.ok()) return fail("failed to get repository " + project + "/" + slug + " from bitbucket: " + r.errorText());
    return r.response->statusCode == 200;
}

}  // namespace

Resource resourceRepository() {
    Resource r;
    r.schema = {
        {"name", string().required().forceNew()},
        {"slug", string().optional().computed().validate(validateRepositorySlug)},
        {"project", string().required().forceNew()},
        {"description", string().optional()},
        {"forkable", boolean().optional().defaultValue(Value::Bool(true))},
        {"public", boolean().optional().defaultValue(Value::Bool(false))},
        {"fork_repository_project", string().optional().forceNew()},
        {"fork_repository_slug", string().optional().forceNew()},
        {"enable_git_lfs", boolean().optional().defaultValue(Value::Bool(false))},
        {"clone_ssh", string().computed()},
        {"clone_https", string().computed()},
    };
    r.create = resourceRepositoryCreate;
    r.read = resourceRepositoryRead;
    r.update = resourceRepositoryUpdate;
    r.del = resourceRepositoryDelete;
    r.exists = resourceRepositoryExists;
    r.importable = true;
    return r;
}

}  // namespace bitbucket
