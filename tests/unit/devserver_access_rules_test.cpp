// The stand-in's branch restrictions, default-reviewer conditions and SSH
// access keys: answers, statuses and error bodies.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/devserver.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace devserver_access_rules_test {

using nlohmann::json;
using testsupport::DevServer;

// Exceptions are off, so a body that is empty or not JSON comes back as a discarded value instead
// of throwing here. Such a value is not an object, which expectError relies on.
json parsed(const DevServer::Reply& reply) { return json::parse(reply.body, nullptr, false); }

// An error body must hold exactly one entry in "errors", with a text message. The exception name
// is compared only when the caller passes one. The ASSERT below returns from this helper alone, so
// the calling test carries on after a mismatch.
void expectError(const DevServer::Reply& reply, int status, const std::string& exceptionName = "") {
    EXPECT_EQ(reply.status, status) << reply.body;
    json b = parsed(reply);
    // The order matters: indexing a JSON value that is neither an object nor null by key throws,
    // so is_object() must come first. An object without "errors" gains a null there, which then
    // fails is_array().
    ASSERT_TRUE(b.is_object() && b["errors"].is_array() && b["errors"].size() == 1) << reply.body;
    EXPECT_TRUE(b["errors"][0]["message"].is_string());
    if (!exceptionName.empty()) {
        EXPECT_EQ(b["errors"][0]["exceptionName"], exceptionName);
    }
}

// The repository is posted under the project, so the project comes first. A failed ASSERT leaves
// only this function, and the test goes on without its repository.
void seedRepository(const DevServer& server) {
    ASSERT_EQ(server.call("POST", "/rest/api/1.0/projects", R"({"key":"PRJ","name":"P"})").status, 201);
    ASSERT_EQ(server.call("POST", "/rest/api/1.0/projects/PRJ/repos", R"({"name":"repo"})").status, 201);
}

// Users (by name, their ids returned in order) and groups that restrictions
// and conditions may name.
std::vector<long long> seedUsersAndGroups(const DevServer& server, const std::vector<std::string>& users,
                                          const std::vector<std::string>& groups) {
    std::vector<long long> ids;
    for (const auto& name : users) {
        // ASSERT macros need a function returning void, so this one uses EXPECT and goes on after
        // a failure. Names go into the query unescaped and must therefore be URL-safe; %40 is the
        // encoded @ of the address.
        EXPECT_EQ(server.call("POST", "/rest/api/1.0/admin/users?name=" + name + "&password=pw&displayName=" + name +
                                          "&emailAddress=" + name + "%40example.com")
                      .status,
                  204);
        ids.push_back(parsed(server.call("GET", "/rest/api/1.0/users/" + name))["id"].get<long long>());
    }
    // Integer division accepts any 2xx status: 200 / 100 and 204 / 100 are both 2.
    for (const auto& name : groups)
        EXPECT_EQ(server.call("POST", "/rest/api/1.0/admin/groups?name=" + name).status / 100, 2) << name;
    return ids;
}

const std::string kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIStandInKeyNumberOne one@host";

