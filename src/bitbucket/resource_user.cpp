// gitcairn_user: one local user account, created with a generated initial
// password; e-mail address and display name follow the configuration.
#include "bitbucket/resource_user.h"

#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/util/client/client.h"
#include "bitbucket/util/client/escape.h"
#include "bitbucket/util/json_record.h"
#include "bitbucket/util/password.h"
#include "terraform/sdk/validation.h"

namespace bitbucket {

using namespace terraform::sdk;
using util::Omit;
using util::field;
using util::client::escapePathSegment;
using util::client::escapeQueryValue;

namespace {

// Without a configured length the password has this many characters.
constexpr int64_t kDefaultUserPasswordLength = 20;

// Creates, updates, reads and deletes a user account, with the account name as the resource ID.
// Create generates a password, stores it, sends the account's data in the query string, sets the
// ID and then reads the account back. Update sends a JSON body and ends in the same read. That
// read goes through resourceUserReadWithDefaults, which wraps the shared resourceUserRead and
// fills in a missing password length. The User record carries the values for the create query and
// decodes the server's answers; it is not sent as a body.
struct User {
    std::string Name;
    std::string EmailAddress;
    std::string DisplayName;
    int64_t UserId = 0;
    static constexpr auto jsonFields() {
        return std::tuple{
            field("name", &User::Name, Omit::Empty), field("emailAddress", &User::EmailAddress, Omit::Empty),
            field("displayName", &User::DisplayName, Omit::Empty), field("id", &User::UserId, Omit::Empty)};
    }
};

// The body of an update; the server names the address "email" here.
struct UserUpdate {
    // Name is sent to identify the account, since the update path does not contain it.
    std::string Name;
    std::string Email;
    std::string DisplayName;
    static constexpr auto jsonFields() {
        return std::tuple{field("name", &UserUpdate::Name, Omit::Empty),
                          field("email", &UserUpdate::Email, Omit::Empty),
                          field("displayName", &UserUpdate::DisplayName, Omit::Empty)};
    }
};

// The members are filled by position and three of them are strings, so their order here must match
// the record. The final 0 stands for an id the server has yet to assign.
User newUserFromResource(const ResourceData& d) {
    return User{d.getString("name"), d.getString("email_address"), d.getString("display_name"), 0};
}

UserUpdate newUserUpdateFromResource(const ResourceData& d) {
    return UserUpdate{d.getString("name"), d.getString("email_address"), d.getString("display_name")};
}

std::string userResourcePath(const std::string& name) { return "/rest/api/1.0/users/" + escapePathSegment(name); }

// Each value is escaped separately: an unescaped "&" or "=" in a display name or password would be
// taken as the start of another parameter.
std::string userCreatePath(const User& user, const std::string& password) {
    return "/rest/api/1.0/admin/users?name=" + escapeQueryValue(user.Name) + "&password=" + escapeQueryValue(password) +
           "&displayName=" + escapeQueryValue(user.DisplayName) +
           "&emailAddress=" + escapeQueryValue(user.EmailAddress);
}

// The resource's read: the shared read, then the password length an imported
// user lacks. Without it the configuration's default (20) would differ from
// the state's null and plan to replace the account.
Status resourceUserReadWithDefaults(ResourceData& d, const Meta& meta) {
    if (auto s = resourceUserRead(d, meta); !s) return s;
    // 0 is what an unset length reads as; it cannot be a configured one, since the schema accepts
    // only 5 to 128.
    if (d.getInt("password_length") == 0) return d.set("password_length", kDefaultUserPasswordLength);
    return ok();
}

Status resourceUserCreate(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    User user = newUserFromResource(d);
    // The cast to an unsigned type relies on the schema's range check, as a negative length would
    // turn into a huge one.
    auto password = util::generateUserPassword(static_cast<std::size_t>(d.getInt("password_length")));
    if (!password) return fail(password.error());
    // Stored before the request because the server's answer has no field for it; this is the only
    // place the password is written to the state.
    if (auto s = d.set("initial_password", *password); !s) return s;
    // The password travels in the query: declared sensitive, it is masked in
    // every log line of the call and in the error's endpoint.
    auto r = provider->BitbucketClient->Do("POST", userCreatePath(user, *password), std::nullopt, "application/json",
                                           {*password});
    if (!r.ok()) return fail(r.errorText());
    // The ID is set only after the server accepted the account, and before the read, which takes
    // the name from it.
    d.setId(user.Name);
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
    auto r = provider->BitbucketClient->Put("/rest/api/1.0/admin/users", util::encode(newUserUpdateFromResource(d)));
    if (!r.ok()) return fail(r.errorText());
    return resourceUserReadWithDefaults(d, meta);
}

Status resourceUserDelete(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r =
        provider->BitbucketClient->Delete("/rest/api/1.0/admin/users?name=" + escapeQueryValue(d.getString("name")));
    if (!r.ok()) return fail(r.errorText());
    return ok();
}

std::expected<bool, Error> resourceUserExists(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    // Prefers the ID and falls back to the configured name while no ID is set.
    std::string name = d.id().empty() ? d.getString("name") : d.id();
    auto r = provider->BitbucketClient->Get(userResourcePath(name));
    // A failed call is returned as an error and not as false, so that a connection problem is not
    // taken for a deleted account.
    if (!r.ok()) return fail("failed to get user " + name + " from bitbucket: " + r.errorText());
    return r.response->StatusCode == 200;
}

}  // namespace

// Declared outside the unnamed namespace so that other code can call it. It does not touch
// password_length or initial_password.
Status resourceUserRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    // An imported user has only its ID, so the name needed for the path is taken from there.
    if (!d.id().empty()) {
        if (auto s = d.set("name", d.id()); !s) return s;
    }
    auto r = provider->BitbucketClient->Get(userResourcePath(d.getString("name")));
    if (!r.ok()) return fail(r.errorText());
    // Any other status leaves the attributes as they were and counts as success;
    // resourceUserExists is what reports the account as absent.
    if (r.response->StatusCode != 200) return ok();
    auto user = util::decode<User>(*r.response);
    if (!user) return fail(user.error());
    // All four values are set before the loop looks at the results, so the first error is returned
    // but does not stop the later ones from being stored.
    for (auto s : {d.set("name", user->Name), d.set("email_address", user->EmailAddress),
                   d.set("display_name", user->DisplayName), d.set("user_id", user->UserId)})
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

}  // namespace bitbucket
