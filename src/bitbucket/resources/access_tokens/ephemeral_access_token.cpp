// The ephemeral gitcairn_user_access_token and gitcairn_repository_access_token:
// a token issued when Terraform opens the resource and revoked when it closes
// it, never in a plan or a state. Terraform opens an ephemeral resource in
// each phase it needs it (plan, then apply): each phase issues and revokes a
// token of its own. The two types differ only by their owner (a user, or a
// repository of a project), a row of the table below.
#include <ctime>

#include "bitbucket/api/access_tokens.h"
#include "bitbucket/catalogue.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/provider_data.h"
#include "bitbucket/resources/access_tokens/issued_token.h"
#include "terraform/framework/data.h"
#include "terraform/framework/typed_resource.h"

namespace bitbucket::resources::access_tokens {

namespace fw = terraform::framework;
using client::escapePathSegment;

namespace {

// Used when `expiry_days` has no known value. The token normally ends when it is revoked on close;
// the expiry limits its life when that does not happen.
constexpr int64_t kDefaultExpiryDays = 1;

// One model serves both owner kinds. Only the owner attributes listed in the TokenOwner row are
// bound, so for a user token `project` and `repository` keep their initial values and must not be
// relied on, and the reverse holds for `user`.
struct ephemeralAccessTokenModel {
    // The owner: `user`, or `project` and `repository`.
    fw::StringValue user;
    fw::StringValue project;
    fw::StringValue repository;
    fw::StringValue name;
    fw::SetValue permissions;
    fw::Int64Value expiryDays;
    // From here on the members are results: open fills them from the server's answer before it
    // writes the model.
    fw::StringValue id;
    fw::StringValue token;
    fw::StringValue createdDate;
    fw::StringValue expiryDate;
};
using Model = ephemeralAccessTokenModel;

// What one owner kind adds: its type name, its owner attributes and where
// its tokens live.
struct TokenOwner {
    const char* typeSuffix;
    const char* description;
    const char* permissionsText;
    // Attribute name, model member and description. Each entry becomes a required string
    // attribute, so a new owner kind needs no change to the schema code.
    std::vector<std::tuple<const char*, fw::StringValue Model::*, const char*>> attributes;
    // Where tokens are created with PUT. The path of a single token is this one plus "/" and its
    // escaped ID.
    std::string (*collectionPath)(const Model&);
    // Names the owner in diagnostics, for example "repository PRJ/app". Open also stores it in the
    // private data, because close has no model to build it from.
    std::string (*ownerText)(const Model&);
};

std::string userTokensPath(const Model& m) {
    return "/rest/access-tokens/1.0/users/" + escapePathSegment(m.user.value());
}
std::string repositoryTokensPath(const Model& m) {
    return "/rest/access-tokens/latest/projects/" + escapePathSegment(m.project.value()) + "/repos/" +
           escapePathSegment(m.repository.value());
}

// The resource objects hold a reference to this row, so it has to outlive them; as a
// namespace-scope constant it does. It also stands above the registrations that use it, which
// fixes the order of initialization.
const TokenOwner kUserOwner{
    "_user_access_token",
    "A personal access token of a user, issued when Terraform opens the resource and revoked when it closes it; "
    "the token is in no plan and no state. A plan and the apply that follows each issue and revoke a token of "
    "their own.",
    "The token's permissions, for example `REPO_READ`, `REPO_WRITE`, `PROJECT_READ` or `PROJECT_ADMIN`; the "
    "server checks them.",
    {{"user", &Model::user, "The user who owns the token."}},
    userTokensPath,
    [](const Model& m) { return "user " + m.user.value(); }};

// Takes two attributes because a repository slug is looked up within its project; both go into the
// path and into the owner text.
const TokenOwner kRepositoryOwner{
    "_repository_access_token",
    "An HTTP access token limited to one repository, issued when Terraform opens the resource and revoked when it "
    "closes it; the token is in no plan and no state. Use it in a provider block (`token = "
    "ephemeral.gitcairn_repository_access_token.NAME.token`) or a write-only argument. A plan and the apply that "
    "follows each issue and revoke a token of their own.",
    "The token's permissions for the repository: `REPO_READ`, `REPO_WRITE` or `REPO_ADMIN`.",
    {{"project", &Model::project, "The key of the repository's project."},
     {"repository", &Model::repository, "The slug of the repository."}},
    repositoryTokensPath,
    [](const Model& m) { return "repository " + m.project.value() + "/" + m.repository.value(); }};

// Builds the one table that both the schema and the reading and writing of the model come from, so
// an attribute added here appears in all of them. The owner's attributes come first, then those
// common to both types.
fw::ModelSchema<Model> tokenAttributes(const TokenOwner& owner) {
    using fw::Kind;
    fw::ModelSchema<Model> attributes;
    for (const auto& [name, member, description] : owner.attributes)
        attributes.add(name, member, fw::attribute(Kind::String).required().description(description));
    attributes
        .add("name", &Model::name, fw::attribute(Kind::String).required().description("The token's name."))
        .add("permissions", &Model::permissions,
             fw::attribute(Kind::Set, Kind::String).required().description(owner.permissionsText))
        .add("expiry_days", &Model::expiryDays,
             fw::attribute(Kind::Int64)
                 .optional()
                 .computed()
                 .validator(fw::int64AtLeast(1))
                 .description("Days until the server lets the token expire, at least 1; 1 when not set. The token "
                              "is revoked sooner, when Terraform closes the resource."))
        .add("id", &Model::id, fw::attribute(Kind::String).computed().description("The token ID the server assigned."))
        .add("token", &Model::token, fw::attribute(Kind::String).computed().sensitive().description("The token value."))
        .add("created_date", &Model::createdDate,
             fw::attribute(Kind::String).computed().description("Creation time, RFC 3339 in UTC."))
        .add("expiry_date", &Model::expiryDate,
             fw::attribute(Kind::String).computed().description("Expiry time, RFC 3339 in UTC."));
    return attributes;
}

// Milliseconds since the Unix epoch as RFC 3339 in UTC ("2027-01-02T09:58:00Z").
std::string rfc3339(int64_t millis) {
    // The integer division drops the milliseconds: 86400999 becomes 86400 seconds, printed as
    // "1970-01-02T00:00:00Z".
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    // gmtime_r fills the local `utc`, whereas gmtime returns a pointer to storage shared between
    // calls.
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// What Close needs, kept in the private data: where the token lives, its ID
// and until when it stays valid if it cannot be revoked.
struct OpenedToken {
    // The full path is stored, so close can revoke the token without the configuration. The ID and
    // the owner serve only the wording of the warning.
    std::string path;
    std::string id;
    std::string owner;
    std::string expiryDate;

    // The key names here and in decode must stay the same, or close finds no token to revoke.
    std::string encode() const {
        return nlohmann::json{{"path", path}, {"id", id}, {"owner", owner}, {"expiryDate", expiryDate}}.dump();
    }
    static std::optional<OpenedToken> decode(const std::optional<std::string>& privateData) {
        if (!privateData) return std::nullopt;
        auto j = nlohmann::json::parse(*privateData, nullptr, false);
        if (!j.is_object()) return std::nullopt;
        // A missing key reads as an empty string. Only the path and the ID are then insisted on;
        // an empty owner or expiry date merely makes the warning less precise.
        OpenedToken t{j.value("path", ""), j.value("id", ""), j.value("owner", ""), j.value("expiryDate", "")};
        if (t.path.empty() || t.id.empty()) return std::nullopt;
        return t;
    }
};

// Revokes the token; the warning for a user to act on when the server did not.
std::optional<fw::Diagnostic> revoke(const client::BitbucketClient& client, const OpenedToken& token) {
    auto result = client.remove(token.path);
    if (result.ok()) return std::nullopt;
    // The date is empty when open revokes a token whose answer it could not read; the sentence
    // about validity is then left out.
    std::string until = token.expiryDate.empty() ? "" : " It stays valid until " + token.expiryDate + ".";
    return fw::Diagnostic::warning("Access token not revoked",
                                   "The access token with ID " + token.id + " of " + token.owner +
                                       " could not be revoked: " + result.errorText() + "." + until +
                                       " Revoke it by hand.");
}

fw::Diagnostic openError(const std::string& detail) { return fw::Diagnostic::error("Unable to issue access token", detail); }

// Open issues the token and leaves an encoded OpenedToken in the private data; close decodes that
// and revokes the token. The private data is the only link between the two calls: the object
// itself keeps nothing about an issued token, just its owner row and attribute table.
class ephemeralAccessToken final : public fw::TypedEphemeralResource<GitcairnProvider> {
public:
    explicit ephemeralAccessToken(const TokenOwner& owner)
        : TypedEphemeralResource(providerDataErrors("Ephemeral Resource")), owner_(owner),
          attributes_(tokenAttributes(owner)) {}

    // The provider name "gitcairn" with the suffix "_user_access_token" gives
    // "gitcairn_user_access_token".
    std::string typeName(const std::string& providerTypeName) const override {
        return providerTypeName + owner_.typeSuffix;
    }
    fw::Schema schema() const override { return attributes_.schema(owner_.description); }

protected:
    // Everything that can fail locally, reading the configuration and the permissions, comes
    // before the request, so those errors leave no token on the server.
    void open(const fw::OpenRequest& req, fw::OpenResponse& resp, const GitcairnProvider& provider) override {
        Model model;
        append(resp.diagnostics, attributes_.binding().read(req.config, model));
        if (hasError(resp.diagnostics)) return;
        auto permissions = fw::stringElements(model.permissions, fw::AttributePath::root("permissions"), resp.diagnostics);
        if (!permissions) return;
        // Null and unknown both fall back to one day. The number is kept because the request, the
        // reported `expiry_days` and possibly the expiry date all use it.
        int64_t days = model.expiryDays.isKnown() ? model.expiryDays.value() : kDefaultExpiryDays;
        const std::string collection = owner_.collectionPath(model), owner = owner_.ownerText(model);

        auto result = provider.bitbucketClient->put(
            collection, api::encode(api::RepositoryAccessTokenRequest{days, model.name.value(), std::move(*permissions)}));
        if (!result.ok()) {
            resp.diagnostics.push_back(openError("The server refused an access token for " + owner + ": " +
                                                 result.errorText()));
            return;
        }
        // An empty ID or token value counts as unreadable too: without the ID the token cannot be
        // revoked on close, and without the value it is of no use to the configuration.
        auto answer = api::decode<api::IssuedAccessToken>(result.response->body);
        if (!answer || answer->id.empty() || answer->token.empty()) {
            // Issued but unusable: revoke it rather than leave it behind.
            std::string detail = "The server's answer to the creation of an access token for " + owner +
                                 " cannot be read: " + maskTokenMember(result.response->body) + ".";
            // issuedToken asks for no more than a non-empty string ID, so it can succeed where the
            // full decoding failed. If it finds none, there is no path to revoke and only the
            // error below is reported.
            if (auto issued = issuedToken(result.response->body)) {
                if (auto warning = revoke(*provider.bitbucketClient, {collection + "/" + escapePathSegment(issued->id),
                                                                      issued->id, owner, ""}))
                    resp.diagnostics.push_back(*warning);
            }
            resp.diagnostics.push_back(openError(detail));
            return;
        }
        // The server's own expiry date wins. Without one it is worked out in milliseconds: a token
        // created at 0 for 1 day expires at 86400000, which is 1970-01-02T00:00:00Z.
        int64_t expiresAt = answer->expiryDate.value_or(answer->createdDate + days * 86400000LL);
        // Written back so that an `expiry_days` left out of the configuration shows the value in
        // effect, 1.
        model.expiryDays = fw::Int64Value::known(days);
        model.id = fw::StringValue::known(answer->id);
        model.token = fw::StringValue::known(answer->token);
        model.createdDate = fw::StringValue::known(rfc3339(answer->createdDate));
        model.expiryDate = fw::StringValue::known(rfc3339(expiresAt));
        append(resp.diagnostics, attributes_.binding().write(model, resp.result));
        // Set even if the write above reported errors, because the token exists by now and this
        // record is what close needs to revoke it.
        resp.privateData =
            OpenedToken{collection + "/" + escapePathSegment(answer->id), answer->id, owner, model.expiryDate.value()}
                .encode();
    }

    // Works from the private data alone. A failed revocation is reported as a warning, not an
    // error.
    void close(const fw::CloseRequest& req, fw::CloseResponse& resp, const GitcairnProvider& provider) override {
        auto token = OpenedToken::decode(req.privateData);
        if (!token) return;  // nothing was issued
        if (auto warning = revoke(*provider.bitbucketClient, *token)) resp.diagnostics.push_back(*warning);
    }

private:
    const TokenOwner& owner_;
    fw::ModelSchema<Model> attributes_;
};

}  // namespace

// The factory makes a new object on each call, while all objects of this type share the one owner
// row.
const catalogue::Registration ephemeralUserAccessTokenType =
    catalogue::ephemeralResource([] { return std::make_unique<ephemeralAccessToken>(kUserOwner); });
const catalogue::Registration ephemeralRepositoryAccessTokenType =
    catalogue::ephemeralResource([] { return std::make_unique<ephemeralAccessToken>(kRepositoryOwner); });

}  // namespace bitbucket::resources::access_tokens
