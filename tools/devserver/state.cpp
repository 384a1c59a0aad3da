// The store's lookups and the records that several families answer, in the
// server's JSON shapes.
#include <cctype>

#include "core.h"

namespace devserver {

namespace {

// The URL-safe form of a name that the server gives a user.
std::string userSlug(std::string_view name) {
    // One character comes out for each byte that goes in: "Jane Doe" becomes "jane_doe". Different
    // names can share a slug, as "a b" and "a+b" both give "a_b".
    std::string slug;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        slug.push_back(std::isalnum(u) || c == '.' || c == '-' || c == '_' ? static_cast<char>(std::tolower(u)) : '_');
    }
    return slug;
}

// marketplaceDownloadUrl writes this prefix and parseMarketplaceDownload searches for it, so a
// change here alters both together.
constexpr std::string_view kDownloadPrefix = "/__devserver/marketplace/download/";

}  // namespace

// ---- lookups ----------------------------------------------------------------------

Project* Store::project(std::string_view key) {
    // Keys are stored in upper case, so "prj" finds "PRJ". The pointer leads into the map and
    // holds until that project is erased.
    auto it = projects.find(toUpper(key));
    return it == projects.end() ? nullptr : &it->second;
}

Repository* Project::repository(std::string_view slug) {
    auto it = repositories.find(toLower(slug));
    return it == repositories.end() ? nullptr : &it->second;
}

// A name match in any letter case comes first; failing that, the users are scanned for a slug
// equal to the text exactly as given. So "jane_doe" finds "Jane Doe", but "Jane_Doe" does not.
// When slugs clash, the first user in map order wins.
User* Store::user(std::string_view name) {
    if (auto it = users.find(toLower(name)); it != users.end()) return &it->second;
    for (auto& [id, user] : users)
        if (userSlug(user.name) == name) return &user;
    return nullptr;
}

Group* Store::group(std::string_view name) {
    auto it = groups.find(toLower(name));
    return it == groups.end() ? nullptr : &it->second;
}

