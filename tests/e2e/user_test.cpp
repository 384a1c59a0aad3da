// gitcairn_user (resource and data source) with the real Terraform CLI
// against the stand-in: generated initial passwords kept out of every log and
// error, names with blanks, in-place updates, replacement, import and a user
// gone behind Terraform's back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace user_test {

using nlohmann::json;
using testsupport::E2E;
using testsupport::queryEscaped;

// The characters a generated password may be made of: letters, digits and seven symbols.
// passwordOf fails on any other character. Some of the symbols change form in a URL query, so the
// tests compare request paths with queryEscaped(password) and not with the bare value.
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@^*_-[]";

// The closing brace is added straight after `body`, so `body` must end with a line break. The raw
// strings of the tests do so by closing on a line of their own.
std::string userResource(const std::string& name, const std::string& body) {
    return "resource \"gitcairn_user\" \"" + name + "\" {\n" + body + "}\n";
}

class UserTest : public E2E {
protected:
    // Reads a generated password from the state and registers it as a secret
    // that only its creation request may carry; the runs before it, which
    // knew nothing of it, are searched now.
    std::string passwordOf(const std::string& address, std::size_t length) {
        json values = resourceValues(address);
        EXPECT_TRUE(values["initial_password"].is_string()) << values.dump();
        // The expectation above does not stop the helper, and get<std::string>() throws on a null
        // value. An absent password therefore becomes an empty string, which the length check
        // reports.
        std::string password =
            values["initial_password"].is_string() ? values["initial_password"].get<std::string>() : "";
        EXPECT_EQ(password.size(), length);
        EXPECT_EQ(password.find_first_not_of(kAlphabet), std::string::npos);
        registerSecret(password, /*sentToServer=*/true);
        // Has to come after registerSecret: findSecret only finds registered values, and the run
        // that generated this password wrote its trace before the value was known here.
        expectNoSecretInTraces();
        return password;
    }

    void expectNoSecretInTraces() {
        for (const auto& entry : std::filesystem::directory_iterator(workspace().path())) {
            // rfind with position 0 can only match at the start, so this skips each entry whose
            // name does not begin with "trace-".
            if (entry.path().filename().string().rfind("trace-", 0) != 0) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            // istreambuf_iterator takes the bytes as they are; a formatted read would drop blanks
            // and line breaks and alter the text searched.
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string find = workspace().findSecret(text);
            EXPECT_TRUE(find.empty()) << entry.path() << ": " << find;
        }
    }

    // A creation carries its fields, random password included, in the query, so it is recognised
    // by the fixed beginning of its path. Accounts made by seedUser go through the same endpoint
    // and are counted too, until the log is reset.
    std::vector<json> userCreates() {
        std::vector<json> out;
        for (const auto& r : server().requests())
            if (r["method"] == "POST" && std::string(r["path"]).rfind("/rest/api/1.0/admin/users?", 0) == 0)
                out.push_back(r);
        return out;
    }

    // The helper returns void because ASSERT_EQ needs that. A failed assertion leaves only this
    // helper, and the calling test runs on with the failure recorded.
    void seedUser(const std::string& name, const std::string& displayName, const std::string& email) {
        auto r = server().call("POST", "/rest/api/1.0/admin/users?name=" + queryEscaped(name) +
                                           "&password=seeded-pw-1&displayName=" + queryEscaped(displayName) +
                                           "&emailAddress=" + queryEscaped(email));
        ASSERT_EQ(r.status, 204) << r.body;
    }
};

