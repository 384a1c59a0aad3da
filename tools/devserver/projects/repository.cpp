// Repositories of a project: create, read, update, delete, fork, the paged
// listing and Git LFS enablement.
//
// A repository is addressed only by its slug (exactly or in any letter
// case), as on the server: "My Repo" gets the slug "my-repo", and a path
// that names "My Repo" reaches nothing (404).
#include <cctype>

#include "core.h"
#include "families.h"

namespace devserver {

namespace {

constexpr const char* kDuplicateRepository = "com.atlassian.bitbucket.repository.DuplicateRepositoryNameException";

// Wider than what deriveSlug produces: a slug given by the client may hold upper case, "." and
// "_", whereas a derived one has only a-z, 0-9 and "-".
bool slugCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// The server's slug of a name: lower case, every run of characters other
// than (ASCII) letters and digits replaced by one "-", without a leading or
// trailing "-" ("team/app" gives "team-app", " My  Repo! " gives "my-repo").
std::string deriveSlug(std::string_view name) {
    std::string slug;
    bool inRun = false;
    // inRun lets only the first character of a run write a "-", so " My  Repo! " becomes
    // "-my-repo-" at this stage.
    for (char c : toLower(name)) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep) {
            slug.push_back(c);
            inRun = false;
        } else if (!inRun) {
            slug.push_back('-');
            inRun = true;
        }
    }
    auto first = slug.find_first_not_of('-');
    // A name such as "!!!" leaves only "-" and gives an empty slug, which createRepository and
    // forkRepository turn into a 400.
    if (first == std::string::npos) return {};
    auto last = slug.find_last_not_of('-');
    // For "-my-repo-" first is 1 and last is 7, so 7 characters are kept: "my-repo".
    return slug.substr(first, last - first + 1);
}

// Applies to slugs sent by the client. It checks but does not normalize: "My.Repo" passes and is
// stored in that spelling, with insert lowering only the map key.
std::optional<Reply> checkSlug(std::string_view slug) {
    if (slug.empty() || slug.size() > 128) return badRequest("A repository slug must be 1 to 128 characters long.");
    for (char c : slug) {
        if (!slugCharacter(c)) {
            return badRequest("A repository slug may only contain letters, numbers, \".\", \"_\" and \"-\".");
        }
    }
    return std::nullopt;
}

// Runs before any member is read, so a wrong type is answered with a 400 naming the field. A null
// passes, and contains() guards operator[], which needs an existing key on a const object.
std::optional<Reply> checkTypes(const nlohmann::json& body) {
    for (const char* key : {"name", "slug", "description"}) {
        if (body.contains(key) && !body[key].is_string() && !body[key].is_null()) {
            return badRequest(std::string(key) + " must be a string.");
        }
    }
    for (const char* key : {"forkable", "public"}) {
        if (body.contains(key) && !body[key].is_boolean() && !body[key].is_null()) {
            return badRequest(std::string(key) + " must be a boolean.");
        }
    }
    return std::nullopt;
}

// Adds a repository whose slug and name are already checked against clashes.
Repository& insert(Project& project, Repository repository) {
    // Keeps two indexes in step: repositories is keyed by the lower-case slug, and slugByName
    // leads from a name to that key. Both the key and the name entry must be taken before the move
    // empties repository. emplace keeps an entry that already exists, so without a preceding
    // clash() check the new repository would be dropped and the old one returned.
    std::string id = toLower(repository.slug);
    project.slugByName[repository.name] = id;
    return project.repositories.emplace(id, std::move(repository)).first->second;
}

std::optional<Reply> clash(const Project& project, std::string_view slug, std::string_view name,
                           const Repository* except = nullptr) {
    // Slugs are compared in lower case, names as written: with "App" (slug "app") stored, a new
    // "app" passes the name test but its derived slug still collides. except is compared by
    // address, so an update has to pass the stored entry itself, not its copy.
    auto bySlug = project.repositories.find(toLower(slug));
    if (bySlug != project.repositories.end() && &bySlug->second != except) {
        return conflict("This repository URL is already taken by '" + bySlug->second.name + "' in this project.",
                        kDuplicateRepository);
    }
    auto byName = project.slugByName.find(std::string(name));
    if (byName != project.slugByName.end()) {
        // The name index yields only a slug key, so the repository is fetched to tell whether the
        // name belongs to except.
        auto it = project.repositories.find(byName->second);
        if (it != project.repositories.end() && &it->second != except) {
            return conflict("This repository name is already taken.", kDuplicateRepository);
        }
    }
    return std::nullopt;
}

