// gitcairn_project_branch_permissions with the real Terraform CLI against the
// stand-in: the request body, exemptions updated in place, replacement on a
// new type, import by the four-part ID (adopting only the restriction of the
// ID's pattern, across pages), the server's own spelling of the type, a
// restriction gone behind Terraform's back, and destroy.
#include <gtest/gtest.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace branch_permissions_test {

using nlohmann::json;
using testsupport::DevServerOptions;
using testsupport::E2E;

// Both the seeding calls and the request checks build on this path, and a single restriction is
// this path plus "/" and its number. PRJ and repo in it must match what SetUp creates and what
// restrictionConfig writes.
const std::string kRestrictions = "/rest/branch-permissions/2.0/projects/PRJ/repos/repo/restrictions";
const std::string kAddress = "gitcairn_project_branch_permissions.main";

// The closing brace follows `body` directly, so `body` has to end with a newline. Project and
// repository are literal texts rather than references to other resources, so both must exist on
// the server before an apply. The default name is the one kAddress points to; a second block in
// the same configuration needs another name.
std::string restrictionConfig(const std::string& body, const std::string& name = "main") {
    return "resource \"gitcairn_project_branch_permissions\" \"" + name +
           "\" {\n  project    = \"PRJ\"\n  repository = \"repo\"\n" + body + "}\n";
}

class BranchPermissionsTest : public E2E {
protected:
    // A failed ASSERT here ends the set-up and gtest then skips the test body, so no test runs
    // against a half-seeded server.
    void SetUp() override {
        E2E::SetUp();
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects", R"({"key":"PRJ","name":"Project"})").status, 201);
        ASSERT_EQ(server().call("POST", "/rest/api/1.0/projects/PRJ/repos", R"({"name":"repo"})").status, 201);
        // The users and groups that exemptions name.
        for (const char* user : {"alice", "bob"}) {
            // The values travel in the query string, which is why the @ of the mail address is
            // written as %40: alice gets alice%40example.com.
            ASSERT_EQ(server().call("POST", std::string("/rest/api/1.0/admin/users?name=") + user +
                                                "&password=seeded-pw-1&displayName=" + user + "&emailAddress=" +
                                                user + "%40example.com")
                          .status,
                      204);
        }
        // Dividing by 100 accepts any 2xx status: 200 and 204 both give 2, while 404 gives 4.
        for (const char* group : {"devs", "ops"})
            ASSERT_EQ(server().call("POST", std::string("/rest/api/1.0/admin/groups?name=") + group).status / 100, 2);
    }

    // A restriction made behind Terraform's back; returns its id.
    long long seedRestriction(const std::string& type, const std::string& pattern) {
        auto r = server().call("POST", kRestrictions,
                               json{{"type", type},
                                    {"matcher", {{"id", pattern}, {"type", {{"id", "PATTERN"}}}}}}.dump());
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void. After a failure the next line still parses the body, and throws if it holds no
        // numeric id.
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body)["id"].get<long long>();
    }

    // The ids of every restriction on the server, page by page.
    std::vector<long long> listedIds() {
        std::vector<long long> ids;
        // The loop has no condition of its own: it ends only on a page with isLastPage true, and
        // otherwise continues from that page's nextPageStart. With one restriction per page, three
        // restrictions take three requests. An empty listing gives an empty vector, and a page
        // that has neither field throws instead of looping for ever.
        for (long long start = 0;;) {
            json page = json::parse(server().call("GET", kRestrictions + "?start=" + std::to_string(start)).body);
            for (const auto& v : page["values"]) ids.push_back(v["id"].get<long long>());
            if (page["isLastPage"] == true) return ids;
            start = page["nextPageStart"].get<long long>();
        }
    }
};

