// The Bitbucket stand-in server, driven through its test launcher.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/devserver.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace devserver_test {

using nlohmann::json;
using testsupport::DevServer;
using testsupport::DevServerOptions;

// Parsing runs with exceptions off, so a reply that is not JSON becomes a discarded value instead
// of throwing here. Indexing that value with a key afterwards throws a type error, which
// GoogleTest reports as a failure of the running test.
json body(const DevServer::Reply& reply) {
    return json::parse(reply.body, nullptr, false);
}

// A request with arbitrary headers, outside the launcher's admin calls.
httplib::Result raw(const DevServer& server, const std::string& method, const std::string& path,
                    const httplib::Headers& headers, const std::string& content = "",
                    const std::string& contentType = "") {
    // A new client per call means no connection, cookie or default header carries over, so a
    // request holds just what the test passed in plus what the library itself adds.
    httplib::Client client(server.url());
    // The path goes out exactly as written. Tests put escapes such as "%20" in it themselves, and
    // a second encoding would turn that into "%2520".
    client.set_url_encode(false);
    client.set_tcp_nodelay(true);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = headers;
    // An empty content sends neither a body nor a Content-Type from here. With content, the type
    // falls back to JSON, so tests of the 415 answers have to name the media type they want.
    if (!content.empty()) {
        request.body = content;
        request.set_header("Content-Type", contentType.empty() ? "application/json" : contentType);
    }
    // The result is empty when no response arrived. Callers that go straight to "->" rely on the
    // server answering, and those that assert on the result first get a readable failure instead.
    return client.send(request);
}

// Checks the one error shape that the tests expect: an "errors" array with a single entry, a null
// "context" and a non-empty message. The ASSERT lines leave this helper only, so the calling test
// carries on after a failure. Without an exceptionName that field is not looked at.
void expectErrorBody(const std::string& text, const std::string& exceptionName = "") {
    json parsed = json::parse(text, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << text;
    // The non-const lookup inserts null for a missing "errors" key, so an object without it fails
    // this check cleanly with the whole text printed.
    ASSERT_TRUE(parsed["errors"].is_array()) << text;
    ASSERT_EQ(parsed["errors"].size(), 1u) << text;
    const json& error = parsed["errors"][0];
    EXPECT_TRUE(error["context"].is_null());
    EXPECT_TRUE(error["message"].is_string() && !error["message"].get<std::string>().empty()) << text;
    if (!exceptionName.empty()) {
        EXPECT_EQ(error["exceptionName"], exceptionName);
    }
}

// Everything travels in the query string and the name is inserted unescaped, so callers must pass
// names that need no encoding. "%40" is the already encoded "@" of the mail address, because the
// address goes through no encoder here. The tests expect 204 for a new user.
DevServer::Reply createUser(const DevServer& server, const std::string& name) {
    return server.call("POST", "/rest/api/1.0/admin/users?name=" + name + "&password=pw&displayName=" + name +
                                   "&emailAddress=" + name + "%40example.com");
}

// The reply is returned unchecked, since callers want different outcomes: 201 for a new project,
// 409 for a clashing key. Building the body through json takes care of quoting in key and name.
DevServer::Reply createProject(const DevServer& server, const std::string& key, const std::string& name) {
    return server.call("POST", "/rest/api/1.0/projects", json{{"key", key}, {"name", name}}.dump());
}

TEST(DevServer, AuthenticatesEveryRestPath) {
    DevServerOptions options;
    // A token registered here is accepted in two ways below: as a Bearer header and as the
    // password of basic authentication together with the admin name.
    options.tokens = {"bearer-one"};
    DevServer server(options);
    const std::string path = "/rest/api/1.0/application-properties";

    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"basic admin", {httplib::make_basic_authentication_header("admin", "stand-in-secret")}, 200},
        {"bearer token", {{"Authorization", "Bearer bearer-one"}}, 200},
        {"token as basic password", {httplib::make_basic_authentication_header("admin", "bearer-one")}, 200},
        {"wrong password", {httplib::make_basic_authentication_header("admin", "nope")}, 401},
        {"wrong user", {httplib::make_basic_authentication_header("root", "stand-in-secret")}, 401},
        {"unknown token", {{"Authorization", "Bearer other"}}, 401},
        {"empty bearer", {{"Authorization", "Bearer "}}, 401},
        {"no credentials", {}, 401},
    };
    // The label of each case is attached to the checks, because the failing line number alone
    // would not tell which set of credentials went wrong.
    for (const auto& c : cases) {
        auto result = raw(server, "GET", path, c.headers);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what;
        if (c.status == 401) expectErrorBody(result->body, "com.atlassian.bitbucket.auth.IncorrectPasswordAuthenticationException");
    }

    // Unknown paths answer 404 with the errors body; an unknown /rest/ path
    // still asks for credentials first.
    EXPECT_EQ(raw(server, "GET", "/rest/api/1.0/nothing-here", {})->status, 401);
    auto missing = server.call("GET", "/rest/api/1.0/nothing-here");
    EXPECT_EQ(missing.status, 404);
    expectErrorBody(missing.body);
    // A known path with a method it does not support gives 405 rather than 404, and still carries
    // the errors body.
    auto wrongMethod = server.call("PATCH", "/rest/api/1.0/application-properties");
    EXPECT_EQ(wrongMethod.status, 405);
    expectErrorBody(wrongMethod.body);

    // Control paths and the marketplace need none.
    auto health = raw(server, "GET", "/__devserver/health", {});
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok");
    EXPECT_EQ(raw(server, "GET", "/rest/2/addons/com.example.hello/versions/name/1.0.0", {})->status, 200);
}

TEST(DevServer, RecordsRequestsExceptControlPaths) {
    DevServer server;
    // Empties the log so that the indexes used below start at this test's own first request.
    server.resetRequests();
    createProject(server, "LOG", "Log");
    server.call("GET", "/rest/api/1.0/projects?start=0&filter=L%20o");
    raw(server, "GET", "/rest/api/1.0/projects/LOG", {{"X-Custom-Header", "Value"}});
    server.requests();  // a control path: not itself recorded

    json log = server.requests();
    // Three entries are the create, the filtered listing and the raw read. The extra requests()
    // call above would make it four if control paths were logged.
    ASSERT_EQ(log.size(), 3u) << log.dump(2);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/rest/api/1.0/projects");
    // The logged body is a string holding JSON. Parsing it before the comparison keeps key order
    // and spacing out of the check.
    EXPECT_EQ(json::parse(log[0]["body"].get<std::string>()), (json{{"key", "LOG"}, {"name", "Log"}}));
    // The test passed none of these headers: the launcher's call() adds the content type, the
    // token header and the credentials to its requests by itself.
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(log[0]["headers"]["x-atlassian-token"], "no-check");
    EXPECT_TRUE(log[0]["headers"].contains("authorization"));
    // The log keeps the request target as it was sent, query included and "%20" not decoded, so a
    // test can check a client's exact encoding.
    EXPECT_EQ(log[1]["path"], "/rest/api/1.0/projects?start=0&filter=L%20o");
    EXPECT_EQ(log[1]["body"], "");
    EXPECT_EQ(log[2]["headers"]["x-custom-header"], "Value");
    for (const auto& entry : log) {
        // Names are stored in lower case whatever the client sent, as with "X-Custom-Header"
        // above. That lets tests look a header up under one fixed spelling.
        for (const auto& [name, value] : entry["headers"].items()) {
            // The parameter is an unsigned char because std::isupper has undefined behaviour for
            // negative values, which a plain char can hold.
            EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](unsigned char c) { return std::isupper(c); }))
                << name;
        }
    }

    server.resetRequests();
    EXPECT_TRUE(server.requests().empty());
}

