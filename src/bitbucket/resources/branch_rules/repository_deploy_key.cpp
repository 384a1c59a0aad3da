// gitcairn_repository_deploy_key: one SSH public key given access to one
// repository with a repository permission, optionally for a number of days.
//
// The ID is the server's key id. Every attribute forces a replacement, and
// there is no import. Create stores the server's answer directly, as read
// does, without a read of its own.
#include "bitbucket/api/access_keys.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/resources/common.h"
#include "terraform/sdk/validation.h"

namespace bitbucket::resources::branch_rules {

using namespace terraform::sdk;
using client::escapePathSegment;

namespace {

// No attribute is mapped onto the record: the request nests the key in a
// shape of its own, and an answer is stored field by field, each empty field
// an error (see storeResponse).
const Attributes<api::AccessKey>& deployKeyAttributes() {
    static const auto attributes =
        Attributes<api::AccessKey>()
            .add("id", idAttribute("The ID: the server's key id."))
            .add("project", string().required().forceNew().description("Project key."))
            .add("repository", string().required().forceNew().description("Repository slug."))
            .add("key", string().required().forceNew().description(
                            "The public key text, such as `ssh-ed25519 AAAA... ci@build`."))
            .add("label", string().required().forceNew().description("The key's label on the server."))
            .add("permission",
                 string()
                     .required()
                     .forceNew()
                     .validate(StringInSlice({"REPO_READ", "REPO_WRITE", "REPO_ADMIN"}))
                     .description("`REPO_READ`, `REPO_WRITE` or `REPO_ADMIN` (exact spelling); the server decides "
                                  "which it grants to access keys and answers with an error for the others."))
            .add("expiry_days", integer().optional().forceNew().description(
                                    "Days until the key expires; absent or `0` means it does not expire."));
    return attributes;
}

api::AccessKeyRequest newKeyRequestFromResource(const ResourceData& d) {
    return {{d.getString("label"), d.getString("key"), d.getInt("expiry_days")}, d.getString("permission")};
}

std::string deployKeysPath(const ResourceData& d) {
    return "/rest/keys/latest/projects/" + escapePathSegment(d.getString("project")) + "/repos/" +
           escapePathSegment(d.getString("repository")) + "/ssh";
}

std::string deployKeyPath(const ResourceData& d) { return deployKeysPath(d) + "/" + escapePathSegment(d.id()); }

// Writes an answer into the state. The ID is set first, so a key the server
// created stays in the state even when the answer lacks some of its fields;
// each empty field is one line of the error.
Status storeResponse(ResourceData& d, const std::string& body) {
    auto answer = api::decode<api::AccessKey>(body);
    if (!answer) return fail(answer.error());
    d.setId(std::to_string(answer->key.id));
    std::string errors;
    auto store = [&](const char* attribute, const std::string& value) {
        if (value.empty()) errors += (errors.empty() ? "" : "\n") + std::string(attribute) + " is nil in " +
                                     api::encode(*answer);
        else d.set(attribute, value);
    };
    store("label", answer->key.label);
    store("permission", answer->permission);
    store("key", answer->key.text);
    store("project", answer->repository.project.key);
    store("repository", answer->repository.slug);
    d.set("expiry_days", answer->key.expiryDays);
    if (errors.empty()) return ok();
    return fail(errors);
}

Status resourceRepositoryDeployKeyCreate(ResourceData& d, const GitcairnProvider& provider) {
    auto r = provider.bitbucketClient->post(deployKeysPath(d), api::encode(newKeyRequestFromResource(d)));
    if (!r.ok()) return status(r);
    return storeResponse(d, r.response->body);
}

Status resourceRepositoryDeployKeyRead(ResourceData& d, const GitcairnProvider& provider) {
    auto r = provider.bitbucketClient->get(deployKeyPath(d));
    if (!r.ok()) return status(r);
    return storeResponse(d, r.response->body);
}

Status resourceRepositoryDeployKeyDelete(ResourceData& d, const GitcairnProvider& provider) {
    return status(provider.bitbucketClient->remove(deployKeyPath(d)));
}

Resource resourceRepositoryDeployKey() {
    Definition r;
    r.description = "Gives one SSH public key access to one repository with a repository permission, optionally for "
                    "a limited number of days.";
    r.schema = deployKeyAttributes().schema();
    r.create = resourceRepositoryDeployKeyCreate;
    r.read = resourceRepositoryDeployKeyRead;
    r.del = resourceRepositoryDeployKeyDelete;
    return r;
}

}  // namespace

const catalogue::Registration repositoryDeployKeyType =
    catalogue::resource("gitcairn_repository_deploy_key", resourceRepositoryDeployKey);

}  // namespace bitbucket::resources::branch_rules
