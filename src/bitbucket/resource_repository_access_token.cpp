// gitcairn_repository_access_token: an HTTP access token limited to one
// repository — issued with a fixed lifetime, its label and permissions kept
// in line, revoked on destroy. The only resource of the attribute-based
// provider. The token value comes only with the creation answer and is kept
// in the sensitive `token` from then on.
#include <nlohmann/json.hpp>

#include "bitbucket/catalogue.h"
#include "bitbucket/provider_framework.h"
#include "bitbucket/util/access_token_resource_helper.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"

namespace bitbucket {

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

const fw::ModelBinding<repositoryAccessTokenModel>& repositoryAccessTokenBinding() {
    using M = repositoryAccessTokenModel;
    static const auto binding = fw::ModelBinding<M>()
                                    .field("id", &M::id)
                                    .field("name", &M::name)
                                    .field("permissions", &M::permissions)
                                    .field("expire_in", &M::expireIn)
                                    .field("project", &M::project)
                                    .field("repository", &M::repository)
                                    .field("token", &M::token)
                                    .field("created_date", &M::createdDate);
    return binding;
}

// The request record as the "Marshalling error" detail shows it.
std::string describeAccessTokenRequest(const util::CreateAccessTokenRequest& request) {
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
    nlohmann::json answer = nlohmann::json::parse(result.response->body, nullptr, false);
    if (!answer.is_object()) return false;
    auto member = [&](const char* key) {
        auto it = answer.find(key);
        return it == answer.end() ? nlohmann::json() : *it;
    };
    nlohmann::json id = member("id");
    if (!id.is_string() || id.get<std::string>().empty()) return false;
    model.id = fw::StringValue::known(id.get<std::string>());
    nlohmann::json token = member("token"), name = member("name"), created = member("createdDate");
    model.token = token.is_string() ? fw::StringValue::known(token.get<std::string>()) : fw::StringValue::null();
    if (name.is_string()) model.name = fw::StringValue::known(name.get<std::string>());
    model.createdDate =
        created.is_number_integer() ? fw::Int64Value::known(created.get<int64_t>()) : fw::Int64Value::null();
    return true;
}

class repositoryAccessTokenResource final : public fw::Resource {
public:
    std::string typeName(const std::string& providerTypeName) const override {
        return providerTypeName + "_repository_access_token";
    }

    fw::Schema schema() const override {
        fw::Schema s;
        s.description = "An HTTP-Access token limited to the given repository";
        s.attributes["repository"] = fw::attribute(fw::Kind::String).required().description("The repository slug");
        s.attributes = helper_.Schema(std::move(s.attributes));
        return s;
    }

    void configure(const fw::ResourceConfigureRequest& req, fw::Diagnostics& diags) override {
        helper_.configure(req.providerData, diags);
    }

    void create(const fw::CreateRequest& req, fw::CreateResponse& resp) override {
        repositoryAccessTokenModel model;
        if (!start(req.plan, model, resp.diagnostics)) return;
        auto body = createRequestData(model, resp.diagnostics);
        if (!body) return;
        auto result = helper_.Client->put(getUrlForProject(model), *body);
        auto answer = readResponse(result, model, resp.diagnostics);
        if (!answer) {
            if (keepIssuedRepositoryAccessToken(result, model))
                append(resp.diagnostics, repositoryAccessTokenBinding().write(model, resp.state));
            return;
        }
        model.token = fw::StringValue::known(answer->token);
        append(resp.diagnostics, repositoryAccessTokenBinding().write(model, resp.state));
    }

    void read(const fw::ReadRequest& req, fw::ReadResponse& resp) override {
        repositoryAccessTokenModel model;
        if (!start(req.state, model, resp.diagnostics)) return;
        auto result = helper_.Client->get(getUrlForId(model), secrets(model));
        if (!readResponse(result, model, resp.diagnostics)) return;
        append(resp.diagnostics, repositoryAccessTokenBinding().write(model, resp.state));
    }