TEST(DevServer, OverridesAnswerInsteadOfTheHandler) {
    DevServer server;
    const std::string cluster = "/rest/api/1.0/admin/cluster";

    // A canned answer for the next two requests only, with its own headers.
    server.addOverride({{"method", "GET"}, {"path", cluster}, {"status", 500}, {"body", "<html>down</html>"},
                        {"contentType", "text/html"}, {"times", 2}, {"headers", {{"X-Extra", "1"}}}});
    // The override's path has no "?", so it matches whatever the query is: "?x=0" and "?x=1" both
    // get the canned answer, and these two requests use up its count of 2.
    for (int i = 0; i < 2; ++i) {
        auto result = raw(server, "GET", cluster + "?x=" + std::to_string(i),
                          {httplib::make_basic_authentication_header("admin", "stand-in-secret")});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 500);
        EXPECT_EQ(result->body, "<html>down</html>");
        EXPECT_EQ(result->get_header_value("Content-Type"), "text/html");
        EXPECT_EQ(result->get_header_value("X-Extra"), "1");
    }
    // The third request finds the override spent and reaches the real handler, whose answer is
    // recognised by "localNode".
    auto normal = server.call("GET", cluster);
    EXPECT_EQ(normal.status, 200);
    EXPECT_TRUE(body(normal).contains("localNode"));

    // Another method does not match; a path with "?" compares the query too.
    server.addOverride({{"method", "GET"}, {"path", cluster + "?odd=1"}, {"status", 204}});
    EXPECT_EQ(server.call("GET", cluster + "?odd=1").status, 204);
    EXPECT_EQ(server.call("GET", cluster + "?odd=2").status, 200);
    // The 405 comes from the regular routing. Had the GET override matched this POST, the status
    // would have been 204.
    EXPECT_EQ(server.call("POST", cluster + "?odd=1", "{}").status, 405);

    // Until cleared when times is 0; the delay comes before the answer.
    server.addOverride({{"method", "GET"}, {"path", "/rest/api/1.0/application-properties"},
                        {"status", 200}, {"body", "{\"version\":\"0\"}"}, {"delayMs", 300}});
    // A steady clock cannot jump when the system time is adjusted. Only a lower bound is checked,
    // since a busy machine may add any amount on top of the 300 ms.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(body(server.call("GET", "/rest/api/1.0/application-properties"))["version"], "0");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    // Asking a second time shows that an override added without "times" is not used up by its
    // first answer.
    EXPECT_EQ(body(server.call("GET", "/rest/api/1.0/application-properties"))["version"], "0");
    server.clearOverrides();
    EXPECT_EQ(body(server.call("GET", "/rest/api/1.0/application-properties"))["version"], "8.9.1");

    // Overridden requests are still recorded.
    json log = server.requests();
    // Nothing resets the log in this test, so index 0 being the first overridden read also shows
    // that adding the override beforehand left no entry.
    EXPECT_EQ(log[0]["path"], cluster + "?x=0");
}

// An override that carries the request out first (the object exists) and
// answers with its own body, or breaks the real answer off after some bytes
// of the announced length.
TEST(DevServer, OverridesCarryTheRequestOutAndBreakAnswersOff) {
    DevServer server;
    server.addOverride({{"method", "POST"}, {"path", "/rest/api/1.0/projects"}, {"handle", true}, {"body", "{\"id\":"}});
    // The override names no status, so the handler's own 201 stays and just the body is replaced
    // by the broken JSON. This is how a client can be tested against a create that worked but
    // whose answer is unreadable.
    auto created = server.call("POST", "/rest/api/1.0/projects", R"({"key":"HND","name":"Handled"})");
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.body, "{\"id\":");
    EXPECT_EQ(server.call("GET", "/rest/api/1.0/projects/HND").status, 200);

    server.addOverride({{"method", "GET"}, {"path", "/rest/api/1.0/projects/HND"}, {"handle", true}, {"cutAfter", 5}});
    // The handler runs and announces its full length, but the connection delivers 5 bytes of the
    // body. The client sees a failed transfer, which the launcher reports as status 0.
    auto cut = server.call("GET", "/rest/api/1.0/projects/HND");
    EXPECT_EQ(cut.status, 0) << cut.body;  // no complete answer
    server.clearOverrides();

    // Both entries have a proper path, so the refusal is due to the other field: "handle" must be
    // a boolean, and "cutAfter" must not be negative.
    for (const json& bad : {json{{"path", "/x"}, {"handle", "yes"}}, json{{"path", "/x"}, {"cutAfter", -1}}}) {
        auto refused = raw(server, "POST", "/__devserver/overrides", {}, bad.dump());
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400) << bad.dump();
    }
}

