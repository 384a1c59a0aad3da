// gitcairn_user: one local user account, created with a generated initial
// password; e-mail address and display name follow the configuration.
#include "bitbucket/catalogue.h"
#include "bitbucket/resource_user.h"

#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/api/json_record.h"
#include "bitbucket/resources/users/password.h"
#include "terraform/sdk/validation.h"

namespace bitbucket {

using resources::users::generateUserPassword;

using namespace terraform::sdk;
using api::Omit;
using api::field;
using client::escapePathSegment;
using client::escapeQueryValue;

namespace {

// Without a configured length the password has this many characters.
constexpr int64_t kDefaultUserPasswordLength = 20;

struct User {
    std::string name;
    std::string emailAddress;
    std::string displayName;
    int64_t userId = 0;
    static constexpr auto jsonFields() {
        return std::tuple{
            field("name", &User::name, Omit::Empty), field("emailAddress", &User::emailAddress, Omit::Empty),
            field("displayName", &User::displayName, Omit::Empty), field("id", &User::userId, Omit::Empty)};
    }
};

// The body of an update; the server names the address "email" here.
struct UserUpdate {
    std::string name;
    std::string email;
    std::string displayName;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &UserUpdate::name, Omit::Empty),
                          field("email", &UserUpdate::email, Omit::Empty),
                          field("displayName", &UserUpdate::displayName, Omit::Empty)};
    }
};

User newUserFromResource(const ResourceData& d) {
    return User{d.getString("name"), d.getString("email_address"), d.getString("display_name"), 0};
}

UserUpdate newUserUpdateFromResource(const ResourceData& d) {
    return UserUpdate{d.getString("name"), d.getString("email_address"), d.getString("display_name")};
}

std::string userResourcePath(const std::string& name) { return "/rest/api/1.0/users/" + escapePathSegment(name); }

std::string userCreatePath(const User& user, const std::string& password) {
    return "/rest/api/1.0/admin/users?name=" + escapeQueryValue(user.name) + "&password=" + escapeQueryValue(password) +
           "&displayName=" + escapeQueryValue(user.displayName) +
           "&emailAddress=" + escapeQueryValue(user.emailAddress);
}

// The resource's read: the shared read, then the password length an imported
// user lacks. Without it the configuration's default (20) would differ from
// the state's null and plan to replace the account.
Status resourceUserReadWithDefaults(ResourceData& d, const Meta& meta) {
    if (auto s = resourceUserRead(d, meta); !s) return s;
    if (d.getInt("password_length") == 0) return d.set("password_length", kDefaultUserPasswordLength);
    return ok();
}

Status resourceUserCreate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    User user = newUserFromResource(d);
    auto password = generateUserPassword(static_cast<std::size_t>(d.getInt("password_length")));
    if (!password) return fail(password.error());
    if (auto s = d.set("initial_password", *password); !s) return s;
    // The password travels in the query: declared sensitive, it is masked in
    // every log line of the call and in the error's endpoint.
    auto r = provider->bitbucketClient->send("POST", userCreatePath(user, *password), std::nullopt, "application/json",
                                           {*password});
    if (!r.ok()) return fail(r.errorText());
    d.setId(user.name);
    return resourceUserReadWithDefaults(d, meta);
}

// The length matters only when the provider generates the password: an
// account whose state holds no generated password (one brought in by import)
// is never replaced for it.
bool holdsGeneratedPassword(const Value& prior) {
    const Value* password = prior.attr("initial_password");
    return password && password->isKnown() && !password->asString().empty();
}

Status resourceUserUpdate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    // A new password length alone (see holdsGeneratedPassword) only changes the state.
    if (!d.hasChange("email_address") && !d.hasChange("display_name")) return resourceUserReadWithDefaults(d, meta);
    auto r = provider->bitbucketClient->put("/rest/api/1.0/admin/users", api::encode(newUserUpdateFromResource(d)));
    if (!r.ok()) return fail(r.errorText());
    return resourceUserReadWithDefaults(d, meta);
}

Status resourceUserDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r =
        provider->bitbucketClient->remove("/rest/api/1.0/admin/users?name=" + escapeQueryValue(d.getString("name")));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

std::expected<bool, Error> resourceUserExists(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    std::string name = d.id().empty() ? d.getString("name") : d.id();
    auto r = provider->bitbucketClient->get(userResourcePath(name));
    if (!r.ok()) return fail("failed to get user " + name + " from bitbucket: " + r.errorText());
    return r.response->statusCode == 200;
}

}  // namespace

Status resourceUserRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    if (!d.id().empty()) {
        if (auto s = d.set("name", d.id()); !s) return s;
    }
    auto r = provider->bitbucketClient->get(userResourcePath(d.getString("name")));
    if (!r.ok()) return fail(r.errorText());
    if (r.response->statusCode != 200) return ok();
    auto user = api::decode<User>(*r.response);
    if (!user) return fail(user.error());
    for (auto s : {d.set("name", user->name), d.set("email_address", user->emailAddress),
                   d.set("display_name", user->displayName), d.set("user_id", user->userId)})
        if (!s) return s;
    return ok();
}

Resource resourceUser() {
    Resource r;
    r.schema = {
        {"name", string().required().forceNew()},
        {"email_address", string().required()},
        {"display_name", string().required()},
        {"password_length", integer()
                                .optional()
                                .forceNewIf(holdsGeneratedPassword)
                                .defaultValue(Value::Int(kDefaultUserPasswordLength))
                                .validate(IntBetween(5, 128))},
        {"initial_password", string().computed().sensitive()},
        {"user_id", integer().computed()},
    };
    r.create = resourceUserCreate;
    r.read = resourceUserReadWithDefaults;
    r.update = resourceUserUpdate;
    r.del = resourceUserDelete;
    r.exists = resourceUserExists;
    r.importable = true;
    return r;
}

const catalogue::Registration userType = catalogue::resource("gitcairn_user", resourceUser);

}  // namespace bitbucket