// Takes one account through all stages, each starting from the state the previous one left. The
// request log is cleared before the stages that count requests, so that the counts cover that
// stage alone.
TEST_F(UserTest, LifecycleFromCreateToDestroy) {
    workspace().write("main.tf", providerBlock() + userResource("u", R"(
  name          = "john doe"
  email_address = "john@example.com"
  display_name  = "John Doe"
)"));
    apply();
    // The configuration sets no password_length, so 20 is the default.
    std::string password = passwordOf("gitcairn_user.u", 20);
    auto creates = userCreates();
    ASSERT_EQ(creates.size(), 1u);
    // The whole path is compared, so the order of the parameters counts too. In the query a blank
    // is written as "+" and "@" as "%40"; in the path of the read below the same blank is "%20".
    EXPECT_EQ(creates[0]["path"], "/rest/api/1.0/admin/users?name=john+doe&password=" + queryEscaped(password) +
                                      "&displayName=John+Doe&emailAddress=john%40example.com");
    EXPECT_EQ(creates[0]["body"], "");
    EXPECT_FALSE(requestsTo("GET", "/rest/api/1.0/users/john%20doe").empty());

    json state = workspace().showJson();
    const json& resource = state["values"]["root_module"]["resources"][0];
    // Terraform hides a value in its own output only if it is marked sensitive; the state JSON
    // shows that mark as true.
    EXPECT_EQ(resource["sensitive_values"]["initial_password"], true);
    json values = resource["values"];
    EXPECT_EQ(values["id"], "john doe");
    EXPECT_EQ(values["password_length"], 20);
    // The server picks the number, so the test only asks for an integer other than 0.
    EXPECT_TRUE(values["user_id"].is_number_integer() && values["user_id"] != 0) << values.dump();
    expectCleanPlan();

    // Only the display name changes: one PUT with the three keys, then a read.
    server().resetRequests();
    workspace().write("main.tf", providerBlock() + userResource("u", R"(
  name          = "john doe"
  email_address = "john@example.com"
  display_name  = "Johnny"
)"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("updated in-place"), std::string::npos) << plan.out;
    apply();
    auto puts = requestsTo("PUT", "/rest/api/1.0/admin/users");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"], R"({"name":"john doe","email":"john@example.com","displayName":"Johnny"})");
    EXPECT_TRUE(userCreates().empty());
    EXPECT_EQ(json::parse(server().call("GET", "/rest/api/1.0/users/john%20doe").body)["displayName"], "Johnny");
    // An update must not generate a new password: the state would then hold one the account was
    // never given.
    EXPECT_EQ(resourceValues("gitcairn_user.u")["initial_password"], password);
    expectCleanPlan();

    // Changed behind Terraform's back: the plan puts the configured value back.
    ASSERT_EQ(
        server().call("PUT", "/rest/api/1.0/admin/users", R"({"name":"john doe","email":"other@example.com"})").status,
        200);
    // The plan refreshes first, so the server's address appears as the old value and the
    // configured one as the new.
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(flat(plan.out).find(R"(~ email_address = "other@example.com" -> "john@example.com")"), std::string::npos)
        << plan.out;
    EXPECT_EQ(plan.out.find("must be replaced"), std::string::npos) << plan.out;

    // A new password length replaces the account: delete, then create.
    server().resetRequests();
    // The changed e-mail address has not been applied back yet. The replacement settles that as
    // well, since it creates the account afresh from this configuration.
    workspace().write("main.tf", providerBlock() + userResource("u", R"(
  name            = "john doe"
  email_address   = "john@example.com"
  display_name    = "Johnny"
  password_length = 30
)"));
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    EXPECT_NE(flat(plan.out).find("~ password_length = 20 -> 30 # forces replacement"), std::string::npos) << plan.out;
    apply();
    std::vector<std::string> order;
    // Reads are left out because their number does not matter here; only the order of the writes
    // does.
    for (const auto& r : server().requests())
        if (r["method"] != "GET") order.push_back(std::string(r["method"]) + " " + std::string(r["path"]));
    // Exactly two writes also means that no PUT was sent. The assertion stops the test before
    // order[0] and order[1] are read from a shorter list.
    ASSERT_EQ(order.size(), 2u);
    // Deletion has to come first: both accounts have the same name, and the server answers 409 to
    // the creation of a name that is taken.
    EXPECT_EQ(order[0], "DELETE /rest/api/1.0/admin/users?name=john+doe");
    // The new password is not known yet, so only the part before it is compared.
    EXPECT_EQ(order[1].rfind("POST /rest/api/1.0/admin/users?name=john+doe&password=", 0), 0u) << order[1];
    std::string replaced = passwordOf("gitcairn_user.u", 30);
    EXPECT_NE(replaced, password);
    expectCleanPlan();

    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", "/rest/api/1.0/admin/users?name=john+doe").size(), 1u);
    EXPECT_EQ(server().call("GET", "/rest/api/1.0/users/john%20doe").status, 404);
    // Searches once more, now with both passwords registered, so that the traces of the later
    // plans and of the destroy are covered.
    expectNoSecretInTraces();
}

// Tries the values on both sides of each limit: 4 and 129 are refused, 5 and 128 are accepted.
TEST_F(UserTest, PasswordLengthBounds) {
    workspace().write("main.tf", providerBlock() + userResource("short", R"(
  name            = "short"
  email_address   = "s@example.com"
  display_name    = "S"
  password_length = 4
)") + userResource("long", R"(
  name            = "long"
  email_address   = "l@example.com"
  display_name    = "L"
  password_length = 129
)"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(plan.err.find("expected password_length to be in the range (5 - 128), got 4"), std::string::npos)
        << plan.err;
    EXPECT_NE(plan.err.find("expected password_length to be in the range (5 - 128), got 129"), std::string::npos)
        << plan.err;
    // The refusal comes at plan time, before any account is created.
    EXPECT_TRUE(userCreates().empty());

    workspace().write("main.tf", providerBlock() + userResource("short", R"(
  name            = "short"
  email_address   = "s@example.com"
  display_name    = "S"
  password_length = 5
)") + userResource("long", R"(
  name            = "long"
  email_address   = "l@example.com"
  display_name    = "L"
  password_length = 128
)"));
    apply();
    passwordOf("gitcairn_user.short", 5);
    std::string password = passwordOf("gitcairn_user.long", 128);
    // Symbols of the password are percent-escaped in the query.
    bool found = false;
    // The two resources do not depend on each other, so their creations may arrive in either
    // order; the loop looks for the long one anywhere in the log.
    for (const auto& create : userCreates())
        found = found || create["path"] == "/rest/api/1.0/admin/users?name=long&password=" + queryEscaped(password) +
                                               "&displayName=L&emailAddress=l%40example.com";
    EXPECT_TRUE(found);
    expectCleanPlan();
}

TEST_F(UserTest, RefusedCreationShowsTheErrorWithoutThePassword) {
    seedUser("taken", "Taken", "t@example.com");
    workspace().write("main.tf", providerBlock() + userResource("u", R"(
  name          = "taken"
  email_address = "new@example.com"
  display_name  = "New"
)"));
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    // The error names the full request path, with eight asterisks in place of the password and the
    // other parameters left readable.
    EXPECT_NE(flat(r.err).find("API Error: 409 /rest/api/1.0/admin/users?name=taken&password=********&displayName=New&"
                               "emailAddress=new%40example.com A user with the name taken already exists."),
              std::string::npos)
        << r.err;
    // The password the provider sent is kept out of that output and of every trace.
    auto creates = userCreates();
    // The first creation is the seeding, the second the provider's refused one.
    ASSERT_EQ(creates.size(), 2u);
    std::string path = creates[1]["path"];
    // 9 is the length of "password=", so `from` points at the first character of the value.
    auto from = path.find("password=") + 9;
    std::string escaped = path.substr(from, path.find('&', from) - from);
    // Escaping turns one character into one or three, so 20 characters never give fewer than 20.
    // The seeded password has only 11, so picking the wrong request would fail here.
    ASSERT_EQ(escaped.size() >= 20, true) << path;
    std::string password;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        // Undoes the percent-escaping: for "%40", stoi reads "40" as hexadecimal 64, which is "@".
        // Adding 2 skips the digits and the loop's own step moves past the last of them. A "+"
        // needs no case, as the alphabet has neither blank nor plus.
        if (escaped[i] == '%') {
            password += static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            password += escaped[i];
        }
    }
    ASSERT_EQ(password.size(), 20u);
    registerSecret(password, /*sentToServer=*/true);
    // That run ended before the password was registered, so its output has to be searched here
    // explicitly.
    EXPECT_EQ(workspace().findSecret(r.out + r.err), "");
    expectNoSecretInTraces();
    auto list = terraform({"state", "list"});
    // The refused creation leaves nothing in the state, not even a tainted resource.
    EXPECT_EQ(list.out, "");
}

TEST_F(UserTest, ImportThenGoneFromTheServer) {
    seedUser("alice", "Alice Liddell", "alice@example.com");
    const std::string config = providerBlock() + userResource("u", R"(
  name          = "alice"
  email_address = "alice@example.com"
  display_name  = "Alice Liddell"
)");
    // `terraform import` needs a matching resource block in the configuration before it accepts
    // the address.
    workspace().write("main.tf", config);

    auto missing = terraform({"import", "-no-color", "gitcairn_user.u", "nobody"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(flat(missing.err)
                  .find("failed to get user nobody from bitbucket: API Error: 404 /rest/api/1.0/users/nobody "
                        "User nobody does not exist."),
              std::string::npos)
        << missing.err;

    auto imported = terraform({"import", "-no-color", "gitcairn_user.u", "alice"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    json values = resourceValues("gitcairn_user.u");
    EXPECT_EQ(values["id"], "alice");
    EXPECT_EQ(values["name"], "alice");
    EXPECT_EQ(values["email_address"], "alice@example.com");
    EXPECT_EQ(values["display_name"], "Alice Liddell");
    EXPECT_TRUE(values["user_id"].is_number_integer() && values["user_id"] != 0) << values.dump();
    // An import has no password to record, so the value stays null instead of being generated.
    EXPECT_TRUE(values["initial_password"].is_null()) << values.dump();
    // The default length is in the state, so the account is not replaced.
    EXPECT_EQ(values["password_length"], 20);
    expectCleanPlan();
    EXPECT_EQ(userCreates().size(), 1u);  // the seeding only

    // No password was generated for the imported account, so another length
    // only changes the state: the account is neither replaced nor updated.
    workspace().write("main.tf", providerBlock() + userResource("u", R"(
  name            = "alice"
  email_address   = "alice@example.com"
  display_name    = "Alice Liddell"
  password_length = 24
)"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(flat(plan.out).find("~ password_length = 20 -> 24"), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("forces replacement"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("1 to change, 0 to destroy"), std::string::npos) << plan.out;
    // Clears the seeding and the earlier reads, so that the loop below sees only what this apply
    // sends.
    server().resetRequests();
    apply();
    // The apply may read the account but not write to it: a POST, PUT or DELETE fails here.
    for (const auto& r : server().requests()) EXPECT_EQ(r["method"], "GET") << r.dump();
    values = resourceValues("gitcairn_user.u");
    EXPECT_EQ(values["password_length"], 24);
    EXPECT_TRUE(values["initial_password"].is_null()) << values.dump();
    expectCleanPlan();

    // Deleted on the server: the refresh fails with the wrapped 404 and keeps the state.
    ASSERT_EQ(server().call("DELETE", "/rest/api/1.0/admin/users?name=alice").status, 200);
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("failed to get user alice from bitbucket: API Error: 404 /rest/api/1.0/users/alice "
                                  "User alice does not exist."),
              std::string::npos)
        << plan.err;
    // The resource is still listed: a failed read must not be taken for a removal, or the next
    // apply would create the account again.
    EXPECT_EQ(terraform({"state", "list"}).out, "gitcairn_user.u\n");
}

TEST_F(UserTest, DataSource) {
    seedUser("bob smith", "Bob Smith", "bob@example.com");
    workspace().write("main.tf", providerBlock() + R"(
data "gitcairn_user" "bob" {
  name = "bob smith"
}
)");
    // The apply stores the data source's result in the state, where resourceValues finds it under
    // an address that starts with "data.".
    apply();
    json values = resourceValues("data.gitcairn_user.bob");
    EXPECT_EQ(values["id"], "bob smith");
    EXPECT_EQ(values["name"], "bob smith");
    EXPECT_EQ(values["email_address"], "bob@example.com");
    EXPECT_EQ(values["display_name"], "Bob Smith");
    EXPECT_TRUE(values["user_id"].is_number_integer() && values["user_id"] != 0) << values.dump();
    EXPECT_FALSE(requestsTo("GET", "/rest/api/1.0/users/bob%20smith").empty());

    workspace().write("main.tf", providerBlock() + R"(
data "gitcairn_user" "bob" {
  name = "nobody"
}
)");
    // The name is known at plan time, so Terraform reads the data source during the plan and the
    // missing user already fails there.
    auto r = terraform({"plan", "-no-color"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(flat(r.err).find("API Error: 404 /rest/api/1.0/users/nobody User nobody does not exist."),
              std::string::npos)
        << r.err;
}

}  // namespace user_test