TEST(DevServer, PagesListingsWithStartLimitAndFilter) {
    DevServerOptions options;
    // Two per page spreads the five projects over three pages: a first, a middle and a partly
    // filled last one.
    options.pageSize = 2;
    DevServer server(options);
    // GAMMA is created before DELTA on purpose of the later order check: the listing must come
    // back sorted alphabetically, not in order of creation.
    for (const char* key : {"ALPHA", "BETA", "GAMMA", "DELTA", "EPSILON"}) {
        ASSERT_EQ(createProject(server, key, std::string("Project ") + key).status, 201);
    }

    // Walk the pages by nextPageStart.
    std::vector<std::string> keys;
    std::string path = "/rest/api/1.0/projects";
    // The guard bounds the walk, so a server that never reports a last page fails the key
    // comparison instead of hanging the test. Three rounds are expected: start 0, then 2, then 4.
    for (int guard = 0; guard < 10; ++guard) {
        json page = body(server.call("GET", path));
        EXPECT_EQ(page["limit"], 2);
        EXPECT_EQ(page["size"], page["values"].size());
        for (const auto& value : page["values"]) keys.push_back(value["key"]);
        if (page["isLastPage"].get<bool>()) {
            // The last page leaves "nextPageStart" out altogether, so a client has to test
            // "isLastPage" before reading it.
            EXPECT_FALSE(page.contains("nextPageStart"));
            break;
        }
        // No limit is passed along, so each page falls back to the configured size of 2.
        path = "/rest/api/1.0/projects?start=" + std::to_string(page["nextPageStart"].get<int>());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"ALPHA", "BETA", "DELTA", "EPSILON", "GAMMA"}));

    // limit is capped at the page size; a start past the end is an empty last page.
    json capped = body(server.call("GET", "/rest/api/1.0/projects?limit=100"));
    // Asking for 100 still gives 2 entries. A client must advance by the reported next start, not
    // by the limit it asked for.
    EXPECT_EQ(capped["values"].size(), 2u);
    json past = body(server.call("GET", "/rest/api/1.0/projects?start=50"));
    EXPECT_TRUE(past["values"].empty());
    EXPECT_TRUE(past["isLastPage"].get<bool>());

    // filter: case-insensitive substring of the name, then paged.
    json filtered = body(server.call("GET", "/rest/api/1.0/projects?filter=project%20%65"));
    // "%20%65" decodes to " e", so the filter reads "project e". Of the five names only "Project
    // EPSILON" contains it, ignoring letter case.
    ASSERT_EQ(filtered["values"].size(), 1u);
    EXPECT_EQ(filtered["values"][0]["key"], "EPSILON");
    // The "A" filter keeps ALPHA, BETA, DELTA and GAMMA, since "Project EPSILON" has no "a". The
    // start counts within that filtered list, so start 1 is BETA, and with a limit of 1 the next
    // page begins at 2.
    json wide = body(server.call("GET", "/rest/api/1.0/projects?filter=A&limit=1&start=1"));
    EXPECT_EQ(wide["values"][0]["key"], "BETA");
    EXPECT_EQ(wide["nextPageStart"], 2);
}

TEST(DevServer, ProjectsLifecycle) {
    DevServer server;
    auto created = server.call("POST", "/rest/api/1.0/projects",
                               json{{"key", "Proj_1"}, {"name", "One"}, {"public", true}, {"avatar", "data:x"}}.dump());
    ASSERT_EQ(created.status, 201);
    json record = body(created);
    EXPECT_EQ(record["key"], "Proj_1");
    EXPECT_EQ(record["name"], "One");
    EXPECT_EQ(record["public"], true);
    // The request did not send a type: the server fills it in, as it does the numeric id.
    EXPECT_EQ(record["type"], "NORMAL");
    EXPECT_TRUE(record["id"].is_number_integer());
    // A description that was never given is missing from the record, rather than null or empty.
    EXPECT_FALSE(record.contains("description"));
    // The link is built from the server's own address and the key in the letter case it was
    // created with. It points to the web path, not to the REST one.
    EXPECT_EQ(record["links"]["self"][0]["href"], server.url() + "/projects/Proj_1");

    // Keys are looked up case-insensitively and clash case-insensitively.
    EXPECT_EQ(body(server.call("GET", "/rest/api/1.0/projects/PROJ_1"))["key"], "Proj_1");
    auto duplicate = createProject(server, "PROJ_1", "Again");
    EXPECT_EQ(duplicate.status, 409);
    expectErrorBody(duplicate.body);

    // The four bodies lack a key, lack a name, start the key with a digit, and put a space in the
    // key. Each must be refused before a project is created.
    for (const json& bad : {json{{"name", "No key"}}, json{{"key", "NONAME"}}, json{{"key", "1BAD"}, {"name", "x"}},
                            json{{"key", "BAD KEY"}, {"name", "x"}}}) {
        auto reply = server.call("POST", "/rest/api/1.0/projects", bad.dump());
        EXPECT_EQ(reply.status, 400) << bad.dump();
        expectErrorBody(reply.body);
    }
    EXPECT_EQ(server.call("POST", "/rest/api/1.0/projects", "not json").status, 400);

    // Updates are partial: what a body leaves out keeps its value.
    auto updated = server.call("PUT", "/rest/api/1.0/projects/proj_1",
                               json{{"key", "Proj_1"}, {"name", "Renamed"}, {"description", "Text"}}.dump());
    ASSERT_EQ(updated.status, 200);
    EXPECT_EQ(body(updated)["name"], "Renamed");
    EXPECT_EQ(body(updated)["description"], "Text");
    EXPECT_EQ(body(updated)["public"], true);
    // The body holds neither key nor name, though a create demands both. For an update the project
    // is found by the path alone.
    json kept = body(server.call("PUT", "/rest/api/1.0/projects/Proj_1", json{{"public", false}}.dump()));
    EXPECT_EQ(kept["name"], "Renamed");
    EXPECT_EQ(kept["description"], "Text");
    EXPECT_EQ(kept["public"], false);

    // A project with repositories cannot be deleted.
    ASSERT_EQ(server.call("POST", "/rest/api/1.0/projects/Proj_1/repos", json{{"name", "r"}}.dump()).status, 201);
    auto busy = server.call("DELETE", "/rest/api/1.0/projects/Proj_1");
    EXPECT_EQ(busy.status, 409);
    expectErrorBody(busy.body);
    // Deleting the repository answers 202, yet it takes effect at once for the project: the delete
    // that follows is accepted immediately.
    ASSERT_EQ(server.call("DELETE", "/rest/api/1.0/projects/Proj_1/repos/r").status, 202);

    EXPECT_EQ(server.call("DELETE", "/rest/api/1.0/projects/Proj_1").status, 204);
    // A repeated project delete is a 404, unlike a repeated repository delete, which answers 204.
    // PUT gets a valid empty object as its body, so the 404 cannot be mixed up with a 400 for
    // unreadable JSON.
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        auto gone = server.call(method, "/rest/api/1.0/projects/Proj_1", std::string(method) == "PUT" ? "{}" : "");
        EXPECT_EQ(gone.status, 404) << method;
        expectErrorBody(gone.body, "com.atlassian.bitbucket.project.NoSuchProjectException");
    }
}

