// gitcairn_repository_access_token: an HTTP access token limited to one
// repository — issued with a fixed lifetime, its label and permissions kept
// in line, revoked on destroy. The only resource of the attribute-based
// provider. The token value comes only with the creation answer and is kept
// in the sensitive `token` from then on.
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

struct repositoryAccessTokenModel {
    fw::StringValue id;
    fw::StringValue name;
    fw::SetValue permissions;
    fw::Int64Value expireIn;
    fw::StringValue project;
    fw::StringValue repository;
    fw::StringValue token;
    fw::Int64Value createdDate;
};

const fw::ModelSchema<repositoryAccessTokenModel>& repositoryAccessTokenAttributes() {
    using fw::Kind;
    using M = repositoryAccessTokenModel;
    static const auto attributes =
        fw::ModelSchema<M>()
            // An update plans id, token and created_date with the prior
            // state's values: the token stays the same token.
            .add("id", &M::id,
                 fw::attribute(Kind::String)
                     .computed()
                     .markdownDescription("The id of the access token")
                     .planModifier(fw::useStateForUnknown()))
            .add("name", &M::name,
                 fw::attribute(Kind::String).required().markdownDescription("The label for the access token"))
            .add("permissions", &M::permissions,
                 fw::attribute(Kind::Set, Kind::String)
                     .required()
                     .description("The permissions this access token has for repositories."))
            .add("expire_in", &M::expireIn,
                 fw::attribute(Kind::Int64)
                     .computed()
                     .defaultValue(terraform::values::Value::Int(kAccessTokenExpiryDays))
                     .description("Expire in X Days. If not set it does not expire"))
            .add("project", &M::project, fw::attribute(Kind::String).required().description("The project slug"))
            .add("repository", &M::repository, fw::attribute(Kind::String).required().description("The repository slug"))
            .add("token", &M::token,
                 fw::attribute(Kind::String)
                     .computed()
                     .sensitive()
                     .description("The token. Only set if created by Terraform")
                     .planModifier(fw::useStateForUnknown()))
            .add("created_date", &M::createdDate,
                 fw::attribute(Kind::Int64)
                     .computed()
                     .description("Created Date")
                     .planModifier(fw::useStateForUnknown()));
    return attributes;
}

// The request record as the "Marshalling error" detail shows it.
std::string describeAccessTokenRequest(const api::RepositoryAccessTokenRequest& request) {
    std::string out = "{" + std::to_string(request.expiryDays) + " " + request.name + " [";
    for (size_t i = 0; i < request.permissions.size(); ++i) out += (i ? " " : "") + request.permissions[i];
    return out + "]}";
}

// A creation the server carried out, whose answer was refused (a success
// status other than 200, or a body that could not be decoded): whatever of
// the token's record the body still holds, when it names the token's id, so
// that the token is recorded (tainted, and replaced by the next apply) rather
// than left unknown on the server. Every value ends up known or null.
bool keepIssuedRepositoryAccessToken(const client::Result& result, repositoryAccessTokenModel& model) {
    if (!result.ok() || !result.response) return false;
    auto issued = issuedToken(result.response->body);
    if (!issued) return false;
    model.id = fw::StringValue::known(issued->id);
    model.token = issued->token ? fw::StringValue::known(*issued->token) : fw::StringValue::null();
    auto member = [&](const char* key) {
        auto it = issued->answer.find(key);
        return it == issued->answer.end() ? nlohmann::json() : *it;
    };
    nlohmann::json name = member("name"), created = member("createdDate");
    if (name.is_string()) model.name = fw::StringValue::known(name.get<std::string>());
    model.createdDate =
        created.is_number_integer() ? fw::Int64Value::known(created.get<int64_t>()) : fw::Int64Value::null();
    return true;
}

// The token collection of the repository and the path of one token.
std::string getUrlForProject(const repositoryAccessTokenModel& model) {
    return "/rest/access-tokens/latest/projects/" + escapePathSegment(model.project.value()) + "/repos/" +
           escapePathSegment(model.repository.value());
}

std::string getUrlForId(const repositoryAccessTokenModel& model) {
    return getUrlForProject(model) + "/" + escapePathSegment(model.id.value());
}

// The token value held in the state, masked in every log line of a call.
std::vector<std::string> secrets(const repositoryAccessTokenModel& model) { return {model.token.value()}; }

// The body of a create or update, from the model; nothing (and a diagnostic)
// when the permissions cannot be read or the record cannot be encoded.
std::optional<std::string> createRequestData(const repositoryAccessTokenModel& model, fw::Diagnostics& diags) {
    auto permissions = fw::stringElements(model.permissions, fw::AttributePath::root("permissions"), diags);
    if (!permissions) return std::nullopt;
    api::RepositoryAccessTokenRequest request{model.expireIn.value(), model.name.value(), std::move(*permissions)};
    try {
        return api::encode(request);
    } catch (const nlohmann::json::exception&) {
        diags.push_back(fw::Diagnostic::error(
            "Marshalling error", "Failed to encode " + describeAccessTokenRequest(request) + ". Is it valid Json?"));
        return std::nullopt;
    }
}