TEST_F(BranchPermissionsTest, LifecycleFromCreateToDestroy) {
    // Access keys 1 to 15 exist on the server.
    for (int i = 1; i <= 15; ++i) {
        // The suffix runs from 1001 to 1015, so each key text differs while all have the same
        // length. Keys 12 and 15 are named as exemptions further down.
        std::string text = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIexemptkey" + std::to_string(1000 + i);
        ASSERT_EQ(server().call("POST", "/rest/keys/latest/projects/PRJ/repos/repo/ssh",
                                json{{"key", {{"text", text}, {"label", "k"}}}, {"permission", "REPO_READ"}}.dump())
                      .status,
                  201);
    }
    workspace().write("main.tf", providerBlock() + restrictionConfig(R"(
  ref_pattern = "refs/heads/main"
  type        = "read-only"
)"));
    apply();
    auto posts = requestsTo("POST", kRestrictions);
    ASSERT_EQ(posts.size(), 1u);
    // The whole body is compared as text, so the order of the fields counts too. Without
    // exemptions in the configuration, no users, groups or accessKeys lists are sent at all.
    EXPECT_EQ(posts[0]["body"],
              R"({"type":"read-only","matcher":{"id":"refs/heads/main","displayId":"refs/heads/main",)"
              R"("type":{"id":"PATTERN","name":"Pattern"},"active":true}})");
    // The server numbers its first restriction 1, and the provider must have read it back by that
    // number in the course of the apply.
    EXPECT_FALSE(requestsTo("GET", kRestrictions + "/1").empty());
    auto values = resourceValues(kAddress);
    // The resource ID is joined from the four configured parts; the server's own number is kept
    // apart from it in permission_id, and that number is what request paths use.
    EXPECT_EQ(values["id"], "PRJ|repo|refs/heads/main|read-only");
    EXPECT_EQ(values["permission_id"], 1);
    expectCleanPlan();

    // Exemptions change in place: the same POST with the lists, key ids as texts.
    server().resetRequests();
    const std::string exempted = restrictionConfig(R"(
  ref_pattern           = "refs/heads/main"
  type                  = "read-only"
  exception_users       = ["alice", "bob"]
  exception_groups      = ["devs"]
  exception_access_keys = ["12", "15"]
)");
    workspace().write("main.tf", providerBlock() + exempted);
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    apply();
    posts = requestsTo("POST", kRestrictions);
    ASSERT_EQ(posts.size(), 1u);
    const std::string lists = R"("users":["alice","bob"],"groups":["devs"],"accessKeys":["12","15"])";
    EXPECT_NE(std::string(posts[0]["body"]).find(lists), std::string::npos)
        << posts[0]["body"];
    // An update relies on the server treating a POST with the same type and pattern as a change to
    // the existing restriction. No DELETE may appear, and permission_id has to stay 1.
    EXPECT_TRUE(requestsTo("DELETE", kRestrictions + "/1").empty());
    values = resourceValues(kAddress);
    EXPECT_EQ(values["permission_id"], 1);
    EXPECT_EQ(values["exception_access_keys"], json::array({"12", "15"}));
    EXPECT_EQ(values["exception_users"], json::array({"alice", "bob"}));
    EXPECT_EQ(values["exception_groups"], json::array({"devs"}));
    expectCleanPlan();

    // Changed on the server: the plan puts the configured exemptions back.
    const std::string changed =
        R"({"type":"read-only","matcher":{"id":"refs/heads/main","type":{"id":"PATTERN"}},"groups":["ops"]})";
    // The same type and pattern hit restriction 1 again, now with only the group ops, so users and
    // access keys differ from the configuration as well.
    ASSERT_EQ(server().call("POST", kRestrictions, changed).status, 200);
    plan = terraform({"plan", "-detailed-exitcode", "-no-color"});
    // With -detailed-exitcode, Terraform returns 0 for no changes, 1 for an error and 2 for
    // pending changes, so 2 also rules out a plan that failed.
    EXPECT_EQ(plan.exitCode, 2) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("will be updated in-place"), std::string::npos) << plan.out;
    apply();
    // Asked of the server directly, since the state alone would not prove that the exemptions were
    // really sent back.
    EXPECT_EQ(json::parse(server().call("GET", kRestrictions + "/1").body)["groups"], json::array({"devs"}));

    // A new type replaces the restriction.
    server().resetRequests();
    workspace().write("main.tf", providerBlock() + restrictionConfig(R"(
  ref_pattern = "refs/heads/main"
  type        = "no-deletes"
)"));
    plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.out.find("must be replaced"), std::string::npos) << plan.out;
    apply();
    EXPECT_EQ(requestsTo("DELETE", kRestrictions + "/1").size(), 1u);
    values = resourceValues(kAddress);
    EXPECT_EQ(values["id"], "PRJ|repo|refs/heads/main|no-deletes");
    // The replacement is a new object on the server with the next number, 2. The listing below
    // must hold nothing else, which shows that the old restriction is really gone.
    EXPECT_EQ(values["permission_id"], 2);
    EXPECT_EQ(listedIds(), std::vector<long long>{2});

    // Import: three parts are refused with the four-part message; four parts
    // find the restriction in the listing.
    ASSERT_EQ(terraform({"state", "rm", kAddress}).exitCode, 0);
    // `state rm` made Terraform forget the restriction but left it on the server, so the imports
    // have something to find.
    auto bad = terraform({"import", "-no-color", kAddress, "PRJ|repo|refs/heads/main"});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_NE(flat(bad.err).find("incorrect ID format, should match `project|repository|ref_pattern|type`"),
              std::string::npos)
        << bad.err;
    // Clears the log after the refused import, so that the count below covers the successful one
    // only.
    server().resetRequests();
    auto imported = terraform({"import", "-no-color", kAddress, "PRJ|repo|refs/heads/main|no-deletes"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    EXPECT_EQ(requestsTo("GET", kRestrictions).size(), 1u);
    values = resourceValues(kAddress);
    EXPECT_EQ(values["permission_id"], 2);
    EXPECT_EQ(values["ref_pattern"], "refs/heads/main");
    EXPECT_EQ(values["type"], "no-deletes");
    expectCleanPlan();

    // Destroy deletes the restriction by its id.
    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", kRestrictions + "/2").size(), 1u);
    EXPECT_TRUE(listedIds().empty());
}

class BranchPermissionsPagedTest : public BranchPermissionsTest {
protected:
    // One restriction per page forces the provider to follow the paging. This sits in a fixture of
    // its own so that the other tests keep the default page size; the seeding in SetUp is
    // inherited.
    DevServerOptions serverOptions() const override {
        DevServerOptions o;
        o.pageSize = 1;
        return o;
    }
};

TEST_F(BranchPermissionsPagedTest, ImportAdoptsOnlyTheRestrictionOfItsPattern) {
    // The three seeds differ in one part each from a near match: the first shares only the type
    // with the wanted restriction, the third only the pattern. A search that compared just one of
    // the two could adopt the wrong one.
    long long release = seedRestriction("no-deletes", "release/*");
    long long hotfix = seedRestriction("no-deletes", "hotfix/*");
    long long readOnly = seedRestriction("read-only", "hotfix/*");
    // `terraform import` needs a resource block for the address in the configuration, so this is
    // written before either import.
    workspace().write("main.tf", providerBlock() + restrictionConfig(R"(
  ref_pattern = "hotfix/*"
  type        = "no-deletes"
)"));

    auto missing = terraform({"import", "-no-color", kAddress, "PRJ|repo|feature/*|no-deletes"});
    EXPECT_NE(missing.exitCode, 0);
    // An ID with all four parts that matches no restriction is reported with a text ending at
    // ref_pattern, unlike the four-part text for an ID with too few parts.
    EXPECT_NE(flat(missing.err).find("incorrect ID format, should match `project|repository|ref_pattern`"),
              std::string::npos)
        << missing.err;

    // The listing comes one restriction per page; the one on hotfix/* is on the second.
    server().resetRequests();
    auto imported = terraform({"import", "-no-color", kAddress, "PRJ|repo|hotfix/*|no-deletes"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    EXPECT_EQ(requestsTo("GET", kRestrictions + "?start=1").size(), 1u);
    EXPECT_EQ(resourceValues(kAddress)["permission_id"], hotfix);
    expectCleanPlan();

    server().resetRequests();
    auto destroy = terraform({"destroy", "-auto-approve", "-no-color"});
    ASSERT_EQ(destroy.exitCode, 0) << destroy.out << destroy.err;
    EXPECT_EQ(requestsTo("DELETE", kRestrictions + "/" + std::to_string(hotfix)).size(), 1u);
    // The two neighbours survive the destroy, in the order they were made. Had the import adopted
    // one of them, it would be missing here.
    EXPECT_EQ(listedIds(), (std::vector<long long>{release, readOnly}));
}

TEST_F(BranchPermissionsTest, ServerSpellingOfTheTypeAndARestrictionGoneBehindTerraformsBack) {
    long long id = seedRestriction("read-only", "refs/heads/main");
    const std::string item = kRestrictions + "/" + std::to_string(id);
    // The server spells the type READ_ONLY in both answers.
    json list = json::parse(server().call("GET", kRestrictions).body);
    list["values"][0]["type"] = "READ_ONLY";
    // Copied after the type was changed, so that the listing and the single answer agree. Index 0
    // is the seeded restriction, the only one in the repository.
    json one = list["values"][0];
    server().addOverride({{"method", "GET"}, {"path", kRestrictions}, {"body", list.dump()}});
    server().addOverride({{"method", "GET"}, {"path", item}, {"body", one.dump()}});

    workspace().write("main.tf", providerBlock() + restrictionConfig(R"(
  ref_pattern = "refs/heads/main"
  type        = "read-only"
)"));
    auto imported = terraform({"import", "-no-color", kAddress, "PRJ|repo|refs/heads/main|read-only"});
    ASSERT_EQ(imported.exitCode, 0) << imported.out << imported.err;
    auto values = resourceValues(kAddress);
    // The state takes over the server's spelling as it came; the clean plan below shows that the
    // difference from the configuration is not treated as a change.
    EXPECT_EQ(values["type"], "READ_ONLY");
    EXPECT_EQ(values["permission_id"], id);
    // READ_ONLY is the configured read-only: no replacement is planned.
    expectCleanPlan();

    // An update sends and keeps the configured spelling.
    server().clearOverrides();
    // With the overrides gone the real server answers again, and the emptied log leaves only the
    // update's requests to count.
    server().resetRequests();
    workspace().write("main.tf", providerBlock() + restrictionConfig(R"(
  ref_pattern      = "refs/heads/main"
  type             = "read-only"
  exception_groups = ["devs"]
)"));
    apply();
    auto posts = requestsTo("POST", kRestrictions);
    ASSERT_EQ(posts.size(), 1u);
    // rfind with position 0 can match only at the very start, so this checks that the body begins
    // with the configured spelling.
    EXPECT_EQ(std::string(posts[0]["body"]).rfind(R"({"type":"read-only",)", 0), 0u) << posts[0]["body"];
    values = resourceValues(kAddress);
    EXPECT_EQ(values["id"], "PRJ|repo|refs/heads/main|read-only");
    // The unchanged number shows that the seeded restriction was updated, not replaced by a new
    // one.
    EXPECT_EQ(values["permission_id"], id);
    expectCleanPlan();

    // Deleted on the server: the refresh fails with the 404 and the state keeps the restriction.
    ASSERT_EQ(server().call("DELETE", item).status, 204);
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    EXPECT_NE(flat(plan.err).find("API Error: 404 " + item + " No restriction with ID"), std::string::npos)
        << plan.err;
    auto list2 = terraform({"state", "list"});
    EXPECT_NE(list2.out.find(kAddress), std::string::npos) << list2.out;
}

TEST_F(BranchPermissionsTest, BadInputIsRefusedBeforeOrByTheServer) {
    // Two faulty resources share one configuration, so a single plan has to report both errors.
    // The second needs the name "piped", as Terraform refuses two resources with the same address.
    workspace().write("main.tf", providerBlock() + restrictionConfig(R"(
  ref_pattern = "refs/heads/main"
  type        = "Read-Only"
)") + restrictionConfig(R"(
  ref_pattern = "a|b"
  type        = "read-only"
)",
                                                                          "piped"));
    auto plan = terraform({"plan", "-no-color"});
    EXPECT_NE(plan.exitCode, 0);
    std::string err = flat(plan.err);
    EXPECT_NE(err.find(R"(expected type to be one of ["pull-request-only" "fast-forward-only" "no-deletes" )"
                       R"("read-only"], got Read-Only)"),
              std::string::npos)
        << plan.err;
    // A pattern of a|b would give the ID PRJ|repo|a|b|read-only, which has five parts and could no
    // longer be split back into four.
    EXPECT_NE(err.find(R"(ref_pattern must not contain "|", which separates the parts of the resource ID, got a|b)"),
              std::string::npos)
        << plan.err;
    EXPECT_TRUE(requestsTo("POST", kRestrictions).empty());

    // An access key, user or group the server does not know: its error text, nothing stored.
    struct Unknown {
        const char* exemption;
        std::string error;
    };
    // The status differs by kind: an unknown access key gives 400, an unknown user or group 404.
    // In the second case alice exists, so one unknown name is enough to have the whole request
    // refused.
    for (const auto& c : {Unknown{R"(exception_access_keys = ["99"])", "API Error: 400 " + kRestrictions +
                                                                         " Access key 99 does not exist."},
                          Unknown{R"(exception_users = ["alice", "nobody"])",
                                  "API Error: 404 " + kRestrictions + " User nobody does not exist."},
                          Unknown{R"(exception_groups = ["nogroup"])",
                                  "API Error: 404 " + kRestrictions + " Group nogroup does not exist."}}) {
        // All rounds share the same checks, so the trace tells which exemption a failure belongs
        // to.
        SCOPED_TRACE(c.exemption);
        workspace().write("main.tf", providerBlock() + restrictionConfig(std::string(R"(
  ref_pattern = "refs/heads/main"
  type        = "read-only"
  )") + c.exemption + "\n"));
        auto applied = terraform({"apply", "-auto-approve", "-no-color"});
        EXPECT_NE(applied.exitCode, 0);
        EXPECT_NE(flat(applied.err).find(c.error), std::string::npos) << applied.err;
        // A refused create must leave no entry behind, not even a tainted one, so the next round
        // starts again as a plain create.
        EXPECT_EQ(terraform({"state", "list"}).out, "");
    }
    // The state was checked in each round; this asks the server itself, where none of the three
    // refused requests may have left a restriction.
    EXPECT_EQ(listedIds(), std::vector<long long>{});
}

}  // namespace branch_permissions_test