Reply createRepository(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    if (auto error = checkTypes(body.value)) return *error;
    Repository repository;
    repository.name = stringMember(body.value, "name").value_or("");
    if (repository.name.empty()) return badRequest("Repository name is required.");
    std::string slug = stringMember(body.value, "slug").value_or("");
    // An empty slug counts as none and is derived from the name: "My Repo" alone gives "my-repo".
    // Only a slug the client did send needs checkSlug.
    if (slug.empty()) {
        slug = deriveSlug(repository.name);
        if (slug.empty()) return badRequest("The repository name must contain at least one letter or number.");
    } else if (auto error = checkSlug(slug)) {
        return *error;
    }
    repository.slug = slug;
    repository.description = stringMember(body.value, "description").value_or("");
    repository.forkable = boolMember(body.value, "forkable").value_or(true);
    repository.isPublic = boolMember(body.value, "public").value_or(false);

    // Everything above depends on the body alone, so the lock is taken only now. It is then held
    // through clash() and insert(), otherwise two requests could both find the same slug free.
    std::lock_guard lock(core.mutex());
    Project* project = core.store().project(request.param("key"));
    if (!project) return projectNotFound(request.param("key"));
    if (auto error = clash(*project, repository.slug, repository.name)) return *error;
    // Drawn after the last check, so refused requests leave no gap in the ids.
    repository.id = core.store().nextRepositoryId++;
    Repository& stored = insert(*project, std::move(repository));
    return jsonReply(201, repositoryJson(core, *project, stored));
}

// The body is optional: an empty one means no overrides, so target project and name come from the
// origin. Since names are unique within a project, a fork into the origin's own project needs a
// new name, or clash() refuses it.
Reply forkRepository(Core& core, const Request& request) {
    nlohmann::json body = nlohmann::json::object();
    if (!request.body.empty()) {
        auto parsed = objectBody(request);
        if (parsed.error) return *parsed.error;
        body = std::move(parsed.value);
    }
    if (auto error = checkTypes(body)) return *error;
    std::string targetKey;
    if (body.contains("project")) {
        if (!body["project"].is_object()) return badRequest("project must be an object.");
        // A project object without a key leaves targetKey empty, which later selects the source
        // project.
        targetKey = stringMember(body["project"], "key").value_or("");
    }

    std::lock_guard lock(core.mutex());
    auto& store = core.store();
    Project* source = store.project(request.param("key"));
    if (!source) return projectNotFound(request.param("key"));
    Repository* origin = source->repository(request.param("slug"));
    if (!origin) return repositoryNotFound(source->key, request.param("slug"));
    if (!origin->forkable) {
        return failure(400, "Repository " + source->key + "/" + origin->slug + " is not forkable.",
                       "com.atlassian.bitbucket.repository.RepositoryForkDisabledException");
    }
    // source and target may be the same object, so everything needed from origin is read before
    // insert() changes the target.
    Project* target = targetKey.empty() ? source : store.project(targetKey);
    if (!target) return projectNotFound(targetKey);

    Repository fork;
    fork.name = stringMember(body, "name").value_or("");
    if (fork.name.empty()) fork.name = origin->name;
    // The slug follows the fork's name, not the origin's slug: an origin named "My Repo" with the
    // slug "custom" is forked as "my-repo".
    fork.slug = deriveSlug(fork.name);
    if (fork.slug.empty()) return badRequest("The repository name must contain at least one letter or number.");
    fork.description = origin->description;
    // Stores a JSON snapshot instead of a pointer, so renaming or deleting the origin later
    // neither changes it nor leaves it dangling.
    fork.origin = repositoryJson(core, *source, *origin);
    if (auto error = clash(*target, fork.slug, fork.name)) return *error;
    fork.id = store.nextRepositoryId++;
    Repository& stored = insert(*target, std::move(fork));
    return jsonReply(201, repositoryJson(core, *target, stored));
}

Reply readRepository(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    Project* project = core.store().project(request.param("key"));
    if (!project) return projectNotFound(request.param("key"));
    Repository* repository = project->repository(request.param("slug"));
    // Project and repository are looked up separately, so the 404 tells which of the two is
    // missing.
    if (!repository) return repositoryNotFound(project->key, request.param("slug"));
    return jsonReply(200, repositoryJson(core, *project, *repository));
}

