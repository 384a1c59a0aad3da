// gitcairn_project_branch_permissions: one branch restriction of a repository
// (read-only, no deletes, fast-forward only, pull request only) on the refs
// that match one pattern, with the users, groups and access keys exempted.
//
// The ID is "project|repository|ref_pattern|type"; the server's restriction id
// lives in permission_id. After an import only the ID is known: the first read
// finds the restriction in the repository's listing by its type and pattern.
#include <cctype>

#include "bitbucket/api/branch_permissions.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/client/paged.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/ids.h"
#include "terraform/sdk/validation.h"

namespace bitbucket::resources::branch_rules {

using namespace terraform::sdk;
using terraform::values::Type;
using client::BitbucketClient;
using client::escapePathSegment;

namespace {

const std::vector<std::string> kBranchPermissionTypes = {"pull-request-only", "fast-forward-only", "no-deletes",
                                                         "read-only"};
const std::string kBranchPermissionIdFormat = idFormatError("project|repository|ref_pattern|type");
const std::string kBranchPermissionNotListed = idFormatError("project|repository|ref_pattern");

// The server's spelling of a restriction type made comparable with ours:
// "READ_ONLY" reads as "read-only".
std::string normalizeBranchPermissionType(std::string type) {
    for (char& c : type) {
        if (c == '_') c = '-';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return type;
}

// "|" separates the parts of the ID, so a pattern holding one could never be
// read back: refused before anything is created.
Validation validateBranchPermissionPattern(const Value& v, const std::string& key) {
    Validation r;
    if (v.isKnown() && v.type().kind() == Type::Kind::String &&
        v.asString().find('|') != std::string::npos)
        r.errors.push_back(key + " must not contain \"|\", which separates the parts of the resource ID, got " +
                           v.asString());
    return r;
}

// The exempted users by name and the exempted access keys by id (as texts),
// as the configuration names them.
Value exemptedUsers(const api::BranchPermission& p) {
    std::vector<Value> names;
    for (const auto& u : p.users) names.push_back(Value::String(u.name));
    return Value::List(Type::String(), std::move(names));
}

Value exemptedAccessKeys(const api::BranchPermission& p) {
    std::vector<Value> ids;
    for (const auto& k : p.accessKeys) ids.push_back(Value::String(std::to_string(k.key.id)));
    return Value::List(Type::String(), std::move(ids));
}

// What a read writes comes from the restriction the server answers; the
// request body is of another shape (see newBranchPermissionPayloadFromResource).
const Attributes<api::BranchPermission>& branchPermissionAttributes() {
    static const auto attributes =
        Attributes<api::BranchPermission>()
            .add("id", idAttribute("The ID: `project|repository|ref_pattern|type`."))
            .add("project", string().required().forceNew().description("Project key."))
            .add("repository", string().required().forceNew().description("Repository slug."))
            .add("ref_pattern",
                 string().required().forceNew().validate(validateBranchPermissionPattern).description(
                     "The ref pattern the restriction guards, such as `refs/heads/main` or `release/*`; it must not "
                     "contain `|`."))
            .add("type",
                 string()
                     .required()
                     .forceNew()
                     .validate(StringInSlice(kBranchPermissionTypes))
                     // The server may spell the type "READ_ONLY"; that is the configured read-only.
                     .diffSuppress([](const Value& prior, const Value& planned) {
                         return normalizeBranchPermissionType(prior.asString()) == planned.asString();
                     })
                     .description("One of `pull-request-only`, `fast-forward-only`, `no-deletes`, `read-only` (exact "
                                  "spelling)."),
                 &api::BranchPermission::type, Mapping::Read)
            .add("exception_users",
                 listOf(string()).optional().description("User names exempted; changed in place."), exemptedUsers)
            .add("exception_groups",
                 listOf(string()).optional().description("Group names exempted; changed in place."),
                 &api::BranchPermission::groups, Mapping::Read)
            .add("exception_access_keys",
                 listOf(string()).optional().description(
                     "Ids of SSH access keys exempted, as texts (for example `gitcairn_repository_deploy_key.ci.id`); "
                     "changed in place."),
                 exemptedAccessKeys)
            .add("permission_id", integer().computed().description("The server's id of the restriction."),
                 &api::BranchPermission::id, Mapping::Read);
    return attributes;
}

// The whole restriction on one pattern matcher, with the type as configured
// (also where the state keeps the server's spelling of it).
api::BranchPermissionPayload newBranchPermissionPayloadFromResource(const ResourceData& d) {
    std::string pattern = d.getString("ref_pattern");
    return {normalizeBranchPermissionType(d.getString("type")),
            api::RefMatcher{pattern, pattern, api::RefMatcherType{"PATTERN", "Pattern"}, true},
            d.getStringList("exception_users"), d.getStringList("exception_groups"),
            d.getStringList("exception_access_keys")};
}

std::string branchPermissionsPath(const ResourceData& d) {
    return "/rest/branch-permissions/2.0/projects/" + escapePathSegment(d.getString("project")) + "/repos/" +
           escapePathSegment(d.getString("repository")) + "/restrictions";
}

std::string branchPermissionPath(const ResourceData& d) {
    return branchPermissionsPath(d) + "/" + std::to_string(d.getInt("permission_id"));
}

Status getBranchPermissionById(ResourceData& d, const BitbucketClient& client) {
    auto permission = answer<api::BranchPermission>(client.get(branchPermissionPath(d)));
    if (!permission) return fail(permission.error());
    branchPermissionAttributes().store(*permission, d);
    return ok();
}

// Finds the restriction of the ID's type that guards the ID's pattern. The
// pattern is compared with the matcher's id first (what this resource sends),
// then with its display id (a branch matcher shows "main" for refs/heads/main);
// a restriction of the same type on another pattern is never adopted, since a
// later destroy would delete it.
Status getBranchPermissionFromList(ResourceData& d, const BitbucketClient& client) {
    auto listed = client::readPaged(client, branchPermissionsPath(d), "", "");
    if (!listed) return fail(listed.error());
    std::vector<api::BranchPermission> candidates;
    std::string type = d.getString("type");
    for (const auto& value : *listed) {
        auto permission = api::decodeParsed<api::BranchPermission>(value);
        if (!permission) return fail(permission.error());
        if (normalizeBranchPermissionType(permission->type) == type) candidates.push_back(std::move(*permission));
    }
    std::string pattern = d.getString("ref_pattern");
    for (auto matcherKey : {&api::RefMatcher::id, &api::RefMatcher::displayId}) {
        for (const auto& candidate : candidates) {
            if (candidate.matcher.*matcherKey != pattern) continue;
            branchPermissionAttributes().store(candidate, d);
            return ok();
        }
    }
    return fail(kBranchPermissionNotListed);
}

Status resourceBranchPermissionsRead(ResourceData& d, const GitcairnProvider& provider) {
    if (!d.id().empty()) {
        auto parts = splitId(d.id(), '|', 4);
        if (!parts) return fail(kBranchPermissionIdFormat);
        d.set("project", (*parts)[0]);
        d.set("repository", (*parts)[1]);
        d.set("ref_pattern", (*parts)[2]);
        d.set("type", (*parts)[3]);
    }
    if (d.getInt("permission_id") != 0) return getBranchPermissionById(d, *provider.bitbucketClient);
    return getBranchPermissionFromList(d, *provider.bitbucketClient);
}

// Create and update: the server's POST creates the restriction or replaces the
// one of the same type and matcher.
Status resourceBranchPermissionsCreate(ResourceData& d, const GitcairnProvider& provider) {
    auto r = provider.bitbucketClient->post(branchPermissionsPath(d),
                                            api::encode(newBranchPermissionPayloadFromResource(d)));
    if (!r.ok()) return status(r);
    // The ID comes from the configuration, so it is set before the answer is
    // read: a restriction the server made is kept (tainted) even when its
    // answer cannot be read, and the next refresh finds it in the list. The
    // type as configured, also where the state keeps the server's spelling of
    // it (an update of a restriction the server reports as READ_ONLY).
    d.setId(d.getString("project") + "|" + d.getString("repository") + "|" + d.getString("ref_pattern") + "|" +
            normalizeBranchPermissionType(d.getString("type")));
    auto permission = api::decode<api::BranchPermission>(*r.response);
    if (!permission) return fail(permission.error());
    d.set("permission_id", permission->id);
    return resourceBranchPermissionsRead(d, provider);
}

Status resourceBranchPermissionsDelete(ResourceData& d, const GitcairnProvider& provider) {
    return status(provider.bitbucketClient->remove(branchPermissionPath(d)));
}

Resource resourceBranchPermissions() {
    Definition r;
    r.description =
        "Manages one branch restriction of a repository: refs matching a pattern become read-only, cannot be "
        "deleted, accept only fast-forward pushes, or change only through pull requests. Named users, groups and "
        "access keys are exempted from it. Despite the name, every restriction belongs to one repository.";
    r.schema = branchPermissionAttributes().schema();
    r.create = resourceBranchPermissionsCreate;
    r.read = resourceBranchPermissionsRead;
    r.update = resourceBranchPermissionsCreate;
    r.del = resourceBranchPermissionsDelete;
    r.importable = true;
    return r;
}

}  // namespace

const catalogue::Registration projectBranchPermissionsType =
    catalogue::resource("gitcairn_project_branch_permissions", resourceBranchPermissions);

}  // namespace bitbucket::resources::branch_rules