TEST(DevServer, RepositoriesSlugsLookupAndUpdate) {
    DevServer server;
    ASSERT_EQ(createProject(server, "Key", "Key").status, 201);
    const std::string repos = "/rest/api/1.0/projects/KEY/repos";

    // The name mixes upper case, a run of "!! " and a trailing space. Lowered, with runs turned
    // into one dash and the end trimmed, it gives "my-repo-v2", while the name itself is kept to
    // the last space. The empty "links" object is accepted but the answer carries the server's own
    // links.
    auto created = server.call("POST", repos, json{{"name", "My Repo!! v2 "}, {"forkable", false}, {"links", json::object()}}.dump());
    ASSERT_EQ(created.status, 201);
    json record = body(created);
    EXPECT_EQ(record["slug"], "my-repo-v2");
    EXPECT_EQ(record["name"], "My Repo!! v2 ");
    EXPECT_EQ(record["forkable"], false);
    EXPECT_EQ(record["public"], false);
    EXPECT_FALSE(record.contains("description"));
    EXPECT_FALSE(record.contains("origin"));
    EXPECT_EQ(record["project"]["key"], "Key");
    // Searching from the right finds the colon before the port. The first colon in the URL is the
    // one after the scheme.
    std::string port = server.url().substr(server.url().rfind(':') + 1);
    json clone = record["links"]["clone"];
    ASSERT_EQ(clone.size(), 2u);
    // Clone addresses use the project key in lower case ("Key" becomes "key") and the slug, never
    // the display name. The HTTP one carries the port this server really listens on.
    EXPECT_EQ(clone[0], (json{{"href", "http://127.0.0.1:" + port + "/scm/key/my-repo-v2.git"}, {"name", "http"}}));
    // The SSH address has a fixed port that does not depend on the HTTP port, so tests can compare
    // it literally.
    EXPECT_EQ(clone[1], (json{{"href", "ssh://git@127.0.0.1:7999/key/my-repo-v2.git"}, {"name", "ssh"}}));

    // The slug segment matches the slug in any letter case, never the name.
    for (const char* address : {"my-repo-v2", "MY-Repo-V2"}) {
        auto read = server.call("GET", repos + "/" + address);
        EXPECT_EQ(read.status, 200) << address;
        EXPECT_EQ(body(read)["slug"], "my-repo-v2") << address;
    }
    for (const char* address : {"none", "My%20Repo!!%20v2%20"}) {
        auto missing = server.call("GET", repos + "/" + address);
        EXPECT_EQ(missing.status, 404) << address;
        expectErrorBody(missing.body, "com.atlassian.bitbucket.repository.NoSuchRepositoryException");
    }
    // Every run of characters other than letters and digits is one "-", none at the ends.
    for (const auto& [name, slug] : {std::pair{"team/app", "team-app"}, std::pair{"__A.b_-c..", "a-b-c"},
                                     std::pair{"v1.2 (RC)", "v1-2-rc"}}) {
        // Worked through for "__A.b_-c..": the leading "__" and the trailing ".." disappear, "."
        // becomes a dash, and "_-" is one run and so a single dash, which leaves "a-b-c".
        auto reply = server.call("POST", repos, json{{"name", name}}.dump());
        ASSERT_EQ(reply.status, 201) << name;
        EXPECT_EQ(body(reply)["slug"], slug) << name;
    }
    // A missing project gives 404 as well, before any repository in it could be looked for.
    EXPECT_EQ(server.call("GET", "/rest/api/1.0/projects/NOPE/repos/x").status, 404);

    // An explicit slug wins; clashes of slug (any case) or name are 409.
    EXPECT_EQ(body(server.call("POST", repos, json{{"name", "Other"}, {"slug", "custom.slug"}}.dump()))["slug"],
              "custom.slug");
    // The first body clashes through its derived slug "my-repo-v2", although the name is spelled
    // differently from the stored one. The second differs from "custom.slug" in letter case only.
    // The third has an unused slug but a name that is taken.
    for (const json& clash : {json{{"name", "my repo v2"}}, json{{"name", "x"}, {"slug", "Custom.Slug"}},
                              json{{"name", "Other"}, {"slug", "fresh"}}}) {
        auto reply = server.call("POST", repos, clash.dump());
        EXPECT_EQ(reply.status, 409) << clash.dump();
        expectErrorBody(reply.body);
    }
    // A name without any letter or digit leaves nothing to build a slug from, so it is refused.
    EXPECT_EQ(server.call("POST", repos, json{{"name", "!!!"}}.dump()).status, 400);
    // An explicit slug is checked, not rewritten: "a/b" is refused here, while the name "team/app"
    // above was turned into "team-app".
    EXPECT_EQ(server.call("POST", repos, json{{"name", "x"}, {"slug", "a/b"}}.dump()).status, 400);

    // PUT by slug: description and public are set; a different slug renames it.
    auto updated = server.call("PUT", repos + "/custom.slug",
                               json{{"name", "Other"}, {"slug", "renamed"}, {"description", "d"}, {"public", true},
                                    {"forkable", true}}.dump());
    ASSERT_EQ(updated.status, 200);
    EXPECT_EQ(body(updated)["slug"], "renamed");
    EXPECT_EQ(body(updated)["description"], "d");
    EXPECT_EQ(body(updated)["public"], true);
    // Renaming leaves no alias behind: the old slug stops resolving as soon as the new one works.
    EXPECT_EQ(server.call("GET", repos + "/custom.slug").status, 404);
    EXPECT_EQ(server.call("GET", repos + "/renamed").status, 200);
    // The uniqueness rule for slugs holds for updates too, so a rename cannot take over another
    // repository's address.
    EXPECT_EQ(server.call("PUT", repos + "/renamed", json{{"slug", "my-repo-v2"}}.dump()).status, 409);
    // Updates are partial: only public changes here.
    json privateAgain = body(server.call("PUT", repos + "/renamed", json{{"public", false}}.dump()));
    EXPECT_EQ(privateAgain["public"], false);
    EXPECT_EQ(privateAgain["description"], "d");

    json listing = body(server.call("GET", repos));
    // The five are my-repo-v2, team-app, a-b-c, v1-2-rc and renamed. The refused requests added
    // nothing, and the rename did not leave a second entry.
    EXPECT_EQ(listing["size"], 5);
    EXPECT_TRUE(listing["isLastPage"].get<bool>());

    // The first delete answers 202 and a repeat 204, so a client can tell "scheduled" from
    // "nothing there" without handling an error. Reading the same address is still a 404.
    EXPECT_EQ(server.call("DELETE", repos + "/renamed").status, 202);
    EXPECT_EQ(server.call("DELETE", repos + "/renamed").status, 204);
    EXPECT_EQ(server.call("GET", repos + "/renamed").status, 404);
}