TEST(DevServerAccessRules, BranchRestrictions) {
    DevServer server;
    seedRepository(server);
    const std::string base = "/rest/branch-permissions/2.0/projects/PRJ/repos/repo/restrictions";
    expectError(server.call("GET", "/rest/branch-permissions/2.0/projects/NONE/repos/repo/restrictions"), 404,
                "com.atlassian.bitbucket.project.NoSuchProjectException");
    expectError(server.call("GET", "/rest/branch-permissions/2.0/projects/PRJ/repos/none/restrictions"), 404,
                "com.atlassian.bitbucket.repository.NoSuchRepositoryException");

    // Members of `extra` are merged over the top level of the body. It must be an object even when
    // there is nothing to add, since update() throws on null; hence json::object() in the calls
    // below.
    auto restriction = [](const std::string& type, const std::string& matcherType, const std::string& id, json extra) {
        json body = {{"type", type}, {"matcher", {{"id", id}, {"type", {{"id", matcherType}}}}}};
        body.update(extra);
        return body.dump();
    };
    // In order: a type in the wrong spelling, a matcher type that is refused, an access key id
    // that no key has yet, and a user given as a number instead of a name. Access key "1" is
    // accepted further down, once a key is registered.
    for (const auto& bad : {restriction("READ_ONLY", "PATTERN", "main", json::object()),
                            restriction("read-only", "TAG", "main", json::object()),
                            restriction("read-only", "PATTERN", "main", {{"accessKeys", {"1"}}}),
                            restriction("read-only", "PATTERN", "main", {{"users", {1}}})})
        expectError(server.call("POST", base, bad), 400);
    // Exemptions must exist.
    expectError(server.call("POST", base, restriction("read-only", "PATTERN", "main", {{"users", {"alice"}}})), 404,
                "com.atlassian.bitbucket.user.NoSuchUserException");
    expectError(server.call("POST", base, restriction("read-only", "PATTERN", "main", {{"groups", {"devs"}}})), 404,
                "com.atlassian.bitbucket.user.NoSuchGroupException");
    EXPECT_EQ(parsed(server.call("GET", base))["size"], 0);
    // Seeded only now, because the two 404 answers above need alice and devs to be absent.
    seedUsersAndGroups(server, {"alice"}, {"devs", "ops"});

    // The restriction below names this key as "1", so it has to be registered first. It is sent
    // without a label, and the last field of its text, "one@host", is expected as the label later.
    ASSERT_EQ(server.call("POST", "/rest/keys/latest/projects/PRJ/repos/repo/ssh",
                          json{{"key", {{"text", kKey}}}, {"permission", "REPO_READ"}}.dump())
                  .status,
              201);
    auto created = server.call("POST", base,
                               restriction("read-only", "BRANCH", "refs/heads/main",
                                           {{"users", {"alice"}}, {"groups", {"devs"}}, {"accessKeys", {"1"}}}));
    ASSERT_EQ(created.status, 200) << created.body;
    json r = parsed(created);
    EXPECT_EQ(r["id"], 1);
    EXPECT_EQ(r["type"], "read-only");
    // The outer parentheses are needed: the preprocessor does not group by braces and would split
    // the macro's arguments at the commas. A BRANCH matcher's displayId drops "refs/heads/".
    EXPECT_EQ(r["matcher"], (json{{"id", "refs/heads/main"}, {"displayId", "main"},
                                   {"type", {{"id", "BRANCH"}, {"name", "Branch"}}}, {"active", true}}));
    EXPECT_EQ(r["users"][0]["name"], "alice");
    EXPECT_TRUE(r["users"][0]["id"].is_number_integer());
    EXPECT_EQ(r["groups"], json::array({"devs"}));
    EXPECT_EQ(r["accessKeys"], json::array({{{"key", {{"id", 1}, {"text", kKey}, {"label", "one@host"}}}}}));

    // The same type and matcher replace the exemptions and keep the id; another matcher adds one.
    json replaced =
        parsed(server.call("POST", base, restriction("read-only", "BRANCH", "refs/heads/main", {{"groups", {"ops"}}})));
    EXPECT_EQ(replaced["id"], 1);
    EXPECT_EQ(replaced["groups"], json::array({"ops"}));
    // The second body named no users, so alice is gone: a POST replaces the exemptions as a whole
    // and does not merge them.
    EXPECT_EQ(replaced["users"], json::array());
    // The matcher id is the same text as before and only its type differs, which is enough to make
    // a separate restriction. Three accepted posts thus leave two entries.
    auto pattern = server.call("POST", base, restriction("read-only", "PATTERN", "refs/heads/main", json::object()));
    EXPECT_EQ(parsed(pattern)["id"], 2);
    EXPECT_EQ(parsed(server.call("GET", base))["size"], 2);

    EXPECT_EQ(server.call("DELETE", base + "/1").status, 204);
    expectError(server.call("GET", base + "/1"), 404);
    expectError(server.call("DELETE", base + "/1"), 404);
    // Deleting 1 neither removed nor renumbered 2. A PATTERN matcher shows its id unshortened as
    // displayId, unlike the BRANCH one above.
    EXPECT_EQ(parsed(server.call("GET", base + "/2"))["matcher"]["displayId"], "refs/heads/main");
}

