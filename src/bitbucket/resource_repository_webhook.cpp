// gitcairn_repository_webhook: one webhook of a repository — the URL the
// server calls, the events that trigger it, whether it is active and an
// optional secret. Known by its name (part of the resource ID); the numeric ID
// the server assigns addresses it once known.
#include "bitbucket/catalogue.h"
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

// Manages one webhook of a repository through its REST collection, with the JSON records for
// requests and answers. Create and update send the whole webhook built from the attributes and
// then run read, so the state ends up with what the server reports. Read takes project, repository
// and name from the resource ID, then fetches by numeric webhook_id if there is one, or else looks
// the name up in the listing. Both routes finish in setWebhookAttributes. Each call also passes
// the secrets to the client for masking.
struct WebhookConfiguration {
    std::string secret;
    static constexpr auto jsonFields() {
        return std::tuple{field("secret", &WebhookConfiguration::secret, Omit::Empty)};
    }
};

struct Webhook {
    // Stays 0 in requests, where Omit::Empty keeps it out of the body; an update names the webhook
    // by the number in its path instead.
    int64_t id = 0;
    std::string name;
    api::jsonTime createdDate;
    api::jsonTime updatedDate;
    std::string url;
    // Encoded without Omit::Empty, because false must reach the server for a webhook to be
    // switched off.
    bool active = false;
    std::vector<std::string> events;
    // Sent even when no secret is set; the secret member then drops out and an empty object
    // remains.
    WebhookConfiguration configuration;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &Webhook::id, Omit::Empty),
                          field("name", &Webhook::name, Omit::Empty),
                          // Requests carry the zero time; the server sets both dates.
                          field("createdDate", &Webhook::createdDate),
                          field("updatedDate", &Webhook::updatedDate),
                          field("url", &Webhook::url, Omit::Empty),
                          field("active", &Webhook::active),
                          field("events", &Webhook::events),
                          field("configuration", &Webhook::configuration)};
    }
};

struct WebhookListResponse {
    int64_t size = 0;
    int64_t limit = 0;
    int64_t start = 0;
    bool isLastPage = false;
    std::vector<Webhook> values;
    static constexpr auto jsonFields() {
        return std::tuple{field("size", &WebhookListResponse::size), field("limit", &WebhookListResponse::limit),
                          field("start", &WebhookListResponse::start),
                          field("isLastPage", &WebhookListResponse::isLastPage),
                          field("values", &WebhookListResponse::values)};
    }
};

// Returned both when the resource ID does not split into its parts and when the listing holds no
// webhook of that name.
const std::string kWebhookIdFormat = resources::idFormatError("project/repository/name");

// The resource ID joins project, repository and name with "/": a name that
// holds one could be created but never read back.
Validation validateWebhookName(const Value& v, const std::string& key) {
    Validation r;
    // A value still unknown during planning passes. The known and string checks come first, so
    // asString runs only on a value that has a string to give.
    if (v.isKnown() && v.type().kind() == terraform::values::Type::Kind::String && v.asString().find('/') != std::string::npos)
        r.errors.push_back("expected " + key + " not to contain \"/\", got " + v.asString());
    return r;
}

// Used by create and update alike, so an update sends the complete record and not just the changed
// attributes. The id and both dates keep their defaults.
Webhook newWebhookFromResource(const ResourceData& d) {
    Webhook w;
    w.configuration.secret = d.getString("secret");
    w.name = d.getString("name");
    w.url = d.getString("webhook_url");
    w.active = d.getBool("active");
    w.events = d.getStringList("events");
    return w;
}

std::string webhooksPath(const ResourceData& d) {
    return "/rest/api/1.0/projects/" + escapePathSegment(d.getString("project")) + "/repos/" +
           escapePathSegment(d.getString("repository")) + "/webhooks";
}

// Needs webhook_id to be set already: an unset one reads as 0 and would give a path ending in
// "/webhooks/0", which is why read tests for 0 before coming this way.
std::string webhookPath(const ResourceData& d) { return webhooksPath(d) + "/" + std::to_string(d.getInt("webhook_id")); }

// The secret is masked in every log line of a call, and so is the one the
// state held before, which an update replaces.
std::vector<std::string> webhookSecrets(const ResourceData& d) {
    auto [before, after] = d.getChange("secret");
    std::vector<std::string> secrets{d.getString("secret")};
    // Changing the secret from "old" to "new" gives the list new, old, new. A side without a known
    // string, such as a missing earlier value, is passed over.
    for (const auto* v : {&before, &after})
        if (v->isKnown() && v->type().kind() == terraform::values::Type::Kind::String) secrets.push_back(v->asString());
    return secrets;
}