// Nothing moves on its own: a due install shows in plugins only after this runs. The steady clock
// keeps changes of the system time from shifting the delay.
void Store::settleInstalls() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = pendingInstalls.begin(); it != pendingInstalls.end();) {
        if (it->second.readyAt <= now) {
            // An install over an installed plugin keeps its licence.
            auto& slot = plugins[it->first];
            // Taken out before the next line overwrites the slot. For a plugin not installed yet,
            // the slot was just created empty and there is no licence to carry; a licence the new
            // plugin brings wins over the old one.
            auto license = std::move(slot.license);
            slot = std::move(it->second.plugin);
            if (!slot.license) slot.license = std::move(license);
            // erase returns the next entry; advancing the erased iterator would be undefined.
            it = pendingInstalls.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- records ----------------------------------------------------------------------

nlohmann::json projectJson(const Core& core, const Project& project) {
    nlohmann::json record = {{"key", project.key}, {"id", project.id}, {"name", project.name}};
    if (!project.description.empty()) record["description"] = project.description;
    record["public"] = project.isPublic;
    record["type"] = "NORMAL";
    record["links"] = {{"self", nlohmann::json::array(
                                    {{{"href", core.baseUrl() + "/projects/" + escapeSegment(project.key)}}})}};
    return record;
}

nlohmann::json repositoryJson(const Core& core, const Project& project, const Repository& repository) {
    // Clone links use the project key in lower case, the self link as created: PRJ and my-repo
    // give /scm/prj/my-repo.git and /projects/PRJ/repos/my-repo/browse.
    std::string keyLower = toLower(project.key);
    std::string slug = escapeSegment(repository.slug);
    nlohmann::json record = {{"slug", repository.slug}, {"id", repository.id}, {"name", repository.name}};
    if (!repository.description.empty()) record["description"] = repository.description;
    record["scmId"] = "git";
    record["state"] = "AVAILABLE";
    record["statusMessage"] = "Available";
    record["forkable"] = repository.forkable;
    record["project"] = projectJson(core, project);
    record["public"] = repository.isPublic;
    if (repository.origin) record["origin"] = *repository.origin;
    record["links"] = {
        {"clone", nlohmann::json::array(
                      {{{"href", core.baseUrl() + "/scm/" + escapeSegment(keyLower) + "/" + slug + ".git"},
                        {"name", "http"}},
                       {{"href", "ssh://git@127.0.0.1:7999/" + escapeSegment(keyLower) + "/" + slug + ".git"},
                        {"name", "ssh"}}})},
        {"self", nlohmann::json::array({{{"href", core.baseUrl() + "/projects/" + escapeSegment(project.key) +
                                                      "/repos/" + slug + "/browse"}}})}};
    return record;
}

nlohmann::json userJson(const Core& core, const User& user) {
    // The slug holds only letters, digits, dots, dashes and underscores, so it goes into the link
    // without escaping.
    std::string slug = userSlug(user.name);
    return {{"name", user.name},
            {"emailAddress", user.emailAddress},
            {"id", user.id},
            {"displayName", user.displayName},
            {"active", user.active},
            {"slug", slug},
            {"type", "NORMAL"},
            {"links", {{"self", nlohmann::json::array({{{"href", core.baseUrl() + "/users/" + slug}}})}}}};
}

nlohmann::json accessKeyJson(const AccessKey& key) {
    return {{"id", key.id}, {"text", key.text}, {"label", key.label}};
}

std::optional<std::string> refMatcherTypeName(std::string_view typeId) {
    if (typeId == "ANY_REF") return "Any branch";
    if (typeId == "BRANCH") return "Branch";
    if (typeId == "PATTERN") return "Pattern";
    if (typeId == "MODEL_BRANCH") return "Branching model branch";
    if (typeId == "MODEL_CATEGORY") return "Branching model category";
    return std::nullopt;
}

nlohmann::json refMatcherJson(std::string_view typeId, std::string_view id) {
    // An id passed along with ANY_REF is ignored.
    std::string matcherId = typeId == "ANY_REF" ? "ANY_REF_MATCHER_ID" : std::string(id);
    std::string displayId = matcherId;
    // The prefix is 11 characters and counts only at the very start: refs/heads/main is shown as
    // main, while the id keeps the full form. Other types show their id unchanged.
    if (typeId == "BRANCH" && displayId.rfind("refs/heads/", 0) == 0) displayId.erase(0, 11);
    return {{"id", matcherId},
            {"displayId", displayId},
            {"type", {{"id", std::string(typeId)}, {"name", refMatcherTypeName(typeId).value_or("")}}},
            {"active", true}};
}

// ---- the marketplace's download links --------------------------------------------

std::string marketplaceDownloadUrl(const Core& core, std::string_view key, std::string_view version) {
    return core.baseUrl() + std::string(kDownloadPrefix) + escapeSegment(key) + "/" + escapeSegment(version) +
           ".jar";
}

std::optional<AddonVersion> parseMarketplaceDownload(std::string_view uri) {
    auto at = uri.find(kDownloadPrefix);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = uri.substr(at + kDownloadPrefix.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    std::string_view file = rest.substr(slash + 1);
    constexpr std::string_view jar = ".jar";
    // The size test refuses a bare ".jar", which has no version, and keeps the subtraction after
    // it from wrapping below zero.
    if (file.size() <= jar.size() || file.substr(file.size() - jar.size()) != jar ||
        file.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    // Decoding comes last, so a slash escaped as %2F stays inside its segment instead of splitting
    // it. The path part my.addon/1.2.0.jar gives key my.addon and version 1.2.0.
    return AddonVersion{percentDecode(rest.substr(0, slash)), percentDecode(file.substr(0, file.size() - jar.size()))};
}

}  // namespace devserver