// Updates are partial, as on the server: a field the body leaves out keeps its
// current value, and a non-empty slug other than the current one renames the
// slug.
Reply updateRepository(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    if (auto error = checkTypes(body.value)) return *error;

    std::lock_guard lock(core.mutex());
    Project* project = core.store().project(request.param("key"));
    if (!project) return projectNotFound(request.param("key"));
    Repository* current = project->repository(request.param("slug"));
    if (!current) return repositoryNotFound(project->key, request.param("slug"));

    // Works on a copy, so an error further down leaves the stored repository untouched. The copy
    // also carries over what the body cannot set, such as the id and the LFS flag.
    Repository updated = *current;
    // An empty name is ignored, unlike in a project update, where it is an error. A new name does
    // not touch the slug, so existing paths keep working.
    if (auto name = stringMember(body.value, "name"); name && !name->empty()) updated.name = *name;
    updated.description = stringMember(body.value, "description").value_or(current->description);
    updated.forkable = boolMember(body.value, "forkable").value_or(current->forkable);
    updated.isPublic = boolMember(body.value, "public").value_or(current->isPublic);
    // The comparison is case-sensitive, so "my-repo" to "My-Repo" counts as a rename. It gets
    // through clash() because the only entry under that lower-case key is the repository itself.
    if (auto slug = stringMember(body.value, "slug"); slug && !slug->empty() && *slug != current->slug) {
        if (auto error = checkSlug(*slug)) return *error;
        updated.slug = *slug;
    }
    // Passing current keeps an update that retains its slug or name from clashing with itself.
    if (auto error = clash(*project, updated.slug, updated.name, current)) return *error;

    // The old entries go first, under the old name and slug: insert() may use other keys, and with
    // an unchanged slug its emplace would keep the old repository. The name has to be erased
    // before the repository, because the next line destroys what current points to.
    project->slugByName.erase(current->name);
    project->repositories.erase(toLower(current->slug));
    Repository& stored = insert(*project, std::move(updated));
    return jsonReply(200, repositoryJson(core, *project, stored));
}

// 202 when the repository is deleted, 204 when none matches, as the server
// answers.
Reply deleteRepository(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    Project* project = core.store().project(request.param("key"));
    if (!project) return projectNotFound(request.param("key"));
    Repository* repository = project->repository(request.param("slug"));
    // Only a missing repository gives 204; a missing project is still a 404.
    if (!repository) return emptyReply(204);
    // Both indexes are cleared, the name first, since repository is gone once its own entry is
    // erased.
    project->slugByName.erase(repository->name);
    project->repositories.erase(toLower(repository->slug));
    return emptyReply(202);
}

Reply listRepositories(Core& core, const Request& request) {
    std::vector<nlohmann::json> values;
    {
        // The scope ends the lock before paging, which works on the rendered copies alone. An
        // unknown project returns from inside it, so it is a 404 and not an empty page.
        std::lock_guard lock(core.mutex());
        Project* project = core.store().project(request.param("key"));
        if (!project) return projectNotFound(request.param("key"));
        values.reserve(project->repositories.size());
        for (const auto& [id, repository] : project->repositories) {
            values.push_back(repositoryJson(core, *project, repository));
        }
    }
    return core.pageReply(request, values);
}

// Git LFS: PUT enables, DELETE disables, GET answers 200 when enabled and 404
// when not.
Reply gitLfs(Core& core, const Request& request) {
    // One handler serves the three methods because they share the lookup and its 404s. PUT and
    // DELETE set the flag whatever it was before, so repeating them gives 204 again.
    std::lock_guard lock(core.mutex());
    Project* project = core.store().project(request.param("key"));
    if (!project) return projectNotFound(request.param("key"));
    Repository* repository = project->repository(request.param("slug"));
    if (!repository) return repositoryNotFound(project->key, request.param("slug"));
    if (request.method == "PUT") {
        repository->gitLfs = true;
        return emptyReply(204);
    }
    if (request.method == "DELETE") {
        repository->gitLfs = false;
        return emptyReply(204);
    }
    // Reached by reads only, as PUT and DELETE have returned. The exception name in the reply sets
    // this 404 apart from that of a missing repository.
    if (!repository->gitLfs) {
        return notFound("Git LFS is not enabled for " + project->key + "/" + repository->slug + ".",
                        "com.atlassian.bitbucket.lfs.LfsNotEnabledException");
    }
    return jsonReply(200, {{"enabled", true}});
}

}  // namespace

void registerRepositories(Core& core) {
    // The handlers capture this pointer, so core must outlive its routes.
    Core* c = &core;
    const char* collection = "/rest/api/1.0/projects/{key}/repos";
    const char* item = "/rest/api/1.0/projects/{key}/repos/{slug}";
    const char* lfs = "/rest/git-lfs/admin/projects/{key}/repos/{slug}/enabled";
    core.route("POST", collection, [c](const Request& r) { return createRepository(*c, r); });
    core.route("GET", collection, [c](const Request& r) { return listRepositories(*c, r); });
    // POST on an existing repository's path forks it; creating one is a POST on the collection.
    core.route("POST", item, [c](const Request& r) { return forkRepository(*c, r); });
    core.route("GET", item, [c](const Request& r) { return readRepository(*c, r); });
    core.route("PUT", item, [c](const Request& r) { return updateRepository(*c, r); });
    core.route("DELETE", item, [c](const Request& r) { return deleteRepository(*c, r); });
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        core.route(method, lfs, [c](const Request& r) { return gitLfs(*c, r); });
    }
}

}  // namespace devserver