    void update(const fw::UpdateRequest& req, fw::UpdateResponse& resp) override {
        repositoryAccessTokenModel model;
        if (!start(req.plan, model, resp.diagnostics)) return;
        // The update answer carries no token value: the one issued at
        // creation stays, and so does its creation time, as planned.
        repositoryAccessTokenModel prior;
        append(resp.diagnostics, repositoryAccessTokenBinding().read(req.state, prior));
        if (hasError(resp.diagnostics)) return;
        model.token = prior.token;
        auto body = createRequestData(model, resp.diagnostics);
        if (!body) return;
        auto result = helper_.Client->post(getUrlForId(model), *body, secrets(model));
        if (!readResponse(result, model, resp.diagnostics)) return;
        model.createdDate = prior.createdDate;
        append(resp.diagnostics, repositoryAccessTokenBinding().write(model, resp.state));
    }

    void remove(const fw::DeleteRequest& req, fw::DeleteResponse& resp) override {
        repositoryAccessTokenModel model;
        if (!start(req.state, model, resp.diagnostics)) return;
        auto result = helper_.Client->remove(getUrlForId(model), secrets(model));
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

private:
    // The token collection of the repository and the path of one token.
    static std::string getUrlForProject(const repositoryAccessTokenModel& model) {
        return "/rest/access-tokens/latest/projects/" + escapePathSegment(model.project.value()) + "/repos/" +
               escapePathSegment(model.repository.value());
    }

    static std::string getUrlForId(const repositoryAccessTokenModel& model) {
        return getUrlForProject(model) + "/" + escapePathSegment(model.id.value());
    }

    static std::optional<std::string> createRequestData(const repositoryAccessTokenModel& model,
                                                        fw::Diagnostics& diags) {
        auto permissions = fw::stringElements(model.permissions, fw::AttributePath::root("permissions"), diags);
        if (!permissions) return std::nullopt;
        util::CreateAccessTokenRequest request{model.expireIn.value(), model.name.value(), std::move(*permissions)};
        try {
            return api::encode(request);
        } catch (const nlohmann::json::exception&) {
            diags.push_back(fw::Diagnostic::error("Marshalling error", "Failed to encode " +
                                                                           describeAccessTokenRequest(request) +
                                                                           ". Is it valid Json?"));
            return std::nullopt;
        }
    }

    // The decoded answer of a create, read or update, whose id, created date
    // and name are copied into the model; or one error diagnostic.
    static std::optional<util::AccessTokenResponse> readResponse(const client::Result& result,
                                                                 repositoryAccessTokenModel& model,
                                                                 fw::Diagnostics& diags) {
        if (!result.ok()) {
            diags.push_back(fw::Diagnostic::error("http error", result.errorText()));
            return std::nullopt;
        }
        const auto& response = *result.response;
        if (response.statusCode != 200) {
            diags.push_back(
                fw::Diagnostic::error("http error", "Response Status: " + std::to_string(response.statusCode)));
            return std::nullopt;
        }
        auto answer = api::decode<util::AccessTokenResponse>(response.body);
        if (!answer) {
            // The quoted answer may carry the value of a token just issued.
            diags.push_back(fw::Diagnostic::error("Error reading response",
                                                  "Failed to read response " + util::maskTokenMember(response.body) +
                                                      ". Is it valid Json?, " + answer.error()));
            return std::nullopt;
        }
        model.id = fw::StringValue::known(answer->id);
        model.createdDate = fw::Int64Value::known(answer->createdDate);
        model.name = fw::StringValue::known(answer->name);
        return std::move(*answer);
    }

    // Reads the model and checks the client; false (with diagnostics) when
    // the call cannot go on.
    bool start(const fw::Data& data, repositoryAccessTokenModel& model, fw::Diagnostics& diags) const {
        append(diags, repositoryAccessTokenBinding().read(data, model));
        if (hasError(diags)) return false;
        if (!helper_.Client) {
            diags.push_back(util::unconfiguredClientError());
            return false;
        }
        return true;
    }

    // The token value held in the state, masked in every log line of a call.
    static std::vector<std::string> secrets(const repositoryAccessTokenModel& model) { return {model.token.value()}; }

    util::AccessTokenResourceHelper helper_;
};

}  // namespace

std::unique_ptr<fw::Resource> newRepositoryAccessTokenResource() {
    return std::make_unique<repositoryAccessTokenResource>();
}

const catalogue::Registration repositoryAccessTokenType = catalogue::frameworkResource(newRepositoryAccessTokenResource);

}  // namespace bitbucket
