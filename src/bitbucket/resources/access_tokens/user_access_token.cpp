// gitcairn_user_access_token: one personal access token of a server user —
// issued on create, its name and permissions kept in line, its dates read
// back, revoked on destroy. The token value comes only with the creation
// answer and is kept in the sensitive `access_token` from then on.
#include "bitbucket/api/access_tokens.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/resources/access_tokens/issued_token.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/ids.h"

namespace bitbucket::resources::access_tokens {

using namespace terraform::sdk;
using client::escapePathSegment;

namespace {

const Attributes<api::UserAccessToken>& userAccessTokenAttributes() {
    static const auto attributes =
        Attributes<api::UserAccessToken>()
            .add("id", idAttribute("The ID: the token ID the server assigned."))
            .add("user", string().required().forceNew().description(
                             "The user who owns the token. Changing it revokes the token and issues a new one (with a "
                             "new value) for the new user."))
            .add("name", string().required().description("The token's name. Changed in place; the token value stays."),
                 &api::UserAccessToken::name)
            // Not read back: a permission removed on the server goes unnoticed.
            .add("permissions",
                 listOf(string()).required().description(
                     "The token's permissions, sent to the server as written, in order (for example `REPO_READ`, "
                     "`REPO_WRITE`, `PROJECT_ADMIN`); the server checks them. Changed in place; the token value "
                     "stays."),
                 &api::UserAccessToken::permissions, Mapping::Sent)
            .add("created_date",
                 string().computed().description(
                     "Creation time, as `2006-01-02 15:04:05 -0700 MST` in the provider's local time zone."),
                 [](const api::UserAccessToken& t) { return Value::String(t.createdDate.toString()); })
            .add("last_authenticated",
                 string().computed().description(
                     "Time of the token's last use; `0001-01-01 00:00:00 +0000 UTC` for a token never used."),
                 [](const api::UserAccessToken& t) { return Value::String(t.lastAuthenticated.toString()); })
            // Written by the create alone: no other answer carries the value.
            .add("access_token",
                 string().computed().sensitive().description("The token value, from the creation answer only."));
    return attributes;
}

std::string userAccessTokensPath(const std::string& user) {
    return "/rest/access-tokens/1.0/users/" + escapePathSegment(user);
}

std::string userAccessTokenPath(const std::string& user, const std::string& id) {
    return userAccessTokensPath(user) + "/" + escapePathSegment(id);
}

// The token value held in the state, masked in every log line of a call.
std::vector<std::string> userAccessTokenSecrets(const ResourceData& d) { return {d.getString("access_token")}; }

Status resourceUserAccessTokenRead(ResourceData& d, const GitcairnProvider& provider) {
    auto token = answer<api::UserAccessToken>(
        provider.bitbucketClient->get(userAccessTokenPath(d.getString("user"), d.id()), userAccessTokenSecrets(d)));
    if (!token) return fail(token.error());
    userAccessTokenAttributes().store(*token, d);
    return ok();
}

// The server has issued a token but its answer could not be decoded: keep
// whatever of the ID and the value can still be read, so that the token is
// recorded (and replaced by the next apply) rather than left unknown on the
// server.
void keepIssuedUserAccessToken(ResourceData& d, const std::string& body) {
    auto issued = issuedToken(body);
    if (!issued) return;
    d.setId(issued->id);
    if (issued->token) d.set("access_token", *issued->token);
}

Status resourceUserAccessTokenCreate(ResourceData& d, const GitcairnProvider& provider) {
    const std::string user = d.getString("user");
    auto r = provider.bitbucketClient->put(userAccessTokensPath(user),
                                           api::encode(userAccessTokenAttributes().record(d)));
    if (!r.ok()) return status(r);
    auto token = api::decode<api::UserAccessToken>(*r.response);
    if (!token) {
        keepIssuedUserAccessToken(d, r.response->body);
        return fail(token.error());
    }
    if (token->id.empty())
        return fail("the server's answer to the creation of an access token for user " + user + " carries no id");
    d.setId(token->id);
    d.set("access_token", token->token);
    return resourceUserAccessTokenRead(d, provider);
}

Status resourceUserAccessTokenUpdate(ResourceData& d, const GitcairnProvider& provider) {
    auto r = provider.bitbucketClient->post(userAccessTokenPath(d.getString("user"), d.id()),
                                            api::encode(userAccessTokenAttributes().record(d)),
                                            userAccessTokenSecrets(d));
    if (!r.ok()) return status(r);
    return resourceUserAccessTokenRead(d, provider);
}

Status resourceUserAccessTokenDelete(ResourceData& d, const GitcairnProvider& provider) {
    return status(
        provider.bitbucketClient->remove(userAccessTokenPath(d.getString("user"), d.id()), userAccessTokenSecrets(d)));
}

std::expected<bool, Error> resourceUserAccessTokenExists(ResourceData& d, const GitcairnProvider& provider) {
    const std::string user = d.getString("user");
    auto r = provider.bitbucketClient->get(userAccessTokenPath(user, d.id()), userAccessTokenSecrets(d));
    if (!r.ok())
        return fail("failed to get access token " + d.id() + " for user " + user + " from bitbucket: " +
                    r.errorText());
    return r.response->statusCode == 200;
}

// An import ID "user/token-id" names the owner as well; a plain token ID is
// taken as it is and leaves `user` empty.
Status resourceUserAccessTokenImport(ResourceData& d, const GitcairnProvider&) {
    const std::string id = d.id();
    const auto slash = id.rfind('/');
    if (slash == std::string::npos) return ok();
    if (slash == 0 || slash + 1 == id.size()) return fail(idFormatError("user/token-id"));
    d.set("user", id.substr(0, slash));
    d.setId(id.substr(slash + 1));
    return ok();
}

Resource resourceUserAccessToken() {
    Definition r;
    r.description =
        "Issues a personal access token of a user and keeps its name and permissions in line with the "
        "configuration. The token value is handed out by the server once, when the token is created; it is kept in "
        "the state as the sensitive `access_token` and never read again.";
    r.schema = userAccessTokenAttributes().schema();
    r.create = resourceUserAccessTokenCreate;
    r.read = resourceUserAccessTokenRead;
    r.update = resourceUserAccessTokenUpdate;
    r.del = resourceUserAccessTokenDelete;
    r.exists = resourceUserAccessTokenExists;
    r.importable = true;
    r.importState = resourceUserAccessTokenImport;
    return r;
}

}  // namespace

const catalogue::Registration userAccessTokenType =
    catalogue::resource("gitcairn_user_access_token", resourceUserAccessToken);

}  // namespace bitbucket::resources::access_tokens
