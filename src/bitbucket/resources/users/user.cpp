// gitcairn_user: one local user account, created with a generated initial
// password or the write-only one of the configuration; e-mail address and
// display name follow the configuration. The data source of the same name
// looks up one existing user by name; both share the read.
#include "bitbucket/api/users.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/resources/common.h"
#include "bitbucket/resources/users/password.h"
#include "bitbucket/resources/write_only.h"
#include "terraform/sdk/validation.h"

namespace bitbucket::resources::users {

using namespace terraform::sdk;
using client::escapePathSegment;
using client::escapeQueryValue;

namespace {

// Without a configured length the password has this many characters.
constexpr int64_t kDefaultUserPasswordLength = 20;

// What the server holds of a user, as the resource and the data source show it.
const Attributes<api::User>& userAttributes() {
    static const auto attributes =
        Attributes<api::User>()
            .add("id", idAttribute("The ID: the user name."))
            .add("name", string().required().forceNew().description("The user's login name."), &api::User::name)
            .add("email_address", string().required().description("The user's e-mail address."),
                 &api::User::emailAddress)
            .add("display_name", string().required().description("The user's display name."),
                 &api::User::displayName)
            .add("user_id", integer().computed().description("The server's numeric ID of the user."),
                 &api::User::userId, Mapping::Read);
    return attributes;
}

// The length matters only when the provider generates the password: an
// account whose state holds no generated password (one brought in by import)
// is never replaced for it.
bool holdsGeneratedPassword(const Value& prior) {
    const Value* password = prior.attr("initial_password");
    return password && password->isKnown() && !password->asString().empty();
}

// The password the user chooses instead of a generated one. It has no
// stored form: a generated password is kept in `initial_password`.
const WriteOnlySecret kPassword("password");

const Attributes<api::User>& managedUserAttributes() {
    static const auto attributes =
        Attributes<api::User>(userAttributes())
            .add("password_length",
                 integer()
                     .optional()
                     .forceNewIf(holdsGeneratedPassword)
                     .defaultValue(Value::Int(kDefaultUserPasswordLength))
                     .validate(IntBetween(5, 128))
                     .description("Length of the generated initial password, 5 to 128. Used only at creation: while "
                                  "the state holds the generated password, changing it deletes the account and "
                                  "creates it again with a new password; for an imported user it only changes the "
                                  "state."))
            .add("initial_password",
                 string().computed().sensitive().description(
                     "The password the account was created with when the provider generated it; empty when "
                     "`password_wo` gave it."))
            .add(kPassword.writeOnlyName(),
                 string().optional().sensitive().writeOnly().description(
                     "The initial password, chosen instead of a generated one: write-only, sent to the server from "
                     "the configuration and never stored in the state or a plan (needs Terraform 1.11 or later). "
                     "With it no password is generated and `initial_password` stays empty. Terraform cannot see a "
                     "change of it: raise `password_wo_version` to set the new password on the server."))
            .add(kPassword.versionName(), kPassword.versionSchema());
    return attributes;
}

// The body of an update.
api::UserUpdate newUserUpdateFromResource(const ResourceData& d) {
    api::User user = userAttributes().record(d);
    return {user.name, user.emailAddress, user.displayName};
}

std::string userResourcePath(const std::string& name) { return "/rest/api/1.0/users/" + escapePathSegment(name); }

std::string userCreatePath(const api::User& user, const std::string& password) {
    return "/rest/api/1.0/admin/users?name=" + escapeQueryValue(user.name) + "&password=" + escapeQueryValue(password) +
           "&displayName=" + escapeQueryValue(user.displayName) +
           "&emailAddress=" + escapeQueryValue(user.emailAddress);
}

// The read of the resource and the data source: GETs the user named by the ID
// (else by `name`) and writes `name`, `email_address`, `display_name` and
// `user_id`; any failure status is an error, a success other than 200 changes
// nothing.
Status resourceUserRead(ResourceData& d, const GitcairnProvider& provider) {
    if (!d.id().empty()) d.set("name", d.id());
    auto user = getRecord<api::User>(*provider.bitbucketClient, userResourcePath(d.getString("name")));
    if (!user) return fail(user.error());
    if (*user) userAttributes().store(**user, d);
    return ok();
}

// The resource's read: the shared read, then the password length an imported
// user lacks. Without it the configuration's default (20) would differ from
// the state's null and plan to replace the account.
Status resourceUserReadWithDefaults(ResourceData& d, const GitcairnProvider& provider) {
    if (auto s = resourceUserRead(d, provider); !s) return s;
    if (d.getInt("password_length") == 0) d.set("password_length", kDefaultUserPasswordLength);
    return ok();
}

// The initial password: the configuration's write-only one, else a new one
// of `password_length` characters, kept in `initial_password`.
std::expected<std::string, Error> initialPassword(ResourceData& d) {
    if (kPassword.configured(d)) {
        d.set("initial_password", "");
        return kPassword.value(d);
    }
    auto password = generateUserPassword(static_cast<std::size_t>(d.getInt("password_length")));
    if (!password) return fail(password.error());
    d.set("initial_password", *password);
    return *password;
}

// A raised `password_wo_version` sets the configured password on the server.
Status setUserPassword(ResourceData& d, const GitcairnProvider& provider) {
    if (!d.hasChange(kPassword.versionName()) || !kPassword.configured(d)) return ok();
    std::string password = kPassword.value(d);
    auto r = provider.bitbucketClient->put("/rest/api/1.0/admin/users/credentials",
                                           api::encode(api::UserCredentials{d.getString("name"), password, password}),
                                           {password});
    return status(r);
}

Status resourceUserCreate(ResourceData& d, const GitcairnProvider& provider) {
    api::User user = userAttributes().record(d);
    auto password = initialPassword(d);
    if (!password) return std::unexpected(password.error());
    // The password travels in the query: declared sensitive, it is masked in
    // every log line of the call and in the error's endpoint.
    auto r = provider.bitbucketClient->send("POST", userCreatePath(user, *password), std::nullopt, "application/json",
                                            {*password});
    if (!r.ok()) return status(r);
    d.setId(user.name);
    return resourceUserReadWithDefaults(d, provider);
}

Status resourceUserUpdate(ResourceData& d, const GitcairnProvider& provider) {
    // A new password length alone (see holdsGeneratedPassword) only changes the state.
    if (d.hasChange("email_address") || d.hasChange("display_name")) {
        auto r = provider.bitbucketClient->put("/rest/api/1.0/admin/users", api::encode(newUserUpdateFromResource(d)));
        if (!r.ok()) return status(r);
    }
    if (auto s = setUserPassword(d, provider); !s) return s;
    return resourceUserReadWithDefaults(d, provider);
}

Status resourceUserDelete(ResourceData& d, const GitcairnProvider& provider) {
    return status(
        provider.bitbucketClient->remove("/rest/api/1.0/admin/users?name=" + escapeQueryValue(d.getString("name"))));
}

std::expected<bool, Error> resourceUserExists(ResourceData& d, const GitcairnProvider& provider) {
    std::string name = d.id().empty() ? d.getString("name") : d.id();
    auto r = provider.bitbucketClient->get(userResourcePath(name));
    if (!r.ok()) return fail("failed to get user " + name + " from bitbucket: " + r.errorText());
    return r.response->statusCode == 200;
}

Resource resourceUser() {
    Definition r;
    r.description =
        "Manages one local user account. The account is created with a freshly generated initial password, or "
        "with the write-only `password_wo`; its e-mail address and display name follow the configuration and "
        "change in place.";
    r.schema = managedUserAttributes().schema();
    r.create = resourceUserCreate;
    r.read = resourceUserReadWithDefaults;
    r.update = resourceUserUpdate;
    r.del = resourceUserDelete;
    r.exists = resourceUserExists;
    r.importable = true;
    return r;
}

Status dataSourceUserRead(ResourceData& d, const GitcairnProvider& provider) {
    d.setId(d.getString("name"));
    return resourceUserRead(d, provider);
}

Resource dataSourceUser() {
    Definition r;
    r.description = "Reads one existing user by name.";
    r.schema = userAttributes().computedView({"name"});
    // The implicit ID, optional and computed as in every data source.
    r.schema["id"] = userAttributes().schema().at("id");
    r.read = dataSourceUserRead;
    return r;
}

}  // namespace

const catalogue::Registration userType = catalogue::resource("gitcairn_user", resourceUser);
const catalogue::Registration userDataSource = catalogue::dataSource("gitcairn_user", dataSourceUser);

}  // namespace bitbucket::resources::users