TEST(DevServer, ForksAndGitLfs) {
    DevServer server;
    ASSERT_EQ(createProject(server, "SRC", "Source").status, 201);
    ASSERT_EQ(createProject(server, "DST", "Target").status, 201);
    ASSERT_EQ(server.call("POST", "/rest/api/1.0/projects/SRC/repos", json{{"name", "Origin Repo"}}.dump()).status, 201);

    // A POST to the address of an existing repository forks it, whereas a POST to the "repos"
    // collection creates one. The double braces around "key" make the project an object: a single
    // pair would become an array of two strings.
    auto fork = server.call("POST", "/rest/api/1.0/projects/SRC/repos/origin-repo",
                            json{{"name", "Fork Of Origin"}, {"project", {{"key", "DST"}}}}.dump());
    ASSERT_EQ(fork.status, 201) << fork.body;
    json record = body(fork);
    // The slug comes from the fork's own name by the same rule as for a new repository, not from
    // the source's slug.
    EXPECT_EQ(record["slug"], "fork-of-origin");
    EXPECT_EQ(record["project"]["key"], "DST");
    EXPECT_EQ(record["origin"]["slug"], "origin-repo");
    EXPECT_EQ(record["origin"]["project"]["key"], "SRC");
    // Reading the fork back shows that its origin was stored with it and is not just part of the
    // create answer.
    EXPECT_EQ(body(server.call("GET", "/rest/api/1.0/projects/DST/repos/fork-of-origin"))["origin"]["name"],
              "Origin Repo");

    // Defaults: the source project and the source name.
    auto sameProject = server.call("POST", "/rest/api/1.0/projects/SRC/repos/origin-repo",
                                   json{{"project", json::object()}}.dump());
    EXPECT_EQ(sameProject.status, 409);  // the source name is taken in the source project
    // With the project given and the name left out, the source name is used. That works in DST
    // because the earlier fork there has another name and slug.
    auto defaults = server.call("POST", "/rest/api/1.0/projects/SRC/repos/origin-repo",
                                json{{"project", {{"key", "DST"}}}}.dump());
    ASSERT_EQ(defaults.status, 201);
    EXPECT_EQ(body(defaults)["name"], "Origin Repo");
    EXPECT_EQ(body(defaults)["slug"], "origin-repo");
    EXPECT_EQ(server.call("POST", "/rest/api/1.0/projects/SRC/repos/nothing", "{}").status, 404);
    // The source exists here, so this 404 is about the target project.
    EXPECT_EQ(server.call("POST", "/rest/api/1.0/projects/SRC/repos/origin-repo",
                          json{{"name", "x"}, {"project", {{"key", "NONE"}}}}.dump())
                  .status,
              404);

    // Git LFS: off by default, PUT enables, DELETE disables; addressed like the repository.
    const std::string lfs = "/rest/git-lfs/admin/projects/DST/repos/Fork-Of-Origin/enabled";
    // Git LFS being off is expressed as a 404 with an errors body, not as 200 with "enabled" set
    // to false. A client must therefore not read this status as a missing repository.
    auto off = server.call("GET", lfs);
    EXPECT_EQ(off.status, 404);
    expectErrorBody(off.body);
    EXPECT_EQ(server.call("PUT", lfs).status, 204);
    // Read under another spelling of project and slug than the PUT used, to show that both name
    // the same switch.
    auto on = server.call("GET", "/rest/git-lfs/admin/projects/dst/repos/fork-of-origin/enabled");
    EXPECT_EQ(on.status, 200);
    EXPECT_EQ(body(on)["enabled"], true);
    EXPECT_EQ(server.call("DELETE", lfs).status, 204);
    EXPECT_EQ(server.call("GET", lfs).status, 404);
    // For a repository that does not exist, PUT and DELETE must fail too, rather than answer 204
    // as they did above.
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        EXPECT_EQ(server.call(method, "/rest/git-lfs/admin/projects/DST/repos/absent/enabled").status, 404) << method;
    }
}

