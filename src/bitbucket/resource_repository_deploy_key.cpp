// gitcairn_repository_deploy_key: one SSH public key given access to one
// repository with a repository permission, optionally for a number of days.
//
// The ID is the server's key id. Every attribute forces a replacement, and
// there is no import. Create stores the server's answer directly, as read
// does, without a read of its own.
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/util/client/client.h"
#include "bitbucket/util/client/escape.h"
#include "bitbucket/util/json_record.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/validation.h"

namespace bitbucket {

using namespace terraform::sdk;
using util::Omit;
using util::field;
using util::client::escapePathSegment;

namespace {

// Builds the request for one SSH key of a repository and turns the server's answer into Terraform
// state. Create encodes a KeyRequest from the attributes and posts it to the repository's key
// collection; read fetches a single key below the same path. Both hand the body to storeResponse,
// which decodes a KeyResponse and sets the resource ID. Read and delete depend on that ID, as they
// append it to the collection path to address the key.
struct KeyRequestKey {
    std::string Label;
    std::string Text;
    // Zero stands for no configured lifetime: Omit::Empty then drops expiryDays from the request,
    // so the server is not asked for a key that lasts 0 days.
    int64_t ExpiryDays = 0;
    static constexpr auto jsonFields() {
        return std::tuple{field("label", &KeyRequestKey::Label), field("text", &KeyRequestKey::Text),
                          field("expiryDays", &KeyRequestKey::ExpiryDays, Omit::Empty)};
    }
};

struct KeyRequest {
    KeyRequestKey Key;
    std::string Permission;
    static constexpr auto jsonFields() {
        return std::tuple{field("key", &KeyRequest::Key), field("permission", &KeyRequest::Permission)};
    }
};

struct KeyResponseKey {
    int64_t Id = 0;
    int64_t ExpiryDays = 0;
    int64_t CreatedDate = 0;  // milliseconds since the epoch, beyond 32 bits
    std::string Label;
    std::string Text;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &KeyResponseKey::Id), field("expiryDays", &KeyResponseKey::ExpiryDays),
                          field("createdDate", &KeyResponseKey::CreatedDate), field("label", &KeyResponseKey::Label),
                          field("text", &KeyResponseKey::Text)};
    }
};

struct KeyResponseProject {
    std::string Key;
    static constexpr auto jsonFields() { return std::tuple{field("key", &KeyResponseProject::Key)}; }
};

struct KeyResponseRepository {
    std::string Slug;
    KeyResponseProject Project;
    static constexpr auto jsonFields() {
        return std::tuple{field("slug", &KeyResponseRepository::Slug),
                          field("project", &KeyResponseRepository::Project)};
    }
};

struct KeyResponse {
    KeyResponseKey Key;
    std::string Permission;
    KeyResponseRepository Repository;
    static constexpr auto jsonFields() {
        return std::tuple{field("key", &KeyResponse::Key), field("permission", &KeyResponse::Permission),
                          field("repository", &KeyResponse::Repository)};
    }
};

KeyRequest newKeyRequestFromResource(const ResourceData& d) {
    // Filled by position, so the order must follow the fields of KeyRequestKey. Label and Text are
    // both strings: swapping them would still compile and send the key text as the label.
    return KeyRequest{KeyRequestKey{d.getString("label"), d.getString("key"), d.getInt("expiry_days")},
                      d.getString("permission")};
}

// Project PRJ and repository app give "/rest/keys/latest/projects/PRJ/repos/app/ssh". Create posts
// here, while read and delete add "/" and the key id.
std::string deployKeysPath(const ResourceData& d) {
    return "/rest/keys/latest/projects/" + escapePathSegment(d.getString("project")) + "/repos/" +
           escapePathSegment(d.getString("repository")) + "/ssh";
}

// Writes an answer into the state. The ID is set first, so a key the server
// created stays in the state even when the answer lacks some of its fields;
// each empty field is one line of the error.
Status storeResponse(ResourceData& d, const std::string& body) {
    auto answer = util::decode<KeyResponse>(body);
    if (!answer) return fail(answer.error());
    d.setId(std::to_string(answer->Key.Id));
    std::vector<std::string> errors;
    // Collects problems instead of returning at the first, so one run reports all missing fields.
    // An empty value is not written, which leaves the attribute as it was.
    auto store = [&](const char* attribute, const std::string& value) {
        if (value.empty()) {
            errors.push_back(std::string(attribute) + " is nil in " + util::encode(*answer));
            return;
        }
        if (auto s = d.set(attribute, value); !s) errors.push_back(s.error().message);
    };
    // The schema requires these five, so an empty one means an incomplete answer. The optional
    // expiry_days is written without that check, since 0 is a valid value there.
    store("label", answer->Key.Label);
    store("permission", answer->Permission);
    store("key", answer->Key.Text);
    store("project", answer->Repository.Project.Key);
    store("repository", answer->Repository.Slug);
    (void)d.set("expiry_days", answer->Key.ExpiryDays);
    // By now the ID and the fields that were present are already in the state, even when the
    // result is a failure.
    if (errors.empty()) return ok();
    std::string joined;
    // The newline goes before each entry except the first, so two errors make two lines with no
    // trailing break.
    for (const auto& e : errors) joined += (joined.empty() ? "" : "\n") + e;
    return fail(joined);
}

Status resourceRepositoryDeployKeyCreate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->BitbucketClient->Post(deployKeysPath(d), util::encode(newKeyRequestFromResource(d)));
    if (!r.ok()) return fail(r.errorText());
    return storeResponse(d, r.response->Body);
}

// The ID holds only the key's number, so project and repository must already be in the state to
// build the path.
Status resourceRepositoryDeployKeyRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->BitbucketClient->Get(deployKeysPath(d) + "/" + escapePathSegment(d.id()));
    if (!r.ok()) return fail(r.errorText());
    return storeResponse(d, r.response->Body);
}

Status resourceRepositoryDeployKeyDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->BitbucketClient->Delete(deployKeysPath(d) + "/" + escapePathSegment(d.id()));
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
    // No update function is assigned. That works because each attribute in the schema has
    // forceNew; one added without it would need an update here.
    r.create = resourceRepositoryDeployKeyCreate;
    r.read = resourceRepositoryDeployKeyRead;
    r.del = resourceRepositoryDeployKeyDelete;
    return r;
}

}  // namespace bitbucket
