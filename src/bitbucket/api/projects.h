// Projects and repositories as the core REST API (/rest/api/1.0/projects)
// writes and reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bitbucket/api/json_record.h"

namespace bitbucket::api {

struct Project {
    std::string name;
    std::string key;
    // Left out of a create when empty; an update always writes it ("" clears
    // it: the server's update is partial).
    std::optional<std::string> description;
    bool isPublic = false;
    std::string avatar;

    static constexpr auto jsonFields() {
        return std::tuple{field("name", &Project::name, Omit::Empty), field("key", &Project::key, Omit::Empty),
                          field("description", &Project::description, Omit::Empty),
                          // Always written: a body without "public" would leave a
                          // public project public.
                          field("public", &Project::isPublic), field("avatar", &Project::avatar, Omit::Empty)};
    }
};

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
    // As Project::description.
    std::optional<std::string> description;
    bool forkable = false;
    bool isPublic = false;
    RepositoryLinks links;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &Repository::name, Omit::Empty), field("slug", &Repository::slug, Omit::Empty),
                          field("description", &Repository::description, Omit::Empty),
                          field("forkable", &Repository::forkable),
                          // Always written, as "forkable": leaving it out would keep a
                          // public repository public.
                          field("public", &Repository::isPublic), field("links", &Repository::links)};
    }
};

struct RepositoryForkProject {
    std::string key;
    static constexpr auto jsonFields() { return std::tuple{field("key", &RepositoryForkProject::key, Omit::Empty)}; }
};

// The body of a fork: the new repository's name and project.
struct RepositoryFork {
    std::string name;
    RepositoryForkProject project;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &RepositoryFork::name, Omit::Empty), field("project", &RepositoryFork::project)};
    }
};

}  // namespace bitbucket::api
