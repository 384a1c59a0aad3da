// gitcairn_repository: one Git repository inside a project, created empty or
// as a fork, with its description, flags, Git LFS switch and clone URLs.
#include "bitbucket/api/projects.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/ids.h"

namespace bitbucket::resources::projects {

using namespace terraform::sdk;
using client::BitbucketClient;
using client::escapePathSegment;

namespace {

// Shared by the read and the existence check, so an ID that does not split gives the same message
// from either.
const std::string kRepositoryIdFormat = idFormatError("project/slug");

// A configured slug becomes the second part of the resource ID
// "project/slug", so it cannot hold the separator.
Validation validateRepositorySlug(const Value& value, const std::string& key) {
    // An empty result means the slug is accepted. A value not yet known at plan time passes, and
    // the order of the tests matters: asString is reached only for a known string. `team/app` is
    // refused, since `PLAT/team/app` would no longer split into two parts.
    Validation v;
    if (value.isKnown() && value.type().kind() == terraform::values::Type::Kind::String &&
        value.asString().find('/') != std::string::npos)
        v.errors.push_back("expected " + key + " to contain no \"/\" (the ID joins project and slug with \"/\"), got " +
                           value.asString());
    return v;
}

const Attributes<api::Repository>& repositoryAttributes() {
    // Built on the first call and shared afterwards; schema, request body and read all work from
    // this one table. Entries without a member pointer, such as `project`, `enable_git_lfs` and
    // the clone URLs, have no field in the record, so the functions below must set or read them by
    // hand.
    static const auto attributes =
        Attributes<api::Repository>()
            .add("id", idAttribute("The ID: `project/slug`, with the slug the server addresses the repository by (`PLAT/my-repo` for a repository named `My Repo`)."))
            .add("project", string().required().forceNew().description("The key of the project that holds the repository."))
            .add("name", string().required().forceNew().description("The repository's name."), &api::Repository::name,
                 Mapping::Both)
            // Sent as configured; read back only when the server's differs from its name (see the read).
            .add("slug",
                 string().optional().computed().validate(validateRepositorySlug).description(
                     "The repository's slug, which addresses it in every request and in the ID. Without it the server "
                     "derives the slug from the name (lower case, every run of other characters than letters and "
                     "digits made one `-`, none at the ends: `My Repo` gets `my-repo`, `team/app` gets `team-app`), "
                     "and the slug of its answer is stored here. A configured slug is sent as given and must not "
                     "contain `/`."),
                 &api::Repository::slug, Mapping::Sent)
            .add("description",
                 string().optional().description(
                     "The repository's description. Removing it, or setting `\"\"`, clears the description on the "
                     "server. A fork starts with the description of its origin: give it one of its own."),
                 &api::Repository::description)
            .add("forkable",
                 boolean().optional().defaultValue(Value::Bool(true)).description("Whether the repository may be forked."),
                 &api::Repository::forkable)
            .add("public",
                 boolean().optional().defaultValue(Value::Bool(false)).description(
                     "Whether the repository is public. Always sent: `false` (or leaving it out) makes a public "
                     "repository private again."),
                 &api::Repository::isPublic)
            .add("fork_repository_project",
                 string().optional().forceNew().description(
                     "Together with `fork_repository_slug`: fork that repository instead of creating an empty one. "
                     "Never read back: after an import it is empty."))
            .add("fork_repository_slug",
                 string().optional().forceNew().description(
                     "Together with `fork_repository_project`: the slug of the repository to fork."))
            .add("enable_git_lfs",
                 boolean().optional().defaultValue(Value::Bool(false)).description(
                     "Switches Git LFS on or off for the repository."))
            .add("clone_ssh", string().computed().description("The SSH clone URL the server reports."))
            .add("clone_https", string().computed().description("The HTTP(S) clone URL the server reports."));
    return attributes;
}

// The slug that addresses the repository: `slug` when set, else `name` as
// written. Once the repository exists `slug` holds the slug the server gave
// it, so only a create without a configured slug falls back to the name.
std::string determineSlug(const ResourceData& d) {
    // With name `My Repo` and no slug this gives `My Repo`; once `my-repo` has been stored it
    // gives `my-repo`. The result therefore depends on when it is called, before or after the slug
    // is set.
    std::string slug = d.getString("slug");
    return slug.empty() ? d.getString("name") : slug;
}

// The body of a create: an empty description is left out.
api::Repository newRepositoryFromResource(const ResourceData& d) {
    api::Repository r = repositoryAttributes().record(d);
    // Resetting the optional is what tells "no description" from "an empty one". Only the create
    // does this; the update encodes the record directly, because there the empty text has to reach
    // the server.
    if (r.description->empty()) r.description.reset();
    return r;
}

// Project and slug are escaped separately, so the slashes written here stay the only separators
// this function adds. The same path serves get, put and remove, and a post to it forks the
// repository.
std::string repositoryPath(const std::string& project, const std::string& slug) {
    return "/rest/api/1.0/projects/" + escapePathSegment(project) + "/repos/" + escapePathSegment(slug);
}

// The LFS switch lives under another root than the repository itself and has no body: a put turns
// it on, a remove turns it off, and a get tells its state.
std::string lfsPath(const std::string& project, const std::string& slug) {
    return "/rest/git-lfs/admin/projects/" + escapePathSegment(project) + "/repos/" + escapePathSegment(slug) +
           "/enabled";
}

// "project/slug" → the two parts, or nothing when the ID has another shape.
std::optional<std::pair<std::string, std::string>> splitRepositoryId(const std::string& id) {
    auto parts = splitId(id, '/', 2);
    if (!parts) return std::nullopt;
    return std::pair{(*parts)[0], (*parts)[1]};
}

// Sends at most one request, and none when the switch already stands as configured. A new
// repository with `true` gets a put, an existing one going from `true` to `false` gets a remove,
// and one whose value is unchanged returns ok without a call.
Status handleRepositoryGitLFSChanges(ResourceData& d, const BitbucketClient& client, const std::string& project,
                                     const std::string& slug) {
    bool enable = d.getBool("enable_git_lfs");
    // The first half covers a create, where the switch must be sent if it is wanted; the second
    // covers a later edit in either direction.
    bool acts = (d.isNewResource() && enable) || d.hasChange("enable_git_lfs");
    if (!acts) return ok();
    return status(enable ? client.putOnly(lfsPath(project, slug)) : client.remove(lfsPath(project, slug)));
}

Status resourceRepositoryRead(ResourceData& d, const GitcairnProvider& provider) {
    const BitbucketClient& client = *provider.bitbucketClient;
    // After an import the ID is all there is, so project and slug are taken from it before
    // anything is requested: `PLAT/my-repo` sets `PLAT` and `my-repo`. Both must be set ahead of
    // the path below, which is built from the attributes.
    if (!d.id().empty()) {
        auto parts = splitRepositoryId(d.id());
        if (!parts) return fail(kRepositoryIdFormat);
        d.set("project", parts->first);
        d.set("slug", parts->second);
    }
    std::string project = d.getString("project");
    auto repo = getRecord<api::Repository>(client, repositoryPath(project, determineSlug(d)));
    if (!repo) return fail(repo.error());
    // Two levels are checked: the outer one holds a failed call, the inner one an answer without a
    // record. The second is no error; it ends the read with the stored attributes untouched, apart
    // from project and slug.
    if (!*repo) return ok();
    repositoryAttributes().store(**repo, d);
    // `slug` is mapped as sent only, so it is written here by hand. For name `My Repo` the
    // server's `my-repo` is stored; when name and slug are both `my-repo` nothing is written and
    // the slug taken from the ID stays.
    if (!(*repo)->slug.empty() && (*repo)->slug != (*repo)->name) d.set("slug", (*repo)->slug);
    // Only the link named `http` goes to `clone_https`; a link with any other name lands in
    // `clone_ssh`, and the last one of a kind wins.
    for (const auto& clone : (*repo)->links.clone) d.set(clone.name == "http" ? "clone_https" : "clone_ssh", clone.href);
    // The slug is determined again because the lines above may just have replaced it.
    auto lfs = client.get(lfsPath(project, determineSlug(d)));
    // The state comes from the status alone: 200 is on. Every other outcome, a failed call
    // included, is stored as `false` and does not fail the read.
    d.set("enable_git_lfs", lfs.ok() && lfs.response->statusCode == 200);
    return ok();
}

// The whole record, the description included ("" clears it).
Status resourceRepositoryUpdate(ResourceData& d, const GitcairnProvider& provider) {
    std::string project = d.getString("project");
    std::string slug = determineSlug(d);
    auto r = provider.bitbucketClient->put(repositoryPath(project, slug), api::encode(repositoryAttributes().record(d)));
    if (!r.ok()) return status(r);
    // LFS is not part of the record, so it needs its own request after the put has succeeded. If
    // it fails, the update returns that error and the final read is skipped, although the record
    // has already been written.
    if (auto s = handleRepositoryGitLFSChanges(d, *provider.bitbucketClient, project, slug); !s) return s;
    return resourceRepositoryRead(d, provider);
}

client::Result createNewRepository(const BitbucketClient& client, const ResourceData& d, const std::string& project) {
    return client.post("/rest/api/1.0/projects/" + escapePathSegment(project) + "/repos",
                       api::encode(newRepositoryFromResource(d)));
}

// Forks forkProject/forkSlug into `project` under the name `slug`.
client::Result createNewRepositoryFromFork(const BitbucketClient& client, const std::string& project,
                                           const std::string& slug, const std::string& forkProject,
                                           const std::string& forkSlug) {
    // Posting to the origin's own path is what makes this a fork. The body carries just the new
    // name and the target project, so description and flags cannot be given here.
    return client.post(repositoryPath(forkProject, forkSlug), api::encode(api::RepositoryFork{slug, {project}}));
}

Status resourceRepositoryCreate(ResourceData& d, const GitcairnProvider& provider) {
    const BitbucketClient& client = *provider.bitbucketClient;
    std::string project = d.getString("project");
    std::string slug = determineSlug(d);
    std::string forkProject = d.getString("fork_repository_project");
    std::string forkSlug = d.getString("fork_repository_slug");
    // One fork attribute is enough to count as a fork, so that a half-filled pair is refused
    // instead of silently creating an empty repository. The check comes before the first request.
    bool fork = !forkProject.empty() || !forkSlug.empty();
    if (fork && (forkProject.empty() || forkSlug.empty()))
        return fail("both fork_repository_project and fork_repository_slug need to be specified when forking an "
                    "existing repository");

    auto r = fork ? createNewRepositoryFromFork(client, project, slug, forkProject, forkSlug)
                  : createNewRepository(client, d, project);
    if (!r.ok()) return status(r);
    // Without a configured slug the server derives one from the name ("My
    // Repo" becomes "my-repo") and addresses the repository only by it: its
    // answer names it. An answer without one leaves the name as the slug.
    if (d.getString("slug").empty()) {
        // An answer that cannot be decoded is treated like one without a slug. It does not fail
        // the create, because the post has already succeeded.
        if (auto created = api::decode<api::Repository>(*r.response); created && !created->slug.empty()) {
            slug = created->slug;
            // Stored as well as kept in the local variable: the update that follows a fork calls
            // determineSlug again and must find the server's slug, not the name.
            d.set("slug", slug);
        }
    }
    // Set before the remaining requests, so that an error in one of them still leaves the resource
    // with the ID of the repository that was created. For project `PLAT` and slug `my-repo` it is
    // `PLAT/my-repo`.
    d.setId(project + "/" + slug);
    if (auto s = handleRepositoryGitLFSChanges(d, client, project, slug); !s) return s;
    // A fork starts as a copy of its origin; the update gives it the
    // configured description and flags.
    if (fork) return resourceRepositoryUpdate(d, provider);
    return resourceRepositoryRead(d, provider);
}

Status resourceRepositoryDelete(ResourceData& d, const GitcairnProvider& provider) {
    return status(provider.bitbucketClient->remove(repositoryPath(d.getString("project"), determineSlug(d))));
}

// A failed call is reported as an error rather than as absence; a successful answer with a status
// other than 200 means the repository is not there.
std::expected<bool, Error> resourceRepositoryExists(ResourceData& d, const GitcairnProvider& provider) {
    std::string project = d.getString("project");
    std::string slug = determineSlug(d);
    // The ID takes precedence over the attributes, which may still be empty for an imported
    // resource.
    if (!d.id().empty()) {
        auto parts = splitRepositoryId(d.id());
        if (!parts) return fail(kRepositoryIdFormat);
        std::tie(project, slug) = *parts;
    }
    auto r = provider.bitbucketClient->get(repositoryPath(project, slug));
    if (!r.ok()) return fail("failed to get repository " + project + "/" + slug + " from bitbucket: " + r.errorText());
    return r.response->statusCode == 200;
}

Resource resourceRepository() {
    Definition r;
    r.description =
        "Manages one Git repository of a project: created empty or as a fork, with its description, flags, Git LFS "
        "switched on or off, and its clone URLs.";
    r.schema = repositoryAttributes().schema();
    r.create = resourceRepositoryCreate;
    r.read = resourceRepositoryRead;
    r.update = resourceRepositoryUpdate;
    r.del = resourceRepositoryDelete;
    r.exists = resourceRepositoryExists;
    // Import works because the read rebuilds project and slug from the ID alone.
    r.importable = true;
    return r;
}

}  // namespace

const catalogue::Registration repositoryType = catalogue::resource("gitcairn_repository", resourceRepository);

}  // namespace bitbucket::resources::projects