TEST(DevServer, PluginInstallNeedsAFreshTokenAndTakesTime) {
    DevServerOptions options;
    // Long enough for the check right after the install request to still find the plugin missing,
    // and short enough to keep the test quick.
    options.pluginInstallDelayMs = 400;
    DevServer server(options);
    const httplib::Headers admin = {httplib::make_basic_authentication_header("admin", "stand-in-secret")};
    const std::string installType = "application/vnd.atl.plugins.install.uri+json";
    // Each call lists the plugins and returns the token from the "upm-token" response header.
    // Installing needs this extra read first, because the token comes in no other way here.
    auto token = [&] {
        auto result = raw(server, "GET", "/rest/plugins/1.0/?os_authType=basic", admin);
        EXPECT_EQ(result->status, 200);
        EXPECT_TRUE(json::parse(result->body)["plugins"].is_array());
        return result->get_header_value("upm-token");
    };
    // The download link is taken from the catalogue instead of being built by hand, since the
    // server derives the installed version from it: the 1.1.0 link must later show up as version
    // 1.1.0.
    std::string binary = json::parse(raw(server, "GET", "/rest/2/addons/com.example.hello/versions/name/1.1.0", {})
                                         ->body)["_embedded"]["artifact"]["_links"]["binary"]["href"];
    std::string payload = json{{"pluginUri", binary}, {"pluginName", "com.example.hello"}}.dump();

    // Unknown token, wrong media type.
    EXPECT_EQ(raw(server, "POST", "/rest/plugins/1.0/?token=made-up", admin, payload, installType)->status, 403);
    // A valid token is fetched for this request so that the media type is the only thing left to
    // refuse.
    EXPECT_EQ(raw(server, "POST", "/rest/plugins/1.0/?token=" + token(), admin, payload, "application/json")->status,
              415);

    std::string fresh = token();
    EXPECT_FALSE(fresh.empty());
    // Every listing hands out a different token. The newer one does not cancel the older, as
    // "fresh" is still accepted below.
    EXPECT_NE(fresh, token());
    // Taken before the request is sent, so the measured time includes the server's whole delay and
    // the lower bound further down cannot fail through rounding at the start.
    auto started = std::chrono::steady_clock::now();
    auto accepted = raw(server, "POST", "/rest/plugins/1.0/?token=" + fresh, admin, payload, installType);
    ASSERT_EQ(accepted->status, 202);
    // An accepted token is spent: the same request sent again is refused with 403.
    auto reused = raw(server, "POST", "/rest/plugins/1.0/?token=" + fresh, admin, payload, installType);
    EXPECT_EQ(reused->status, 403);
    expectErrorBody(reused->body);

    // Not there at once; there after the delay.
    const std::string plugin = "/rest/plugins/1.0/com.example.hello-key";
    EXPECT_EQ(server.call("GET", plugin).status, 404);
    // Status 0 stands for "not seen yet". If the loop runs out of time, the assertion after it
    // reports the last status that was read.
    DevServer::Reply read{0, ""};
    // Polls every 25 ms for up to 10 seconds after the start. The generous limit is for slow
    // machines and costs nothing when the plugin appears on time.
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
        read = server.call("GET", plugin);
        if (read.status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(read.status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
    json record = body(read);
    // The address ends in "-key", but the key in the record does not, so the suffix belongs to the
    // URL and must be added when an address is built from a record.
    EXPECT_EQ(record["key"], "com.example.hello");
    EXPECT_EQ(record["version"], "1.1.0");
    EXPECT_EQ(record["enabled"], true);
    EXPECT_EQ(record["enabledByDefault"], true);
    EXPECT_EQ(record["userInstalled"], true);
    EXPECT_EQ(record["optional"], true);
    for (const char* key : {"name", "marketplaceLink", "link"}) EXPECT_TRUE(record["vendor"][key].is_string()) << key;
    // One entry only: the requests refused for their token or media type started no installation.
    EXPECT_EQ(json::parse(raw(server, "GET", "/rest/plugins/1.0/", admin)->body)["plugins"].size(), 1u);

    // The record as PUT body; the update is partial: without "enabled" the
    // plugin keeps its state.
    const std::string pluginType = "application/vnd.atl.plugins.plugin+json";
    // The record just read is reused as the body, so the update also has to accept the fields it
    // does not change.
    record["enabled"] = false;
    auto disabled = raw(server, "PUT", plugin + "?os_authType=basic", admin, record.dump(), pluginType);
    ASSERT_EQ(disabled->status, 200);
    EXPECT_EQ(json::parse(disabled->body)["enabled"], false);
    record.erase("enabled");
    EXPECT_EQ(json::parse(raw(server, "PUT", plugin, admin, record.dump(), pluginType)->body)["enabled"], false);
    record["enabled"] = true;
    // The body asks for "enabled" to be true but has the wrong media type, so it is refused. The
    // same body is then sent with the right type and takes effect.
    EXPECT_EQ(raw(server, "PUT", plugin, admin, record.dump(), "application/json")->status, 415);
    EXPECT_EQ(json::parse(raw(server, "PUT", plugin, admin, record.dump(), pluginType)->body)["enabled"], true);

    // A URI that is not a marketplace link installs version 1.0.0.
    payload = json{{"pluginUri", "https://downloads.example.com/x.jar"}, {"pluginName", "com.example.other"}}.dump();
    // Needs a new token, because the earlier ones that served an install are used up.
    ASSERT_EQ(raw(server, "POST", "/rest/plugins/1.0/?token=" + token(), admin, payload, installType)->status, 202);
    DevServer::Reply other{0, ""};
    // At most 400 rounds of 25 ms, about 10 seconds. The loop stops as soon as the plugin can be
    // read.
    for (int i = 0; i < 400 && other.status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        other = server.call("GET", "/rest/plugins/1.0/com.example.other-key");
    }
    EXPECT_EQ(body(other)["version"], "1.0.0");

    EXPECT_EQ(server.call("DELETE", plugin).status, 204);
    EXPECT_EQ(server.call("GET", plugin).status, 404);
    // Removing a plugin that is already gone is a 404, so unlike a repository delete this one
    // cannot simply be repeated.
    EXPECT_EQ(server.call("DELETE", plugin).status, 404);
}

TEST(DevServer, PluginLicence) {
    DevServerOptions options;
    // With no delay the plugin is there when the install call returns, which is why the licence
    // checks below need no polling.
    options.pluginInstallDelayMs = 0;
    DevServer server(options);
    const httplib::Headers admin = {httplib::make_basic_authentication_header("admin", "stand-in-secret")};
    std::string token = raw(server, "GET", "/rest/plugins/1.0/?os_authType=basic", admin)->get_header_value("upm-token");
    ASSERT_EQ(raw(server, "POST", "/rest/plugins/1.0/?token=" + token, admin,
                  json{{"pluginUri", "x"}, {"pluginName", "com.example.hello"}}.dump(),
                  "application/vnd.atl.plugins.install.uri+json")
                  ->status,
              202);
    const std::string license = "/rest/plugins/1.0/com.example.hello-key/license";
    const std::string licenseType = "application/vnd.atl.plugins+json";

    // An installed plugin without a licence answers 200 and an empty object. The 404 at the end of
    // this test is for a plugin that is not installed.
    auto none = server.call("GET", license);
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(body(none), json::object());

    // The licence has a media type of its own, different from the ones for installing and for
    // updating a plugin.
    EXPECT_EQ(raw(server, "PUT", license, admin, json{{"rawLicense", "AAAB"}}.dump(), "application/json")->status, 415);
    EXPECT_EQ(raw(server, "PUT", license, admin, json{{"rawLicense", ""}}.dump(), licenseType)->status, 400);
    auto applied = raw(server, "PUT", license + "?os_authType=basic", admin, json{{"rawLicense", "AAAB"}}.dump(),
                       licenseType);
    ASSERT_EQ(applied->status, 200);
    json record = body(server.call("GET", license));
    EXPECT_EQ(record["rawLicense"], "AAAB");
    EXPECT_EQ(record["valid"], true);
    EXPECT_TRUE(record["expiryDate"].is_number_integer());
    EXPECT_TRUE(record["maintenanceExpiryDate"].is_number_integer());
    // Only the types are checked for these fields. A client may rely on their being present as
    // booleans, but the test fixes no values for them.
    for (const char* key : {"evaluation", "nearlyExpired", "maintenanceExpired", "renewable", "enterprise",
                            "dataCenter", "subscription", "active", "autoRenewal", "upgradable", "crossgradeable",
                            "purchasePastServerCutoffDate"}) {
        EXPECT_TRUE(record[key].is_boolean()) << key;
    }
    for (const char* key : {"licenseType", "organizationName", "contactEmail", "supportEntitlementNumber"}) {
        EXPECT_TRUE(record[key].is_string()) << key;
    }

    EXPECT_EQ(server.call("DELETE", license + "?os_authType=basic").status, 204);
    // After the delete the answer is the same empty object as before a licence was set, while the
    // plugin itself stays installed.
    EXPECT_EQ(body(server.call("GET", license)), json::object());
    EXPECT_EQ(server.call("GET", "/rest/plugins/1.0/absent-key/license").status, 404);
}

TEST(DevServer, SeededPluginIsThereAtOnce) {
    DevServer server;
    // Seeding goes through a control path and needs no token, download or waiting. It can also set
    // states that take several requests otherwise, here a disabled plugin that already has a
    // licence.
    ASSERT_EQ(server.call("POST", "/__devserver/plugins",
                          R"({"key":"com.example.seeded","version":"4.2.0","enabled":false,"license":"AAAB-seeded"})")
                  .status,
              204);
    json record = body(server.call("GET", "/rest/plugins/1.0/com.example.seeded-key"));
    EXPECT_EQ(record["version"], "4.2.0");
    EXPECT_EQ(record["enabled"], false);
    EXPECT_EQ(body(server.call("GET", "/rest/plugins/1.0/com.example.seeded-key/license"))["rawLicense"], "AAAB-seeded");
    EXPECT_EQ(server.call("POST", "/__devserver/plugins", R"({"version":"1"})").status, 400);
}

// A seeded configuration endpoint stores what is PUT and answers a GET with it
// in "values": as stored, re-formatted, or not at all.
TEST(DevServer, PluginConfigEndpoints) {
    DevServer server;
    // Chosen to trip up careless handling. The string value holds a closing brace and an escaped
    // quote, so the end of the object cannot be found by counting braces alone, and the uneven
    // spacing and the order of "b" before "a" are lost by parsing and writing again.
    const std::string document = R"({"b": [1, {"x":"}\""}], "a":true})";
    struct Case {
        std::string answer;
        std::string expected;  // the GET answer after the PUT
    };
    // The echo case expects the stored text unchanged. The reformat case expects it parsed and
    // indented by two, which also sorts the keys so that "a" comes first. The last case leaves the
    // document out and answers the revision alone.
    const std::vector<Case> cases = {
        {"echo", "{\"values\":" + document + ",\"revision\":2}"},
        {"reformat", "{\"revision\": 2, \"values\": " + json::parse(document).dump(2) + "}"},
        {"without-values", R"({"revision":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string path = "/rest/example-" + c.answer + "/1.0/config";
        // The path is unknown until it is registered, so each round also shows that the previous
        // cases did not register it.
        EXPECT_EQ(server.call("GET", path).status, 404);
        ASSERT_EQ(server.call("POST", "/__devserver/plugin-configs",
                              json{{"path", path}, {"answer", c.answer}}.dump())
                      .status,
                  204);
        EXPECT_EQ(server.call("PUT", path, document).status, 204);
        auto read = server.call("GET", path);
        EXPECT_EQ(read.status, 200);
        // The bodies are compared as text, not as parsed JSON, because spacing and key order are
        // exactly what tells the modes apart.
        EXPECT_EQ(read.body, c.expected);
    }
    const std::string path = "/rest/example-echo/1.0/config";
    EXPECT_EQ(server.call("PUT", path, "not json").status, 400);
    // Registering a path through the control interface does not exempt it from authentication: it
    // asks for credentials like the built-in REST paths.
    EXPECT_EQ(raw(server, "PUT", path, {}, "{}").value().status, 401);
    EXPECT_EQ(server.call("DELETE", path).status, 405);
    EXPECT_EQ(server.call("DELETE", "/__devserver/plugin-configs?path=" + path).status, 204);
    EXPECT_EQ(server.call("GET", path).status, 404);
    EXPECT_EQ(server.call("POST", "/__devserver/plugin-configs", R"({"path":"/elsewhere"})").status, 400);
}