// The decoded answer of a create, read or update, whose id, created date
// and name are copied into the model; or one error diagnostic.
std::optional<api::RepositoryAccessToken> readResponse(const client::Result& result, repositoryAccessTokenModel& model,
                                                       fw::Diagnostics& diags) {
    if (!result.ok()) {
        diags.push_back(fw::Diagnostic::error("http error", result.errorText()));
        return std::nullopt;
    }
    const auto& response = *result.response;
    if (response.statusCode != 200) {
        diags.push_back(fw::Diagnostic::error("http error", "Response Status: " + std::to_string(response.statusCode)));
        return std::nullopt;
    }
    auto answer = api::decode<api::RepositoryAccessToken>(response.body);
    if (!answer) {
        // The quoted answer may carry the value of a token just issued.
        diags.push_back(fw::Diagnostic::error("Error reading response", "Failed to read response " +
                                                                            maskTokenMember(response.body) +
                                                                            ". Is it valid Json?, " + answer.error()));
        return std::nullopt;
    }
    model.id = fw::StringValue::known(answer->id);
    model.createdDate = fw::Int64Value::known(answer->createdDate);
    model.name = fw::StringValue::known(answer->name);
    return std::move(*answer);
}

// Reads the model; false (with diagnostics) when the call cannot go on.
bool readModel(const fw::Data& data, repositoryAccessTokenModel& model, fw::Diagnostics& diags) {
    append(diags, repositoryAccessTokenAttributes().binding().read(data, model));
    return !hasError(diags);
}

void writeModel(const repositoryAccessTokenModel& model, fw::Data& state, fw::Diagnostics& diags) {
    append(diags, repositoryAccessTokenAttributes().binding().write(model, state));
}

class repositoryAccessTokenResource final : public fw::TypedResource<GitcairnProvider> {
public:
    repositoryAccessTokenResource() : TypedResource(providerDataErrors("Resource")) {}

    std::string typeName(const std::string& providerTypeName) const override {
        return providerTypeName + "_repository_access_token";
    }

    fw::Schema schema() const override {
        return repositoryAccessTokenAttributes().schema("An HTTP-Access token limited to the given repository");
    }

protected:
    void create(const fw::CreateRequest& req, fw::CreateResponse& resp, const GitcairnProvider& provider) override {
        repositoryAccessTokenModel model;
        if (!readModel(req.plan, model, resp.diagnostics)) return;
        auto body = createRequestData(model, resp.diagnostics);
        if (!body) return;
        auto result = provider.bitbucketClient->put(getUrlForProject(model), *body);
        auto answer = readResponse(result, model, resp.diagnostics);
        if (!answer) {
            if (keepIssuedRepositoryAccessToken(result, model)) writeModel(model, resp.state, resp.diagnostics);
            return;
        }
        model.token = fw::StringValue::known(answer->token);
        writeModel(model, resp.state, resp.diagnostics);
    }

    void read(const fw::ReadRequest& req, fw::ReadResponse& resp, const GitcairnProvider& provider) override {
        repositoryAccessTokenModel model;
        if (!readModel(req.state, model, resp.diagnostics)) return;
        auto result = provider.bitbucketClient->get(getUrlForId(model), secrets(model));
        if (!readResponse(result, model, resp.diagnostics)) return;
        writeModel(model, resp.state, resp.diagnostics);
    }

    void update(const fw::UpdateRequest& req, fw::UpdateResponse& resp, const GitcairnProvider& provider) override {
        repositoryAccessTokenModel model;
        if (!readModel(req.plan, model, resp.diagnostics)) return;
        // The update answer carries no token value: the one issued at
        // creation stays, and so does its creation time, as planned.
        repositoryAccessTokenModel prior;
        if (!readModel(req.state, prior, resp.diagnostics)) return;
        model.token = prior.token;
        auto body = createRequestData(model, resp.diagnostics);
        if (!body) return;
        auto result = provider.bitbucketClient->post(getUrlForId(model), *body, secrets(model));
        if (!readResponse(result, model, resp.diagnostics)) return;
        model.createdDate = prior.createdDate;
        writeModel(model, resp.state, resp.diagnostics);
    }

    void remove(const fw::DeleteRequest& req, fw::DeleteResponse& resp, const GitcairnProvider& provider) override {
        repositoryAccessTokenModel model;
        if (!readModel(req.state, model, resp.diagnostics)) return;
        auto result = provider.bitbucketClient->remove(getUrlForId(model), secrets(model));
        if (!result.ok()) {
            resp.diagnostics.push_back(fw::Diagnostic::error(
                "Unable to Delete Resource",
                "An unexpected error occurred while deleting the resource. Please report this issue to the provider "
                "developers.\n\nError: " +
                    result.errorText()));
            return;
        }
        if (result.response->statusCode != 204)
            resp.diagnostics.push_back(fw::Diagnostic::error(
                "Unable to Delete Resource",
                "An unexpected statusCode occurred while deleting the resource. Please report this issue to the "
                "provider developers.\n\nStatus: " +
                    result.response->status));
    }
};

std::unique_ptr<fw::Resource> newRepositoryAccessTokenResource() {
    return std::make_unique<repositoryAccessTokenResource>();
}

}  // namespace

const catalogue::Registration repositoryAccessTokenType = catalogue::frameworkResource(newRepositoryAccessTokenResource);

}  // namespace bitbucket::resources::access_tokens
