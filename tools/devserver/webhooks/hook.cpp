// Hooks of projects and repositories: a fixed catalogue of installed hooks,
// enabled and disabled per project or repository, their settings kept exactly
// as sent, and the paged listing with its `type` filter.
//
// A repository that has no state of its own for a hook inherits the
// project's: the listing then shows the project's scope, and the settings read
// gives the project's settings. Disabling keeps the settings.
#include "core.h"
#include "families.h"

namespace devserver {

namespace {

struct CatalogueHook {
    const char* key;
    const char* name;
    const char* type;
    const char* description;
    const char* version;
};

// In listing order. Every hook supports both scopes; the server lists the
// scope types in descending order.
constexpr CatalogueHook kHookCatalogue[] = {
    {"com.example.hooks:pre-check", "Pre-receive check", "PRE_RECEIVE",
     "Rejects pushes whose commits fail the check.", "1.2.0"},
    {"com.example.hooks:post-notify", "Post-receive notification", "POST_RECEIVE",
     "Notifies a chat channel of every push.", "2.0.1"},
    {"com.example.hooks:branch-guard", "Branch guard", "PRE_RECEIVE",
     "Rejects pushes that delete protected branches.", "0.9.3"},
};

const CatalogueHook* catalogueHook(std::string_view key) {
    for (const auto& hook : kHookCatalogue)
        if (key == hook.key) return &hook;
    return nullptr;
}

// The project and (for repository paths) the repository a request names.
struct HookTarget {
    HookStore* hooks = nullptr;
    Project* project = nullptr;
    Repository* repository = nullptr;
    std::optional<Reply> error;

    std::map<std::string, HookState>& own() const {
        return repository ? hooks->repositories[repository->id] : hooks->projects[project->id];
    }
    // The state that applies, and whether it is inherited from the project.
    std::pair<const HookState*, bool> effective(const std::string& key) const {
        auto& mine = own();
        if (auto it = mine.find(key); it != mine.end()) return {&it->second, false};
        if (repository) {
            auto& inherited = hooks->projects[project->id];
            if (auto it = inherited.find(key); it != inherited.end()) return {&it->second, true};
        }
        return {nullptr, false};
    }
};

HookTarget hookTarget(Core& core, const Request& request) {
    RepositoryScope scope = repositoryScope(core.store(), request);
    return {&core.store().hooks, scope.project, scope.repository, std::move(scope.error)};
}

Reply noSuchHook(std::string_view key) {
    return notFound("No hook with key " + std::string(key) + " is installed.",
                    "com.atlassian.bitbucket.hook.repository.NoSuchRepositoryHookException");
}

nlohmann::json hookJson(const HookTarget& target, const CatalogueHook& hook) {
    auto [state, inherited] = target.effective(hook.key);
    bool projectScope = !target.repository || inherited;
    return {{"details",
             {{"key", hook.key},
              {"name", hook.name},
              {"type", hook.type},
              {"description", hook.description},
              {"version", hook.version},
              {"scopeTypes", nlohmann::json::array({"REPOSITORY", "PROJECT"})}}},
            {"enabled", state && state->enabled},
            {"configured", state && state->settings.has_value()},
            {"scope",
             {{"type", projectScope ? "PROJECT" : "REPOSITORY"},
              {"resourceId", projectScope ? target.project->id : target.repository->id}}}};
}

Reply listHooks(Core& core, const Request& request) {
    auto type = request.queryValue("type");
    if (type && *type != "PRE_RECEIVE" && *type != "POST_RECEIVE") {
        return badRequest("The hook type " + *type + " is not one of PRE_RECEIVE, POST_RECEIVE.");
    }
    std::vector<nlohmann::json> values;
    {
        std::lock_guard lock(core.mutex());
        auto target = hookTarget(core, request);
        if (target.error) return *target.error;
        for (const auto& hook : kHookCatalogue)
            if (!type || *type == hook.type) values.push_back(hookJson(target, hook));
    }
    Request unfiltered = request;
    unfiltered.query.erase("filter");
    return core.pageReply(unfiltered, values);
}

Reply readHook(Core& core, const Request& request) {
    std::lock_guard lock(core.mutex());
    auto target = hookTarget(core, request);
    if (target.error) return *target.error;
    const CatalogueHook* hook = catalogueHook(request.param("hook"));
    if (!hook) return noSuchHook(request.param("hook"));
    return jsonReply(200, hookJson(target, *hook));
}

// PUT .../enabled enables the hook; a body replaces its settings. DELETE
// disables it and keeps the settings.
Reply switchHook(Core& core, const Request& request) {
    std::optional<nlohmann::json> settings;
    if (request.method == "PUT" && !request.body.empty()) {
        auto body = objectBody(request);
        if (body.error) return *body.error;
        settings = std::move(body.value);
    }
    std::lock_guard lock(core.mutex());
    auto target = hookTarget(core, request);
    if (target.error) return *target.error;
    const CatalogueHook* hook = catalogueHook(request.param("hook"));
    if (!hook) return noSuchHook(request.param("hook"));
    auto& own = target.own();
    auto [current, inherited] = target.effective(hook->key);
    HookState state = current ? *current : HookState{};
    state.enabled = request.method == "PUT";
    if (settings) state.settings = std::move(settings);
    own[hook->key] = std::move(state);
    return jsonReply(200, hookJson(target, *hook));
}

// GET answers the settings that apply ({} when there are none); PUT replaces
// them without enabling the hook.
Reply hookSettings(Core& core, const Request& request) {
    std::optional<nlohmann::json> settings;
    if (request.method == "PUT") {
        auto body = objectBody(request);
        if (body.error) return *body.error;
        settings = std::move(body.value);
    }
    std::lock_guard lock(core.mutex());
    auto target = hookTarget(core, request);
    if (target.error) return *target.error;
    const CatalogueHook* hook = catalogueHook(request.param("hook"));
    if (!hook) return noSuchHook(request.param("hook"));
    if (settings) {
        auto [current, inherited] = target.effective(hook->key);
        HookState state = current ? *current : HookState{};
        state.settings = *settings;
        target.own()[hook->key] = std::move(state);
        return jsonReply(200, *settings);
    }
    auto [state, inherited] = target.effective(hook->key);
    if (!state || !state->settings) return jsonReply(200, nlohmann::json::object());
    return jsonReply(200, *state->settings);
}

}  // namespace

void registerHooks(Core& core) {
    Core* c = &core;
    for (bool forRepository : {false, true}) {
        std::string base = forRepository ? "/rest/api/1.0/projects/{key}/repos/{slug}/settings/hooks"
                                         : "/rest/api/1.0/projects/{key}/settings/hooks";
        // The route tells the scope: a repository route has a {slug}.
        auto bind = [c](Reply (*handler)(Core&, const Request&)) {
            return [c, handler](const Request& r) { return handler(*c, r); };
        };
        core.route("GET", base, bind(&listHooks));
        core.route("GET", base + "/{hook}", bind(&readHook));
        core.route("PUT", base + "/{hook}/enabled", bind(&switchHook));
        core.route("DELETE", base + "/{hook}/enabled", bind(&switchHook));
        core.route("GET", base + "/{hook}/settings", bind(&hookSettings));
        core.route("PUT", base + "/{hook}/settings", bind(&hookSettings));
    }
}

}  // namespace devserver