TEST(DevServer, MarketplaceCatalogue) {
    DevServer server;
    auto result = raw(server, "GET", "/rest/2/addons/com.example.hello/versions/name/1.0.0", {});
    ASSERT_EQ(result->status, 200);
    json record = json::parse(result->body);
    EXPECT_EQ(record["name"], "1.0.0");
    EXPECT_EQ(record["_links"]["self"]["href"], server.url() + "/rest/2/addons/com.example.hello/versions/name/1.0.0");
    EXPECT_TRUE(record["_embedded"]["artifact"]["_links"]["self"]["href"].is_string());
    std::string binary = record["_embedded"]["artifact"]["_links"]["binary"]["href"];
    EXPECT_EQ(binary, server.url() + "/__devserver/marketplace/download/com.example.hello/1.0.0.jar");
    // The link is absolute while raw() wants a path, so the server's address is cut off the front.
    auto file = raw(server, "GET", binary.substr(server.url().size()), {});
    EXPECT_EQ(file->status, 200);
    EXPECT_FALSE(file->body.empty());

    // A known add-on with an unknown version and an unknown add-on both give 404.
    EXPECT_EQ(raw(server, "GET", "/rest/2/addons/com.example.hello/versions/name/9.9.9", {})->status, 404);
    EXPECT_EQ(raw(server, "GET", "/rest/2/addons/com.example.none/versions/name/1.0.0", {})->status, 404);

    // Tests add their own add-ons.
    auto added = raw(server, "POST", "/__devserver/marketplace", {},
                     json{{"key", "org.acme.tool"}, {"versions", {"0.1", "0.2"}}}.dump());
    EXPECT_EQ(added->status, 204);
    // Version 0.2 is the second in the list that was added, so the lookup is not limited to the
    // first one.
    EXPECT_EQ(raw(server, "GET", "/rest/2/addons/org.acme.tool/versions/name/0.2", {})->status, 200);
    // Marketplace requests are logged like REST calls. The first entry is the catalogue read, and
    // calling rfind with position 0 tests for a prefix.
    EXPECT_TRUE(server.requests()[0]["path"].get<std::string>().rfind("/rest/2/addons/", 0) == 0);
}

TEST(DevServer, ServerInformation) {
    DevServerOptions options;
    options.extraArgs = {"--app-version", "8.19.2"};
    DevServer server(options);
    json properties = body(server.call("GET", "/rest/api/1.0/application-properties"));
    EXPECT_EQ(properties["version"], "8.19.2");
    // The build number is the version with minor and patch padded to three digits: 8, 019 and 002
    // give "8019002".
    EXPECT_EQ(properties["buildNumber"], "8019002");
    EXPECT_EQ(properties["displayName"], "Bitbucket");
    EXPECT_TRUE(properties["buildDate"].is_string());
    // The build date is a number of type string, so a client has to convert it. std::stoll throws
    // when the text does not begin with a number.
    EXPECT_NO_THROW(std::stoll(properties["buildDate"].get<std::string>()));

    json cluster = body(server.call("GET", "/rest/api/1.0/admin/cluster"));
    EXPECT_EQ(cluster["running"], false);
    EXPECT_EQ(cluster["localNode"]["address"], (json{{"hostName", "127.0.0.1"}, {"port", 5701}}));
    EXPECT_EQ(cluster["localNode"]["local"], true);
    // The node list holds exactly the local node, repeated in full. json::array makes the
    // one-element list explicit.
    EXPECT_EQ(cluster["nodes"], json::array({cluster["localNode"]}));
}

TEST(DevServer, ConcurrentCreatesKeepEveryProject) {
    DevServer server;
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    // The threads only count their failures, and the main thread checks the total after the join,
    // so one message covers them all.
    std::atomic<int> failures{0};
    // The HTTP client library builds its static tables on first use: once
    // here, before the threads share them.
    server.resetRequests();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while threads are
        // starting. The rest is captured by reference, which holds because every thread is joined
        // before those variables go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Keys run from P0_0 to P7_24 and never repeat, so a 409 cannot be legitimate and
                // any status other than 201 counts as a failure.
                std::string key = "P" + std::to_string(t) + "_" + std::to_string(i);
                if (createProject(server, key, key).status != 201) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);

    // Drops the 200 creates from the log, so that what remains at the end can be compared with the
    // number of pages read.
    server.resetRequests();
    // A set, so that two projects given the same id by racing creates would leave fewer than 200
    // entries, just as a lost project would.
    std::set<long long> ids;
    std::size_t pages = 0;
    std::string path = "/rest/api/1.0/projects";
    for (;;) {
        json page = body(server.call("GET", path));
        ++pages;
        for (const auto& value : page["values"]) ids.insert(value["id"].get<long long>());
        if (page["isLastPage"].get<bool>()) break;
        path = "/rest/api/1.0/projects?start=" + std::to_string(page["nextPageStart"].get<int>());
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
    // 200 projects in 8 pages depends on the default page size, as this test sets none. Changing
    // that default or the thread constants means adjusting this number.
    EXPECT_EQ(pages, 8u);
    EXPECT_EQ(server.requests().size(), pages);
}

