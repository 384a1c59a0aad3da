// gitcairn_repository_deploy_key: one SSH public key given access to one
// repository with a repository permission, optionally for a number of days.
//
// The ID is the server's key id. Every attribute forces a replacement, and
// there is no import. Create stores the server's answer directly, as read
// does, without a read of its own.
#include "bitbucket/catalogue.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/api/json_record.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/validation.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::Omit;
using api::field;
using client::escapePathSegment;

namespace {

struct KeyRequestKey {
    std::string label;
    std::string text;
    int64_t expiryDays = 0;
    static constexpr auto jsonFields() {
        return std::tuple{field("label", &KeyRequestKey::label), field("text", &KeyRequestKey::text),
                          field("expiryDays", &KeyRequestKey::expiryDays, Omit::Empty)};
    }
};

struct KeyRequest {
    KeyRequestKey key;
    std::string permission;
    static constexpr auto jsonFields() {
        return std::tuple{field("key", &KeyRequest::key), field("permission", &KeyRequest::permission)};
    }
};

struct KeyResponseKey {
    int64_t id = 0;
    int64_t expiryDays = 0;
    int64_t createdDate = 0;  // milliseconds since the epoch, beyond 32 bits
    std::string label;
    std::string text;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &KeyResponseKey::id), field("expiryDays", &KeyResponseKey::expiryDays),
                          field("createdDate", &KeyResponseKey::createdDate), field("label", &KeyResponseKey::label),
                          field("text", &KeyResponseKey::text)};
    }
};

struct KeyResponseProject {
    std::string key;
    static constexpr auto jsonFields() { return std::tuple{field("key", &KeyResponseProject::key)}; }
};

struct KeyResponseRepository {
    std::string slug;
    KeyResponseProject project;
    static constexpr auto jsonFields() {
        return std::tuple{field("slug", &KeyResponseRepository::slug),
                          field("project", &KeyResponseRepository::project)};
    }
};

struct KeyResponse {
    KeyResponseKey key;
    std::string permission;
    KeyResponseRepository repository;
    static constexpr auto jsonFields() {
        return std::tuple{field("key", &KeyResponse::key), field("permission", &KeyResponse::permission),
                          field("repository", &KeyResponse::repository)};
    }
};

KeyRequest newKeyRequestFromResource(const ResourceData& d) {
    return KeyRequest{KeyRequestKey{d.getString("label"), d.getString("key"), d.getInt("expiry_days")},
                      d.getString("permission")};
}

std::string deployKeysPath(const ResourceData& d) {
    return "/rest/keys/latest/projects/" + escapePathSegment(d.getString("project")) + "/repos/" +
           escapePathSegment(d.getString("repository")) + "/ssh";
}

// Writes an answer into the state. The ID is set first, so a key the server
// created stays in the state even when the answer lacks some of its fields;
// each empty field is one line of the error.
Status storeResponse(ResourceData& d, const std::string& body) {
    auto answer = api::decode<KeyResponse>(body);
    if (!answer) return fail(answer.error());
    d.setId(std::to_string(answer->key.id));
    std::vector<std::string> errors;
    auto store = [&](const char* attribute, const std::string& value) {
        if (value.empty()) {
            errors.push_back(std::string(attribute) + " is nil in " + api::encode(*answer));
            return;
        }
        if (auto s = d.set(attribute, value); !s) errors.push_back(s.error().message);
    };
    store("label", answer->key.label);
    store("permission", answer->permission);
    store("key", answer->key.text);
    store("project", answer->repository.project.key);
    store("repository", answer->repository.slug);
    (void)d.set("expiry_days", answer->key.expiryDays);
    if (errors.empty()) return ok();
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "\n") + e;
    return fail(joined);
}

Status resourceRepositoryDeployKeyCreate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->post(deployKeysPath(d), api::encode(newKeyRequestFromResource(d)));
    if (!r.ok()) return fail(r.errorText());
    return storeResponse(d, r.response->body);
}

Status resourceRepositoryDeployKeyRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->get(deployKeysPath(d) + "/" + escapePathSegment(d.id()));
    if (!r.ok()) return fail(r.errorText());
    return storeResponse(d, r.response->body);
}

Status resourceRepositoryDeployKeyDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->remove(deployKeysPath(d) + "/" + escapePathSegment(d.id()));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

}  // namespace

Resource resourceRepositoryDeployKey() {
    Resource r;
    r.schema = {
        {"project", string().required().forceNew()},
        {"repository", string().required().forceNew()},
        {"key", string().required().forceNew()},
        {"label", string().required().forceNew()},
        {"permission",
         string().required().forceNew().validate(StringInSlice({"REPO_READ", "REPO_WRITE", "REPO_ADMIN"}))},
        {"expiry_days", integer().optional().forceNew()},
    };
    r.create = resourceRepositoryDeployKeyCreate;
    r.read = resourceRepositoryDeployKeyRead;
    r.del = resourceRepositoryDeployKeyDelete;
    return r;
}

const catalogue::Registration repositoryDeployKeyType = catalogue::resource("gitcairn_repository_deploy_key", resourceRepositoryDeployKey);

}  // namespace bitbucket
