// gitcairn_repository_webhook: one webhook of a repository — the URL the
// server calls, the events that trigger it, whether it is active and an
// optional secret. Known by its name (part of the resource ID); the numeric ID
// the server assigns addresses it once known.
#include "bitbucket/api/webhooks.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/ids.h"

namespace bitbucket::resources::webhooks {

using namespace terraform::sdk;
using client::BitbucketClient;
using client::escapePathSegment;

namespace {

const std::string kWebhookIdFormat = idFormatError("project/repository/name");

// The resource ID joins project, repository and name with "/": a name that
// holds one could be created but never read back.
Validation validateWebhookName(const Value& v, const std::string& key) {
    Validation r;
    if (v.isKnown() && v.type().kind() == terraform::values::Type::Kind::String && v.asString().find('/') != std::string::npos)
        r.errors.push_back("expected " + key + " not to contain \"/\", got " + v.asString());
    return r;
}

const Attributes<api::Webhook>& webhookAttributes() {
    static const auto attributes =
        Attributes<api::Webhook>()
            .add("id", idAttribute("The ID: `project/repository/name`."))
            .add("project", string().required().forceNew().description("Project key."))
            .add("repository", string().required().forceNew().description("Repository slug."))
            // Sent only: the read leaves the name as the configuration or the ID gave it.
            .add("name",
                 string().required().forceNew().validate(validateWebhookName).description(
                     "The webhook's name; it must not contain `/`."),
                 &api::Webhook::name, Mapping::Sent)
            .add("webhook_url", string().required().description("The URL the server calls."), &api::Webhook::url)
            .add("events",
                 listOf(string()).required().description(
                     "The server's event identifiers (`repo:refs_changed`, `pr:opened`, ...), passed through "
                     "unchecked; the server refuses unknown ones."),
                 &api::Webhook::events)
            // Sent by newWebhookFromResource, inside the configuration.
            .add("secret",
                 string().optional().sensitive().defaultValue(Value::String("")).description(
                     "The secret the server uses to sign its calls. Sensitive: hidden in plans and masked in the "
                     "provider's logs. Without it the webhook is sent `\"configuration\": {}`, which removes a "
                     "secret set before."),
                 [](const api::Webhook& w) { return Value::String(w.configuration.secret); })
            .add("active",
                 boolean().optional().defaultValue(Value::Bool(true)).description(
                     "Whether the webhook is active. Always sent, `false` included."),
                 &api::Webhook::active)
            .add("webhook_id",
                 integer().computed().description(
                     "The id the server assigned; every call after create addresses the webhook by it."),
                 &api::Webhook::id, Mapping::Read);
    return attributes;
}

// The body of a create or an update.
api::Webhook newWebhookFromResource(const ResourceData& d) {
    api::Webhook w = webhookAttributes().record(d);
    w.configuration.secret = d.getString("secret");
    return w;
}

std::string webhooksPath(const ResourceData& d) {
    return "/rest/api/1.0/projects/" + escapePathSegment(d.getString("project")) + "/repos/" +
           escapePathSegment(d.getString("repository")) + "/webhooks";
}

std::string webhookPath(const ResourceData& d) { return webhooksPath(d) + "/" + std::to_string(d.getInt("webhook_id")); }

// The secret is masked in every log line of a call, and so is the one the
// state held before, which an update replaces.
std::vector<std::string> webhookSecrets(const ResourceData& d) {
    auto [before, after] = d.getChange("secret");
    std::vector<std::string> secrets{d.getString("secret")};
    for (const auto* v : {&before, &after})
        if (v->isKnown() && v->type().kind() == terraform::values::Type::Kind::String) secrets.push_back(v->asString());
    return secrets;
}

Status getRepositoryWebhookFromId(ResourceData& d, const BitbucketClient& client) {
    auto webhook = answer<api::Webhook>(client.get(webhookPath(d), webhookSecrets(d)));
    if (!webhook) return fail(webhook.error());
    webhookAttributes().store(*webhook, d);
    return ok();
}

// Searches only the first page of the listing, as the server returns it.
Status getRepositoryWebhookFromList(ResourceData& d, const BitbucketClient& client) {
    auto list = answer<api::WebhookListResponse>(client.get(webhooksPath(d), webhookSecrets(d)));
    if (!list) return fail(list.error());
    const std::string name = d.getString("name");
    for (const auto& webhook : list->values) {
        if (webhook.name != name) continue;
        webhookAttributes().store(webhook, d);
        return ok();
    }
    return fail(kWebhookIdFormat);
}

Status resourceRepositoryWebhookRead(ResourceData& d, const GitcairnProvider& provider) {
    if (!d.id().empty()) {
        auto parts = splitId(d.id(), '/', 3);
        if (!parts) return fail(kWebhookIdFormat);
        d.set("project", (*parts)[0]);
        d.set("repository", (*parts)[1]);
        d.set("name", (*parts)[2]);
    }
    if (d.getInt("webhook_id") != 0) return getRepositoryWebhookFromId(d, *provider.bitbucketClient);
    return getRepositoryWebhookFromList(d, *provider.bitbucketClient);
}

Status resourceRepositoryWebhookCreate(ResourceData& d, const GitcairnProvider& provider) {
    auto r = provider.bitbucketClient->post(webhooksPath(d), api::encode(newWebhookFromResource(d)),
                                            webhookSecrets(d));
    if (!r.ok()) return status(r);
    // The server has created the webhook: its ID is kept even when the answer
    // cannot be decoded, so that the next refresh finds it by name instead of
    // leaving it behind unmanaged.
    d.setId(d.getString("project") + "/" + d.getString("repository") + "/" + d.getString("name"));
    auto webhook = api::decode<api::Webhook>(*r.response);
    if (!webhook) return fail(webhook.error());
    d.set("webhook_id", webhook->id);
    return resourceRepositoryWebhookRead(d, provider);
}

Status resourceRepositoryWebhookUpdate(ResourceData& d, const GitcairnProvider& provider) {
    auto r = provider.bitbucketClient->put(webhookPath(d), api::encode(newWebhookFromResource(d)),
                                           webhookSecrets(d));
    if (!r.ok()) return status(r);
    return resourceRepositoryWebhookRead(d, provider);
}

Status resourceRepositoryWebhookDelete(ResourceData& d, const GitcairnProvider& provider) {
    return status(provider.bitbucketClient->remove(webhookPath(d), webhookSecrets(d)));
}

Resource resourceRepositoryWebhook() {
    Definition r;
    r.description =
        "Manages one webhook of a repository: the URL the server calls, the events that trigger it, whether it is "
        "active, and an optional secret the server uses to sign its calls.";
    r.schema = webhookAttributes().schema();
    r.create = resourceRepositoryWebhookCreate;
    r.read = resourceRepositoryWebhookRead;
    r.update = resourceRepositoryWebhookUpdate;
    r.del = resourceRepositoryWebhookDelete;
    r.importable = true;
    return r;
}

}  // namespace

const catalogue::Registration repositoryWebhookType =
    catalogue::resource("gitcairn_repository_webhook", resourceRepositoryWebhook);

}  // namespace bitbucket::resources::webhooks