TEST(DevServer, AccessTokensIssuedOnceUpdatedPartiallyAndPaged) {
    DevServerOptions options;
    options.pageSize = 2;
    DevServer server(options);
    ASSERT_EQ(createProject(server, "PRJ", "Project").status, 201);
    ASSERT_EQ(server.call("POST", "/rest/api/1.0/projects/PRJ/repos", json{{"name", "repo"}}.dump()).status, 201);
    for (const char* name : {"alice", "bob"}) ASSERT_EQ(createUser(server, name).status, 204) << name;
    const std::string users = "/rest/access-tokens/1.0/users/alice";
    // A user the server does not know gets no token.
    auto unknown = server.call("PUT", "/rest/access-tokens/1.0/users/nobody",
                               json{{"name", "ci"}, {"permissions", {"REPO_READ"}}}.dump());
    EXPECT_EQ(unknown.status, 404);
    expectErrorBody(unknown.body, "com.atlassian.bitbucket.user.NoSuchUserException");
    // The repository address uses "latest" while the user address uses "1.0", so both spellings of
    // the version are exercised throughout the test.
    const std::string repo = "/rest/access-tokens/latest/projects/PRJ/repos/repo";

    // Issued with 200; the value comes in this answer only.
    auto issued =
        server.call("PUT", users, json{{"name", "ci"}, {"permissions", {"REPO_READ", "PROJECT_ADMIN"}}}.dump());
    ASSERT_EQ(issued.status, 200) << issued.body;
    json token = body(issued);
    // The id is a string and serves as the last path segment. The token value itself is never used
    // to address a token.
    const std::string id = token["id"];
    EXPECT_FALSE(token["token"].get<std::string>().empty());
    EXPECT_TRUE(token["createdDate"].is_number_integer());
    EXPECT_FALSE(token.contains("lastAuthenticated"));
    EXPECT_EQ(token["user"]["name"], "alice");
    json read = body(server.call("GET", users + "/" + id));
    EXPECT_FALSE(read.contains("token"));
    EXPECT_EQ(read["permissions"], json({"REPO_READ", "PROJECT_ADMIN"}));
    // "latest" and "1.0" are the same API; another user does not see the token.
    EXPECT_EQ(server.call("GET", "/rest/access-tokens/latest/users/ALICE/" + id).status, 200);
    // The id is valid and bob exists, so the 404 names the token, not the user: a token is found
    // only under its owner.
    auto elsewhere = server.call("GET", "/rest/access-tokens/1.0/users/bob/" + id);
    EXPECT_EQ(elsewhere.status, 404);
    expectErrorBody(elsewhere.body, "com.atlassian.bitbucket.auth.NoSuchAccessTokenException");

    // Updates are partial and never show the value.
    json renamed = body(server.call("POST", users + "/" + id, json{{"name", "ci-2"}}.dump()));
    EXPECT_EQ(renamed["name"], "ci-2");
    EXPECT_EQ(renamed["permissions"], json({"REPO_READ", "PROJECT_ADMIN"}));
    EXPECT_FALSE(renamed.contains("token"));

    // Repository tokens: an expiry, repository permissions only, the repository must exist.
    auto repoToken = server.call(
        "PUT", repo, json{{"expiryDays", 1095}, {"name", "deploy"}, {"permissions", {"REPO_WRITE"}}}.dump());
    ASSERT_EQ(repoToken.status, 200) << repoToken.body;
    // The expiry is given in days and answered as a point in milliseconds. 1095 days are
    // 94,608,000,000 ms, more than 32 bits hold, hence the LL in the comparison.
    EXPECT_EQ(body(repoToken)["expiryDays"], 1095);
    EXPECT_EQ(body(repoToken)["expiryDate"],
              body(repoToken)["createdDate"].get<long long>() + 1095LL * 24 * 3600 * 1000);
    // In order: no name, no permissions, an empty permission list, a project permission on a
    // repository token, and an expiry of zero days.
    for (const json& bad : {json{{"permissions", {"REPO_READ"}}}, json{{"name", "x"}},
                            json{{"name", "x"}, {"permissions", json::array()}},
                            json{{"name", "x"}, {"permissions", {"PROJECT_READ"}}},
                            json{{"name", "x"}, {"permissions", {"REPO_READ"}}, {"expiryDays", 0}}}) {
        auto refused = server.call("PUT", repo, bad.dump());
        EXPECT_EQ(refused.status, 400) << bad.dump();
        expectErrorBody(refused.body);
    }
    // The empty body would be refused on its own, so getting the repository error shows that the
    // address is resolved before the body is checked.
    expectErrorBody(server.call("PUT", "/rest/access-tokens/1.0/projects/PRJ/repos/none", "{}").body,
                    "com.atlassian.bitbucket.repository.NoSuchRepositoryException");
    expectErrorBody(server.call("GET", "/rest/access-tokens/1.0/projects/NONE/repos/repo").body,
                    "com.atlassian.bitbucket.project.NoSuchProjectException");

    // Listings are paged.
    for (const char* name : {"b", "c"})
        ASSERT_EQ(server.call("PUT", repo, json{{"name", name}, {"permissions", {"REPO_READ"}}}.dump()).status, 200);
    // Three repository tokens exist by now: "deploy", "b" and "c". With two per page that makes a
    // full page and a last page of one. The five refused bodies and alice's own token are not
    // among them.
    json first = body(server.call("GET", repo));
    EXPECT_EQ(first["values"].size(), 2u);
    EXPECT_FALSE(first["isLastPage"].get<bool>());
    json second = body(server.call("GET", repo + "?start=" + std::to_string(first["nextPageStart"].get<int>())));
    EXPECT_EQ(second["values"].size(), 1u);
    EXPECT_TRUE(second["isLastPage"].get<bool>());
    for (const auto& page : {first, second})
        for (const auto& value : page["values"]) EXPECT_FALSE(value.contains("token"));

    // Revoked with 204, then gone.
    EXPECT_EQ(server.call("DELETE", users + "/" + id).status, 204);
    // A revoked token is a 404 for a second delete as well as for an update, so a late update
    // cannot bring it back.
    EXPECT_EQ(server.call("DELETE", users + "/" + id).status, 404);
    EXPECT_EQ(server.call("POST", users + "/" + id, json{{"name", "x"}}.dump()).status, 404);
}

TEST(DevServer, RefusesToStartWithoutPassword) {
    DevServerOptions options;
    options.adminPassword = "";
    // The declaration sits inside the macro because the constructor itself reports the failed
    // start by throwing. If it did not throw, the object would be destroyed at the end of the
    // macro's block and the test would fail.
    EXPECT_THROW(DevServer server(options), std::runtime_error);
}

}  // namespace devserver_test