TEST(DevServerAccessRules, DefaultReviewerConditions) {
    DevServer server;
    seedRepository(server);
    const std::string project = "/rest/default-reviewers/1.0/projects/PRJ";
    const std::string repo = project + "/repos/repo";
    expectError(server.call("GET", "/rest/default-reviewers/1.0/projects/NONE/conditions"), 404,
                "com.atlassian.bitbucket.project.NoSuchProjectException");
    expectError(server.call("GET", project + "/repos/none/conditions"), 404,
                "com.atlassian.bitbucket.repository.NoSuchRepositoryException");

    const std::vector<long long> ids = seedUsersAndGroups(server, {"alice", "bob", "carol"}, {});
    // Two reviewers, alice and bob, and approvals sent as the string "1", which the answer returns
    // as a number. Carol is left out so that the update below can bring her in.
    const json condition = {{"sourceMatcher", {{"id", "any"}, {"type", {{"id", "ANY_REF"}}}}},
                            {"targetMatcher", {{"id", "refs/heads/main"}, {"type", {{"id", "BRANCH"}}}}},
                            {"reviewers", {{{"id", ids[0]}}, {{"id", ids[1]}}}},
                            {"requiredApprovals", "1"}};
    // Works on a copy, so each case differs from the valid condition in exactly one top-level
    // member.
    auto with = [&](const char* key, json value) {
        json c = condition;
        c[key] = std::move(value);
        return c.dump();
    };
    // Three approvals from two reviewers, approvals that are no number, no reviewers at all, and a
    // matcher type in lower case.
    for (const auto& bad : {with("requiredApprovals", "3"), with("requiredApprovals", "x"),
                            with("reviewers", json::array()),
                            with("sourceMatcher", {{"id", "main"}, {"type", {{"id", "branch"}}}})})
        expectError(server.call("POST", project + "/condition", bad), 400);
    // One unknown reviewer refuses the whole condition, although alice exists; the empty listing
    // that follows shows nothing was stored.
    expectError(server.call("POST", project + "/condition", with("reviewers", {{{"id", ids[0]}}, {{"id", 999}}})),
                404, "com.atlassian.bitbucket.user.NoSuchUserException");
    EXPECT_EQ(parsed(server.call("GET", project + "/conditions")), json::array());

    auto created = server.call("POST", project + "/condition", condition.dump());
    ASSERT_EQ(created.status, 200) << created.body;
    json c = parsed(created);
    EXPECT_EQ(c["requiredApprovals"], 1);
    // The source matcher was sent with the id "any"; for ANY_REF the answer carries a fixed id
    // instead.
    EXPECT_EQ(c["sourceRefMatcher"]["id"], "ANY_REF_MATCHER_ID");
    EXPECT_EQ(c["targetRefMatcher"]["displayId"], "main");
    EXPECT_EQ(c["reviewers"][1]["id"], ids[1]);
    EXPECT_EQ(c["reviewers"][1]["name"], "bob");
    EXPECT_EQ(c["scope"]["type"], "PROJECT");
    const std::string id = std::to_string(c["id"].get<long long>());

    // The listing is one array per scope.
    json listed = parsed(server.call("GET", project + "/conditions"));
    ASSERT_TRUE(listed.is_array());
    EXPECT_EQ(listed.size(), 1u);
    // A condition of the project does not show up in the listing of its repository.
    EXPECT_EQ(parsed(server.call("GET", repo + "/conditions")), json::array());

    // An update keeps what its body leaves out.
    json updated = parsed(
        server.call("PUT", project + "/condition/" + id, json{{"reviewers", {{{"id", ids[2]}}}}}.dump()));
    EXPECT_EQ(updated["reviewers"].size(), 1u);
    EXPECT_EQ(updated["reviewers"][0]["name"], "carol");
    expectError(server.call("PUT", project + "/condition/" + id, R"({"reviewers":[{"id":999}]})"), 404,
                "com.atlassian.bitbucket.user.NoSuchUserException");
    // `updated` is still the answer to the first PUT, whose body held only reviewers; the matcher
    // and the approvals come from the original condition.
    EXPECT_EQ(updated["targetRefMatcher"]["id"], "refs/heads/main");
    EXPECT_EQ(updated["requiredApprovals"], 1);
    // The new number is checked against the stored reviewers: only carol is left, so two approvals
    // are too many, though the original pair would have sufficed.
    expectError(server.call("PUT", project + "/condition/" + id, R"({"requiredApprovals":2})"), 400);

    // The id exists, but under the project, so the repository's path does not find it. This has to
    // run before the real delete, or the 404 would prove nothing about scope.
    expectError(server.call("DELETE", repo + "/condition/" + id), 404);
    EXPECT_EQ(server.call("DELETE", project + "/condition/" + id).status, 204);
    expectError(server.call("DELETE", project + "/condition/" + id), 404);
}

