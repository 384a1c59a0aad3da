// gitcairn_user_access_token: one personal access token of a server user —
// issued on create, its name and permissions kept in line, its dates read
// back, revoked on destroy. The token value comes only with the creation
// answer and is kept in the sensitive `access_token` from then on.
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
using client::escapePathSegment;

namespace {

// The body of both the create and the update request, so an update sends the name and the
// permissions together even when only one of them changed.
struct AccessTokenRequest {
    std::string name;
    std::vector<std::string> permissions;

    static constexpr auto jsonFields() {
        return std::tuple{field("name", &AccessTokenRequest::name, Omit::Empty),
                          field("permissions", &AccessTokenRequest::permissions, Omit::Empty)};
    }
};

// One record serves the answers to create and read. Create takes only the ID and the token value
// from it; read takes the name and the two dates.
struct AccessTokenResponse {
    std::string id;
    api::jsonTime createdDate;
    api::jsonTime lastAuthenticated;
    std::string name;
    std::vector<std::string> permissions;
    std::string token;

    static constexpr auto jsonFields() {
        return std::tuple{field("id", &AccessTokenResponse::id, Omit::Empty),
                          field("createdDate", &AccessTokenResponse::createdDate, Omit::Empty),
                          field("lastAuthenticated", &AccessTokenResponse::lastAuthenticated, Omit::Empty),
                          field("name", &AccessTokenResponse::name, Omit::Empty),
                          field("permissions", &AccessTokenResponse::permissions, Omit::Empty),
                          field("token", &AccessTokenResponse::token, Omit::Empty)};
    }
};

AccessTokenRequest newAccessTokenRequestFromResource(const ResourceData& d) {
    return AccessTokenRequest{d.getString("name"), d.getStringList("permissions")};
}

// The collection a token is created in, "/rest/access-tokens/1.0/users/alice" for user "alice".
// The name is escaped before it is joined, so the separators of the path itself are left alone.
std::string userAccessTokensPath(const std::string& user) {
    return "/rest/access-tokens/1.0/users/" + escapePathSegment(user);
}

std::string userAccessTokenPath(const std::string& user, const std::string& id) {
    return userAccessTokensPath(user) + "/" + escapePathSegment(id);
}

// The token value held in the state, masked in every log line of a call.
std::vector<std::string> userAccessTokenSecrets(const ResourceData& d) { return {d.getString("access_token")}; }

// Needs both `user` and the ID, since the path is built from the two. Create and update end with
// this call, which fills in the dates. It does not write `access_token`, so the value saved at
// creation stays.
Status resourceUserAccessTokenRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->get(userAccessTokenPath(d.getString("user"), d.id()),
                                            userAccessTokenSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    auto token = api::decode<AccessTokenResponse>(*r.response);
    if (!token) return fail(token.error());
    // All three set calls run while the list is built, before the loop starts. A failure of the
    // first therefore does not stop the other two, and the loop returns the first error in list
    // order.
    for (auto s : {d.set("name", token->name), d.set("created_date", token->createdDate.toString()),
                   d.set("last_authenticated", token->lastAuthenticated.toString())})
        if (!s) return s;
    return ok();
}

// The server has issued a token but its answer could not be decoded: keep
// whatever of the ID and the value can still be read, so that the token is
// recorded (and replaced by the next apply) rather than left unknown on the
// server.
void keepIssuedUserAccessToken(ResourceData& d, const std::string& body) {
    // With parser exceptions turned off, text that is not JSON gives a discarded value. That is
    // not an object, so the next line returns with nothing recorded.
    nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object()) return;
    auto id = answer.find("id");
    // The ID is the minimum worth recording, because the token's path needs it. A number such as
    // 42 is passed over just like a missing or empty ID.
    if (id == answer.end() || !id->is_string() || id->get<std::string>().empty()) return;
    d.setId(id->get<std::string>());
    auto value = answer.find("token");
    // The value is a bonus once the ID is set. The result of this set is dropped because the
    // caller returns the decoding error in either case.
    if (value != answer.end() && value->is_string()) (void)d.set("access_token", value->get<std::string>());
}

