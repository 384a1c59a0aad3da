// Webhooks of a repository: create, read, update, delete and the paged
// listing. Ids are assigned by the server, across all repositories; the
// listing holds the webhooks of one repository in the order they were made.
// Names need not be unique, as on the server. Updates are partial: a key the
// body leaves out keeps its value, while a "configuration" given replaces the
// whole configuration.
#include <algorithm>
#include <charconv>
#include <set>

#include "core.h"
#include "families.h"

namespace devserver {

namespace {

const std::set<std::string> kWebhookEvents = {
    "repo:refs_changed",      "repo:modified",          "repo:forked",
    "repo:comment:added",     "repo:comment:edited",    "repo:comment:deleted",
    "pr:opened",              "pr:from_ref_updated",    "pr:to_ref_updated",
    "pr:modified",            "pr:reviewer:updated",    "pr:reviewer:approved",
    "pr:reviewer:unapproved", "pr:reviewer:needs_work", "pr:merged",
    "pr:declined",            "pr:deleted",             "pr:comment:added",
    "pr:comment:edited",      "pr:comment:deleted",     "mirror:repo_synchronized"};

nlohmann::json webhookJson(const StoredWebhook& w) {
    return {{"id", w.id},
            {"name", w.name},
            {"createdDate", w.createdDate},
            {"updatedDate", w.updatedDate},
            {"events", w.events},
            {"configuration", w.configuration},
            {"url", w.url},
            {"active", w.active},
            {"scopeType", "repository"},
            {"sslVerificationRequired", true}};
}

// Applies the keys of a create or update body that are present.
std::optional<Reply> applyWebhookFields(StoredWebhook& w, const nlohmann::json& body) {
    if (body.contains("name") && !body["name"].is_null()) {
        auto name = stringMember(body, "name");
        if (!name) return badRequest("name must be a string.");
        w.name = *name;
    }
    if (body.contains("url") && !body["url"].is_null()) {
        auto url = stringMember(body, "url");
        if (!url) return badRequest("url must be a string.");
        w.url = *url;
    }
    if (body.contains("active") && !body["active"].is_null()) {
        auto active = boolMember(body, "active");
        if (!active) return badRequest("active must be a boolean.");
        w.active = *active;
    }
    if (body.contains("events") && !body["events"].is_null()) {
        const auto& events = body["events"];
        if (!events.is_array()) return badRequest("events must be a list of event ids.");
        for (const auto& event : events) {
            if (!event.is_string() || !kWebhookEvents.count(event.get<std::string>())) {
                return badRequest("The event " + (event.is_string() ? event.get<std::string>() : event.dump()) +
                                  " is not a valid webhook event.");
            }
        }
        w.events = events;
    }
    if (body.contains("configuration") && !body["configuration"].is_null()) {
        const auto& configuration = body["configuration"];
        if (!configuration.is_object()) return badRequest("configuration must be an object.");
        for (const auto& [key, value] : configuration.items()) {
            if (!value.is_string()) return badRequest("The configuration value " + key + " must be a string.");
        }
        w.configuration = configuration;
    }
    if (w.name.empty()) return badRequest("A webhook needs a name.");
    if (w.url.rfind("http://", 0) != 0 && w.url.rfind("https://", 0) != 0) {
        return badRequest("The webhook URL must be an absolute http or https URL.");
    }
    if (w.events.empty()) return badRequest("A webhook needs at least one event.");
    return std::nullopt;
}

Reply noSuchWebhook(std::string_view id) {
    return notFound("No webhook with id " + std::string(id) + " exists for this repository.",
                    "com.atlassian.webhooks.NoSuchWebhookException");
}

// The webhook the path names, or nullptr.
StoredWebhook* findWebhook(Store& store, const Repository& repository, const std::string& idText) {
    long long id = 0;
    auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    if (ec != std::errc() || end != idText.data() + idText.size()) return nullptr;
    auto& list = store.webhooks.byRepository[repository.id];
    auto it = std::find_if(list.begin(), list.end(), [id](const StoredWebhook& w) { return w.id == id; });
    return it == list.end() ? nullptr : &*it;
}

Reply createWebhook(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    StoredWebhook webhook;
    if (auto error = applyWebhookFields(webhook, body.value)) return *error;

    std::lock_guard lock(core.mutex());
    auto scope = repositoryScope(core.store(), request);
    if (scope.error) return *scope.error;
    auto& webhooks = core.store().webhooks;
    webhook.id = webhooks.nextId++;
    webhook.createdDate = webhook.updatedDate = nowMillis();
    webhooks.byRepository[scope.repository->id].push_back(webhook);
    return jsonReply(201, webhookJson(webhook));
}

Reply listWebhooks(Core& core, const Request& request) {
    std::vector<nlohmann::json> values;
    {
        std::lock_guard lock(core.mutex());
        auto scope = repositoryScope(core.store(), request);
        if (scope.error) return *scope.error;
        for (const auto& w : core.store().webhooks.byRepository[scope.repository->id])
            values.push_back(webhookJson(w));
    }
    // The listing pages but does not filter by name.
    Request unfiltered = request;
    unfiltered.query.erase("filter");
    return core.pageReply(unfiltered, values);
}

Reply readWebhook(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto scope = repositoryScope(core.store(), request);
    if (scope.error) return *scope.error;
    StoredWebhook* webhook = findWebhook(core.store(), *scope.repository, request.param("id"));
    if (!webhook) return noSuchWebhook(request.param("id"));
    return jsonReply(200, webhookJson(*webhook));
}

Reply updateWebhook(Core& core, const Request& request) {
    auto body = objectBody(request);
    if (body.error) return *body.error;
    std::lock_guard lock(core.mutex());
    auto scope = repositoryScope(core.store(), request);
    if (scope.error) return *scope.error;
    StoredWebhook* webhook = findWebhook(core.store(), *scope.repository, request.param("id"));
    if (!webhook) return noSuchWebhook(request.param("id"));
    StoredWebhook updated = *webhook;
    if (auto error = applyWebhookFields(updated, body.value)) return *error;
    updated.updatedDate = nowMillis();
    *webhook = std::move(updated);
    return jsonReply(200, webhookJson(*webhook));
}

Reply deleteWebhook(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto scope = repositoryScope(core.store(), request);
    if (scope.error) return *scope.error;
    StoredWebhook* webhook = findWebhook(core.store(), *scope.repository, request.param("id"));
    if (!webhook) return noSuchWebhook(request.param("id"));
    auto& list = core.store().webhooks.byRepository[scope.repository->id];
    list.erase(list.begin() + (webhook - list.data()));
    return emptyReply(204);
}

}  // namespace

void registerWebhooks(Core& core) {
    Core* c = &core;
    const char* collection = "/rest/api/1.0/projects/{key}/repos/{slug}/webhooks";
    const char* item = "/rest/api/1.0/projects/{key}/repos/{slug}/webhooks/{id}";
    core.route("POST", collection, [c](const Request& r) { return createWebhook(*c, r); });
    core.route("GET", collection, [c](const Request& r) { return listWebhooks(*c, r); });
    core.route("GET", item, [c](const Request& r) { return readWebhook(*c, r); });
    core.route("PUT", item, [c](const Request& r) { return updateWebhook(*c, r); });
    core.route("DELETE", item, [c](const Request& r) { return deleteWebhook(*c, r); });
}

}  // namespace devserver