TEST(DevServerAccessRules, SshAccessKeys) {
    DevServer server;
    seedRepository(server);
    ASSERT_EQ(server.call("POST", "/rest/api/1.0/projects/PRJ/repos", R"({"name":"other"})").status, 201);
    const std::string keys = "/rest/keys/latest/projects/PRJ/repos/repo/ssh";
    auto add = [&](const std::string& path, json key, const std::string& permission) {
        return server.call("POST", path, json{{"key", std::move(key)}, {"permission", permission}}.dump());
    };
    expectError(add(keys, {{"text", "not a key"}}, "REPO_READ"), 400);
    // The key text is valid here, so the permission alone causes the refusal. Had the key been
    // kept anyway, the create below would get 409 instead of 201.
    expectError(add(keys, {{"text", kKey}}, "REPO_ADMIN"), 400);
    expectError(add("/rest/keys/latest/projects/PRJ/repos/none/ssh", {{"text", kKey}}, "REPO_READ"), 404,
                "com.atlassian.bitbucket.repository.NoSuchRepositoryException");

    auto created = add(keys, {{"text", kKey}, {"label", "deploy"}, {"expiryDays", 30}}, "REPO_WRITE");
    ASSERT_EQ(created.status, 201) << created.body;
    json k = parsed(created);
    EXPECT_EQ(k["key"]["id"], 1);
    EXPECT_EQ(k["key"]["label"], "deploy");
    EXPECT_EQ(k["key"]["expiryDays"], 30);
    // The bound is 2 to the power of 32. A present-day time in milliseconds lies far above it,
    // while one in seconds, or one cut to 32 bits, would not pass.
    EXPECT_GT(k["key"]["createdDate"].get<long long>(), 4'294'967'296LL);
    EXPECT_EQ(k["permission"], "REPO_WRITE");
    EXPECT_EQ(k["repository"]["slug"], "repo");
    EXPECT_EQ(k["repository"]["project"]["key"], "PRJ");

    // One key per repository; another repository gets the same key id.
    expectError(add(keys, {{"text", kKey}}, "REPO_READ"), 409);
    // The id belongs to the key, not to its use in a repository, so the same text gets 1 again and
    // the 409 above does not apply here.
    auto elsewhere = add("/rest/keys/latest/projects/PRJ/repos/other/ssh", {{"text", kKey}}, "REPO_READ");
    EXPECT_EQ(parsed(elsewhere)["key"]["id"], 1);

    // The new permission travels in the path and the call has no body. The GET after it shows that
    // the change from REPO_WRITE was stored and not just echoed.
    EXPECT_EQ(parsed(server.call("PUT", keys + "/1/permission/REPO_READ"))["permission"], "REPO_READ");
    EXPECT_EQ(parsed(server.call("GET", keys + "/1"))["permission"], "REPO_READ");
    EXPECT_EQ(parsed(server.call("GET", keys))["values"].size(), 1u);
    EXPECT_EQ(server.call("DELETE", keys + "/1").status, 204);
    expectError(server.call("GET", keys + "/1"), 404);
    // An id that is not a number is answered like an unknown one, with 404 and not 400.
    expectError(server.call("DELETE", keys + "/x"), 404);
}

}  // namespace devserver_access_rules_test
