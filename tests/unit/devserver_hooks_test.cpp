// The stand-in's webhook and hook endpoints, driven through its test launcher.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/devserver.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace devserver_hooks_test {

using nlohmann::json;
using testsupport::DevServer;
using testsupport::DevServerOptions;

// Text that is not JSON becomes a discarded value instead of an exception; message() tells it
// apart by is_object().
json parsed(const DevServer::Reply& reply) { return json::parse(reply.body, nullptr, false); }

// Returns the first error's text. An answer without an "errors" list gives an empty string, so a
// comparison fails with a readable difference instead of an exception.
std::string message(const DevServer::Reply& reply) {
    json j = parsed(reply);
    return j.is_object() && j["errors"].is_array() ? j["errors"][0].value("message", "") : "";
}

// The names "one" and "two" become the slugs used in the paths. Two repositories are needed to
// show that webhook ids run across repositories.
void seedRepositories(const DevServer& server) {
    ASSERT_EQ(server.call("POST", "/rest/api/1.0/projects", R"({"key":"PRJ","name":"P"})").status, 201);
    for (const char* name : {"one", "two"})
        ASSERT_EQ(server.call("POST", "/rest/api/1.0/projects/PRJ/repos", json{{"name", name}}.dump()).status, 201);
}

TEST(DevServerWebhooks, IdsPagingPartialUpdateAndErrors) {
    DevServerOptions options;
    // With two entries to a page, the three webhooks of the first repository fill one page and
    // leave one for the second.
    options.pageSize = 2;
    DevServer server(options);
    seedRepositories(server);
    const std::string one = "/rest/api/1.0/projects/PRJ/repos/one/webhooks";
    const std::string two = "/rest/api/1.0/projects/PRJ/repos/two/webhooks";
    // Creates a webhook and returns the parsed answer. The status check is an EXPECT_, because
    // ASSERT_ can be used only in functions returning void.
    auto make = [&](const std::string& path, const std::string& name) {
        // The negative createdDate is there to be ignored: the answer is checked below for a
        // positive date of the server's own.
        auto r = server.call("POST", path,
                             json{{"name", name}, {"url", "https://h.example/"}, {"events", {"pr:opened"}},
                                  {"createdDate", -62135596800}, {"configuration", {{"secret", "s3cr3t"}}}}
                                 .dump());
        EXPECT_EQ(r.status, 201) << r.body;
        return parsed(r);
    };
    // The order fixes the ids: "a" gets 1 and "b", in the other repository, gets 2. The second "a"
    // shows that names may repeat, and repository "one" ends up with three webhooks.
    json a = make(one, "a");
    json b = make(two, "b");
    make(one, "a");
    make(one, "c");
    // Ids are the server's, across repositories; dates are its own.
    EXPECT_EQ(a["id"], 1);
    EXPECT_EQ(b["id"], 2);
    EXPECT_GT(a["createdDate"].get<long long>(), 0);
    EXPECT_EQ(a["configuration"], (json{{"secret", "s3cr3t"}}));
    // The request did not send active; a new webhook starts switched on.
    EXPECT_EQ(a["active"], true);

    json first = parsed(server.call("GET", one));
    EXPECT_EQ(first["values"].size(), 2u);
    EXPECT_EQ(first["isLastPage"], false);
    // The start comes from the first page's nextPageStart. Of the three webhooks two were on that
    // page, so "c" is alone on this one.
    json second = parsed(server.call("GET", one + "?start=" + std::to_string(first["nextPageStart"].get<int>())));
    ASSERT_EQ(second["values"].size(), 1u);
    EXPECT_EQ(second["values"][0]["name"], "c");
    EXPECT_EQ(second["isLastPage"], true);

    // Partial update: only the keys sent change; a configuration sent replaces the old one.
    auto updated = server.call("PUT", one + "/1", R"({"active":false})");
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(parsed(updated)["url"], "https://h.example/");
    // The configuration was not in the body and survives with its secret. The next line sends an
    // empty one, which counts as sent and clears it: absent and empty mean different things.
    EXPECT_EQ(parsed(updated)["configuration"], (json{{"secret", "s3cr3t"}}));
    EXPECT_EQ(parsed(server.call("PUT", one + "/1", R"({"configuration":{}})"))["configuration"], json::object());

    // Another repository's id, unknown ids and bad bodies.
    EXPECT_EQ(server.call("GET", one + "/2").status, 404);
    // The text names the id that was asked for, so it is compared in full.
    EXPECT_EQ(message(server.call("DELETE", one + "/99")), "No webhook with id 99 exists for this repository.");
    // An ftp URL is absolute but has the wrong scheme. The next case uses a valid URL, so the
    // empty event list is what it is refused for.
    EXPECT_EQ(message(server.call("POST", one, R"({"name":"x","url":"ftp://h","events":["pr:opened"]})")),
              "The webhook URL must be an absolute http or https URL.");
    EXPECT_EQ(server.call("POST", one, R"({"name":"x","url":"http://h","events":[]})").status, 400);
    EXPECT_EQ(server.call("GET", "/rest/api/1.0/projects/PRJ/repos/nope/webhooks").status, 404);
    EXPECT_EQ(server.call("DELETE", one + "/1").status, 204);
    EXPECT_EQ(server.call("GET", one + "/1").status, 404);
}

TEST(DevServerHooks, EnableSettingsInheritanceAndTypeFilter) {
    DevServer server;
    seedRepositories(server);
    const std::string project = "/rest/api/1.0/projects/PRJ/settings/hooks";
    const std::string repository = "/rest/api/1.0/projects/PRJ/repos/one/settings/hooks";
    // Starts with a slash so that it can be appended to the project's and to the repository's hook
    // path alike.
    const std::string check = "/com.example.hooks:pre-check";

    // A hook that was never configured answers an empty object, not an error. This has to run
    // before the PUT below stores settings.
    EXPECT_EQ(parsed(server.call("GET", project + check + "/settings")), json::object());
    // Settings are kept exactly as sent, numbers and nulls included.
    auto enabled = server.call("PUT", project + check + "/enabled", R"({"n":5,"b":true,"z":null})");
    ASSERT_EQ(enabled.status, 200) << enabled.body;
    // One PUT to "enabled" does two things: it switches the hook on and stores the body as its
    // settings, hence configured.
    EXPECT_EQ(parsed(enabled)["enabled"], true);
    EXPECT_EQ(parsed(enabled)["configured"], true);
    EXPECT_EQ(parsed(server.call("GET", project + check + "/settings")), json::parse(R"({"n":5,"b":true,"z":null})"));

    // A repository without its own state inherits the project's.
    json inherited = parsed(server.call("GET", repository + check));
    EXPECT_EQ(inherited["enabled"], true);
    // The scope tells whose state was used. The repository has none of its own yet, so it names
    // the project.
    EXPECT_EQ(inherited["scope"]["type"], "PROJECT");
    EXPECT_EQ(parsed(server.call("GET", repository + check + "/settings"))["n"], 5);
    // Its own settings without enabling, then disabling: the settings stay.
    ASSERT_EQ(server.call("PUT", repository + check + "/settings", R"({"own":"yes"})").status, 200);
    // Removing "enabled" switches the hook off for the repository and gives it a state of its own,
    // which from here on hides the project's.
    ASSERT_EQ(server.call("DELETE", repository + check + "/enabled").status, 200);
    json own = parsed(server.call("GET", repository + check));
    EXPECT_EQ(own["enabled"], false);
    EXPECT_EQ(own["scope"]["type"], "REPOSITORY");
    // The repository's settings replace the inherited ones and are not merged with them: "n" from
    // the project is absent.
    EXPECT_EQ(parsed(server.call("GET", repository + check + "/settings")), (json{{"own", "yes"}}));
    // Switching the hook off in the repository must not reach up into the project.
    EXPECT_EQ(parsed(server.call("GET", project + check))["enabled"], true);

    // The listing filters by type before paging; other types are refused.
    json pre = parsed(server.call("GET", project + "?type=PRE_RECEIVE"));
    ASSERT_EQ(pre["values"].size(), 2u);
    EXPECT_EQ(pre["values"][1]["details"]["key"], "com.example.hooks:branch-guard");
    // A json built from two plain strings is an array. It would become an object if each element
    // were itself a pair starting with a string.
    EXPECT_EQ(pre["values"][0]["details"]["scopeTypes"], (json{"REPOSITORY", "PROJECT"}));
    // The type is compared with its case, and an unknown one is an error and not an empty listing.
    EXPECT_EQ(server.call("GET", project + "?type=pre_receive").status, 400);

    EXPECT_EQ(message(server.call("PUT", project + "/com.example.hooks:nope/enabled", "{}")),
              "No hook with key com.example.hooks:nope is installed.");
    // The body is valid JSON but an array, while settings have to be an object.
    EXPECT_EQ(server.call("PUT", project + check + "/enabled", "[1]").status, 400);
    EXPECT_EQ(server.call("GET", "/rest/api/1.0/projects/NOPE/settings/hooks").status, 404);
}

}  // namespace devserver_hooks_test