Status resourceUserAccessTokenCreate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    const std::string user = d.getString("user");
    // No secrets are passed here, unlike in the other calls: the token value does not exist until
    // the server answers.
    auto r = provider->bitbucketClient->put(userAccessTokensPath(user),
                                            api::encode(newAccessTokenRequestFromResource(d)));
    if (!r.ok()) return fail(r.errorText());
    auto token = api::decode<AccessTokenResponse>(*r.response);
    if (!token) {
        keepIssuedUserAccessToken(d, r.response->body);
        return fail(token.error());
    }
    // The answer decoded but names no token. Without an ID there is no path to read or revoke it
    // by, so the state is left without one.
    if (token->id.empty())
        return fail("the server's answer to the creation of an access token for user " + user + " carries no id");
    // The ID is set before the steps that can still fail, so an error in the next set or in the
    // read leaves the issued token recorded. The value has to be saved here because the read does
    // not supply it.
    d.setId(token->id);
    if (auto s = d.set("access_token", token->token); !s) return s;
    return resourceUserAccessTokenRead(d, meta);
}

// Changes the name and permissions of the existing token in place. The ID and `access_token` are
// not touched, and the closing read brings the state in line with what the server now holds.
Status resourceUserAccessTokenUpdate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->post(userAccessTokenPath(d.getString("user"), d.id()),
                                             api::encode(newAccessTokenRequestFromResource(d)),
                                             userAccessTokenSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    return resourceUserAccessTokenRead(d, meta);
}

Status resourceUserAccessTokenDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->remove(userAccessTokenPath(d.getString("user"), d.id()),
                                               userAccessTokenSecrets(d));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

// True means the status was exactly 200; the body is not decoded. A result that is not ok is
// passed on as an error that names the token and its user.
std::expected<bool, Error> resourceUserAccessTokenExists(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    const std::string user = d.getString("user");
    auto r = provider->bitbucketClient->get(userAccessTokenPath(user, d.id()), userAccessTokenSecrets(d));
    if (!r.ok())
        return fail("failed to get access token " + d.id() + " for user " + user + " from bitbucket: " +
                    r.errorText());
    return r.response->statusCode == 200;
}

// An import ID "user/token-id" names the owner as well; a plain token ID is
// taken as it is and leaves `user` empty.
Status resourceUserAccessTokenImport(ResourceData& d, const Meta&) {
    const std::string id = d.id();
    // The last slash splits the ID, so a user name may contain slashes itself: "a/b/42" gives user
    // "a/b" and token ID "42". "/42" and "alice/" are refused because one half is empty.
    const auto slash = id.rfind('/');
    if (slash == std::string::npos) return ok();
    if (slash == 0 || slash + 1 == id.size()) return fail(resources::idFormatError("user/token-id"));
    if (auto s = d.set("user", id.substr(0, slash)); !s) return s;
    d.setId(id.substr(slash + 1));
    return ok();
}

}  // namespace

Resource resourceUserAccessToken() {
    Resource r;
    // A new `user` forces a new token because the owner is part of the token's path. The name and
    // the permissions have no such mark and go through update.
    r.schema = {
        {"user", string().required().forceNew()},
        {"name", string().required()},
        {"permissions", listOf(string()).required()},
        {"created_date", string().computed()},
        {"last_authenticated", string().computed()},
        {"access_token", string().computed().sensitive()},
    };
    r.create = resourceUserAccessTokenCreate;
    r.read = resourceUserAccessTokenRead;
    r.update = resourceUserAccessTokenUpdate;
    r.del = resourceUserAccessTokenDelete;
    r.exists = resourceUserAccessTokenExists;
    r.importable = true;
    r.importState = resourceUserAccessTokenImport;
    return r;
}

// Initializing this constant is what registers the type. It is given the function itself, not a
// Resource already built.
const catalogue::Registration userAccessTokenType = catalogue::resource("gitcairn_user_access_token", resourceUserAccessToken);

}  // namespace bitbucket