Status setWebhookAttributes(ResourceData& d, const Webhook& w) {
    // The braced list runs all five writes before the loop checks the first result, so one failure
    // does not stop the others; the first failure in this order is returned. The name is not
    // written here, as it comes from the resource ID or the configuration.
    for (auto s : {d.set("webhook_id", w.id), d.set("webhook_url", w.url), d.set("active", w.active),
                   d.set("events", w.events), d.set("secret", w.configuration.secret)})
        if (!s) return s;
    return ok();
}

Status getRepositoryWebhookFromId(ResourceData& d, const BitbucketClient& client) {
    auto r = client.get(webhookPath(d), webhookSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    auto webhook = api::decode<Webhook>(*r.response);
    if (!webhook) return fail(webhook.error());
    return setWebhookAttributes(d, *webhook);
}

// Searches only the first page of the listing, as the server returns it.
Status getRepositoryWebhookFromList(ResourceData& d, const BitbucketClient& client) {
    auto r = client.get(webhooksPath(d), webhookSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    auto list = api::decode<WebhookListResponse>(*r.response);
    if (!list) return fail(list.error());
    const std::string name = d.getString("name");
    // The first match wins. Storing it also records its webhook_id, so later reads fetch it
    // directly.
    for (const auto& webhook : list->values)
        if (webhook.name == name) return setWebhookAttributes(d, webhook);
    return fail(kWebhookIdFormat);
}

Status resourceRepositoryWebhookRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    // "PRJ/app/ci" becomes project PRJ, repository app and name ci. This must come before any
    // request, because the path builders read these attributes, and after an import the ID is all
    // there is.
    if (!d.id().empty()) {
        auto parts = resources::splitId(d.id(), '/', 3);
        if (!parts) return fail(kWebhookIdFormat);
        for (auto s : {d.set("project", (*parts)[0]), d.set("repository", (*parts)[1]), d.set("name", (*parts)[2])})
            if (!s) return s;
    }
    // webhook_id is 0 after an import, or when create could not decode the answer; only the name
    // can find the webhook then.
    if (d.getInt("webhook_id") != 0) return getRepositoryWebhookFromId(d, *provider->bitbucketClient);
    return getRepositoryWebhookFromList(d, *provider->bitbucketClient);
}

Status resourceRepositoryWebhookCreate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->post(webhooksPath(d), api::encode(newWebhookFromResource(d)),
                                             webhookSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    const std::string id = d.getString("project") + "/" + d.getString("repository") + "/" + d.getString("name");
    auto webhook = api::decode<Webhook>(*r.response);
    if (!webhook) {
        // The server has created the webhook: keep its ID, so that the next
        // refresh finds it by name instead of leaving it behind unmanaged.
        d.setId(id);
        return fail(webhook.error());
    }
    // Set before the closing read, which then fetches the new webhook by number instead of
    // searching the listing.
    if (auto s = d.set("webhook_id", webhook->id); !s) return s;
    // Recorded before the read, so a read that fails still leaves the created webhook in the
    // state.
    d.setId(id);
    return resourceRepositoryWebhookRead(d, meta);
}

Status resourceRepositoryWebhookUpdate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    // The path comes from the stored webhook_id. Project and repository cannot differ from the
    // stored ones here, as a change to either forces a replacement.
    auto r = provider->bitbucketClient->put(webhookPath(d), api::encode(newWebhookFromResource(d)),
                                            webhookSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    // The body of the PUT answer is not decoded; the state is refreshed by a read of its own.
    return resourceRepositoryWebhookRead(d, meta);
}

Status resourceRepositoryWebhookDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->remove(webhookPath(d), webhookSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

}  // namespace

Resource resourceRepositoryWebhook() {
    Resource r;
    // The three parts of the resource ID force a replacement, since update never rewrites the ID.
    // The empty default of secret pairs with Omit::Empty: with none configured, no secret member
    // is sent.
    r.schema = {
        {"project", string().required().forceNew()},
        {"repository", string().required().forceNew()},
        {"name", string().required().forceNew().validate(validateWebhookName)},
        {"webhook_url", string().required()},
        {"events", listOf(string()).required()},
        {"secret", string().optional().sensitive().defaultValue(Value::String(""))},
        {"active", boolean().optional().defaultValue(Value::Bool(true))},
        {"webhook_id", integer().computed()},
    };
    r.create = resourceRepositoryWebhookCreate;
    r.read = resourceRepositoryWebhookRead;
    r.update = resourceRepositoryWebhookUpdate;
    r.del = resourceRepositoryWebhookDelete;
    // Import works from the ID alone because read can rebuild project, repository and name from it
    // and find the number through the listing.
    r.importable = true;
    return r;
}

const catalogue::Registration repositoryWebhookType = catalogue::resource("gitcairn_repository_webhook", resourceRepositoryWebhook);

}  // namespace bitbucket
