// Broken answers from the server, through the real CLI: a 500 with an HTML
// page, JSON that ends early, a value of the wrong JSON type, an answer that
// breaks off half-way, and no server at all. Each must end in a diagnostic
// that names the request and the fault — never a crash or a hang — and an
// object the server created must stay in the state, so that the next apply
// goes on from it instead of creating it a second time.
//
// One table of steps per family: a step is one request of the family's flow
// whose answer is broken in each of the ways above. A family that lands adds
// its table and one INSTANTIATE line.
#include <gtest/gtest.h>

#include <ostream>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace bad_answer_test {

using testsupport::E2E;
using nlohmann::json;

enum class Fault { Html500, TruncatedJson, WrongType, BrokenOff };

const char* faultName(Fault f) {
    switch (f) {
        case Fault::Html500: return "Html500";
        case Fault::TruncatedJson: return "TruncatedJson";
        case Fault::WrongType: return "WrongType";
        case Fault::BrokenOff: return "BrokenOff";
    }
    return "";
}

struct Step {
    std::string name;
    std::string setup;   // configuration applied before the fault ("": none)
    std::string config;  // the configuration whose apply meets the broken answer
    std::string method, path;
    bool decodesAnswer;  // the provider reads the answer's body
    bool createsObject;  // this request creates the object
    // A body with a value of the wrong JSON type, and the text the
    // diagnostic then carries.
    std::string wrongType, wrongTypeError;
    // The resource that must be in the state after the failed apply, when
    // the server has the object by then ("" for data sources).
    std::string address, id;
    // A page of a paged listing: its errors name the page, and a value of the
    // wrong type is reported by the family (wrongTypeError is the whole text).
    bool listing = false;
};

void PrintTo(const Step& step, std::ostream* out) { *out << step.name; }
void PrintTo(Fault fault, std::ostream* out) { *out << faultName(fault); }

std::string project(const std::string& key) {
    return "resource \"gitcairn_project\" \"p\" {\n  key  = \"" + key + "\"\n  name = \"Project " + key + "\"\n}\n";
}

const char* kRepository = R"(
resource "gitcairn_repository" "r" {
  project = gitcairn_project.p.key
  name    = "repo"
}
)";

// The families that exist: projects, repositories, the server-information
// data sources.
const Step kProjectSteps[] = {
    {"ProjectCreate", "", E2E::providerBlock() + project("BAD"), "POST", "/rest/api/1.0/projects", false, true, "", "",
     "gitcairn_project.p", "BAD"},
    {"ProjectReadAfterCreate", "", E2E::providerBlock() + project("BAD"), "GET", "/rest/api/1.0/projects/BAD", true,
     false, R"({"key":"BAD","name":["not","text"]})", "cannot decode \"name\": expected string, got array",
     "gitcairn_project.p", "BAD"},
    {"ProjectRefresh", E2E::providerBlock() + project("BAD"), E2E::providerBlock() + project("BAD"), "GET",
     "/rest/api/1.0/projects/BAD", true, false, R"({"key":"BAD","name":"Project BAD","public":"no"})",
     "cannot decode \"public\": expected bool, got string", "gitcairn_project.p", "BAD"},
};

const Step kRepositorySteps[] = {
    {"RepositoryCreate", E2E::providerBlock() + project("RP"), E2E::providerBlock() + project("RP") + kRepository,
     "POST", "/rest/api/1.0/projects/RP/repos", false, true, "", "", "gitcairn_repository.r", "RP/repo"},
    {"RepositoryReadAfterCreate", E2E::providerBlock() + project("RP"),
     E2E::providerBlock() + project("RP") + kRepository, "GET", "/rest/api/1.0/projects/RP/repos/repo", true, false,
     R"({"slug":"repo","name":"repo","links":{"clone":{"href":"x"}}})",
     "cannot decode \"links.clone\": expected array, got object", "gitcairn_repository.r", "RP/repo"},
};

const Step kServerInfoSteps[] = {
    {"ApplicationProperties", "", E2E::providerBlock() + "data \"gitcairn_application_properties\" \"d\" {}\n", "GET",
     "/rest/api/1.0/application-properties", true, false, R"({"version":8})",
     "cannot decode \"version\": expected string, got number", "", ""},
    {"Cluster", "", E2E::providerBlock() + "data \"gitcairn_cluster\" \"d\" {}\n", "GET",
     "/rest/api/1.0/admin/cluster", true, false, R"({"running":false,"nodes":{"id":"n1"}})",
     "cannot decode \"nodes\": expected array, got object", "", ""},
};

const char* kWebhookRepository = R"(
resource "gitcairn_project" "p" {
  key  = "WH"
  name = "Webhooks"
}

resource "gitcairn_repository" "r" {
  project = gitcairn_project.p.key
  name    = "repo"
}
)";

const std::string kWebhook = R"(
resource "gitcairn_repository_webhook" "w" {
  project     = gitcairn_project.p.key
  repository  = gitcairn_repository.r.slug
  name        = "ci"
  webhook_url = "https://ci.example.com/hook"
  events      = ["repo:refs_changed"]
}
)";

const std::string kRestriction = R"(
resource "gitcairn_project_branch_permissions" "b" {
  project     = gitcairn_project.p.key
  repository  = gitcairn_repository.r.slug
  ref_pattern = "refs/heads/main"
  type        = "no-deletes"
}
)";

const std::string kGrant = R"(
resource "gitcairn_project_permissions_user" "g" {
  project    = gitcairn_project.p.key
  user       = "alice"
  permission = "PROJECT_READ"
}
)";

const std::string kUser = R"(
resource "gitcairn_user" "u" {
  name          = "bob"
  email_address = "bob@example.com"
  display_name  = "Bob"
}
)";

const std::string kGroup = "resource \"gitcairn_group\" \"g\" {\n  name = \"devs\"\n}\n";
const std::string kBanner = "resource \"gitcairn_banner\" \"b\" {\n  message = \"Maintenance tonight\"\n}\n";

// The families that landed later: a request whose answer names what was
// created, and the reads that follow a create.
const Step kLaterFamilySteps[] = {
    {"WebhookCreate", E2E::providerBlock() + kWebhookRepository, E2E::providerBlock() + kWebhookRepository + kWebhook,
     "POST", "/rest/api/1.0/projects/WH/repos/repo/webhooks", true, true, R"({"id":"seven","name":"ci"})",
     "cannot decode \"id\": expected integer, got string", "gitcairn_repository_webhook.w", "WH/repo/ci"},
    {"BranchRestrictionCreate", E2E::providerBlock() + kWebhookRepository,
     E2E::providerBlock() + kWebhookRepository + kRestriction, "POST",
     "/rest/branch-permissions/2.0/projects/WH/repos/repo/restrictions", true, true, R"({"id":"one"})",
     "cannot decode \"id\": expected integer, got string", "gitcairn_project_branch_permissions.b",
     "WH|repo|refs/heads/main|no-deletes"},
    {"PermissionGrant", E2E::providerBlock() + project("PG"), E2E::providerBlock() + project("PG") + kGrant, "PUT",
     "/rest/api/1.0/projects/PG/permissions/users", false, true, "", "", "gitcairn_project_permissions_user.g",
     "PG/alice"},
    {"PermissionListingAfterGrant", E2E::providerBlock() + project("PG"), E2E::providerBlock() + project("PG") + kGrant,
     "GET", "/rest/api/1.0/projects/PG/permissions/users?filter=alice", true, false,
     R"({"values":[{"user":{"name":"alice"},"permission":7}],"isLastPage":true})",
     "cannot decode an entry of the listing /rest/api/1.0/projects/PG/permissions/users: cannot decode "
     "\"permission\": expected string, got number",
     "gitcairn_project_permissions_user.g", "PG/alice", true},
    {"UserCreate", "", E2E::providerBlock() + kUser, "POST", "/rest/api/1.0/admin/users", false, true, "", "",
     "gitcairn_user.u", "bob"},
    {"UserReadAfterCreate", "", E2E::providerBlock() + kUser, "GET", "/rest/api/1.0/users/bob", true, false,
     R"({"name":"bob","id":"x"})", "cannot decode \"id\": expected integer, got string", "gitcairn_user.u", "bob"},
    {"GroupCreate", "", E2E::providerBlock() + kGroup, "POST", "/rest/api/1.0/admin/groups", false, true, "", "",
     "gitcairn_group.g", "devs"},
    {"BannerReadAfterUpdate", "", E2E::providerBlock() + kBanner, "GET", "/rest/api/1.0/admin/banner", true, false,
     R"({"message":"Maintenance tonight","enabled":"yes"})", "cannot decode \"enabled\": expected bool, got string",
     "gitcairn_banner.b", "banner"},
};

class BadAnswerTest : public E2E, public ::testing::WithParamInterface<std::tuple<Step, Fault>> {
protected:
    // How a diagnostic introduces the broken answer of a step.
    static std::string answerOf(const Step& step) {
        return step.listing ? "cannot decode the page of " + step.path + ": "
                            : "cannot read the answer to " + step.method + " " + step.path + ": ";
    }
    bool inState(const std::string& address, const std::string& id) {
        json state = workspace().showJson();
        for (const auto& r : state["values"]["root_module"]["resources"])
            if (r["address"] == address) return r["values"]["id"] == id;
        return false;
    }
};

TEST_P(BadAnswerTest, EndsInADiagnosticAndKeepsWhatTheServerCreated) {
    const auto& [step, fault] = GetParam();
    if (!step.setup.empty()) {
        workspace().write("main.tf", step.setup);
        apply();
    }

    // The server carries the request out and only its answer is broken,
    // except for the 500, where nothing happens on the server.
    json override = {{"method", step.method}, {"path", step.path}, {"handle", fault != Fault::Html500}};
    std::string want;
    switch (fault) {
        case Fault::Html500:
            override.update({{"status", 500},
                             {"body", "<html><head><title>Internal Server Error</title></head><body>Oops</body></html>"},
                             {"contentType", "text/html;charset=UTF-8"}});
            want = "API Error: 500 " + step.path;
            break;
        case Fault::TruncatedJson: {
            const std::string truncated = R"({"id":1,"name":"cut)";
            override["body"] = truncated;
            want = answerOf(step) + "the answer is not valid JSON: it ends early, after " +
                   std::to_string(truncated.size()) + " bytes";
            break;
        }
        case Fault::WrongType:
            override["body"] = step.wrongType.empty() ? "{}" : step.wrongType;
            want = step.listing ? step.wrongTypeError : answerOf(step) + step.wrongTypeError;
            break;
        case Fault::BrokenOff:
            override["cutAfter"] = 5;
            want = answerOf(step) + "the answer broke off after 5 bytes";
            break;
    }
    server().addOverride(override);

    workspace().write("main.tf", step.config);
    auto r = terraform({"apply", "-auto-approve", "-no-color"});
    const std::string err = flat(r.err);
    EXPECT_EQ(err.find("crashed"), std::string::npos) << r.err;
    EXPECT_EQ(err.find("Plugin did not respond"), std::string::npos) << r.err;
    const bool fails = fault == Fault::Html500 || step.decodesAnswer;
    if (fails) {
        EXPECT_NE(r.exitCode, 0) << r.out;
        EXPECT_NE(err.find(want), std::string::npos) << "want: " << want << "\n" << r.err;
    } else {
        // An answer the provider does not read cannot fail the apply.
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    const bool serverHasIt = !(fault == Fault::Html500 && step.createsObject);
    if (!step.address.empty()) {
        EXPECT_EQ(inState(step.address, step.id), serverHasIt) << step.address;
    }

    // The answers are sound again: the next apply goes on from the state
    // (replacing what a failed create left tainted) and does not conflict.
    server().clearOverrides();
    apply();
    if (!step.address.empty()) {
        EXPECT_TRUE(inState(step.address, step.id));
    }
}

std::string stepName(const ::testing::TestParamInfo<std::tuple<Step, Fault>>& info) {
    return std::get<0>(info.param).name + faultName(std::get<1>(info.param));
}

const auto kFaults = ::testing::Values(Fault::Html500, Fault::TruncatedJson, Fault::WrongType, Fault::BrokenOff);

INSTANTIATE_TEST_SUITE_P(Projects, BadAnswerTest, ::testing::Combine(::testing::ValuesIn(kProjectSteps), kFaults),
                         stepName);
INSTANTIATE_TEST_SUITE_P(Repositories, BadAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(kRepositorySteps), kFaults), stepName);
INSTANTIATE_TEST_SUITE_P(ServerInfo, BadAnswerTest, ::testing::Combine(::testing::ValuesIn(kServerInfoSteps), kFaults),
                         stepName);
INSTANTIATE_TEST_SUITE_P(LaterFamilies, BadAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(kLaterFamilySteps), kFaults), stepName);

// No server at all: refreshing what is in the state and reading a data
// source fail with the connection error and the request's URL, and the state
// is untouched.
struct Unreachable {
    std::string name;
    std::string config;
    std::string want;  // besides the URL
    std::string project;  // made on the server first ("": none)
};

void PrintTo(const Unreachable& u, std::ostream* out) { *out << u.name; }

const Unreachable kUnreachable[] = {
    {"Project", E2E::providerBlock() + project("OFF"), "failed to get project OFF from bitbucket: GET ", ""},
    {"Repository",
     E2E::providerBlock() + "resource \"gitcairn_repository\" \"r\" {\n  project = \"OFF\"\n  name    = \"repo\"\n}\n",
     "failed to get repository OFF/repo from bitbucket: GET ", "OFF"},
    {"ApplicationProperties", E2E::providerBlock() + "data \"gitcairn_application_properties\" \"d\" {}\n", "GET ", ""},
};

class UnreachableServerTest : public E2E, public ::testing::WithParamInterface<Unreachable> {};

TEST_P(UnreachableServerTest, FailsWithTheConnectionError) {
    const Unreachable& u = GetParam();
    if (!u.project.empty()) {
        auto made = server().call("POST", "/rest/api/1.0/projects", json{{"key", u.project}, {"name", u.project}}.dump());
        ASSERT_EQ(made.status, 201) << made.body;
    }
    workspace().write("main.tf", u.config);
    apply();
    json before = workspace().showJson()["values"];

    // A port nothing listens on.
    const std::string closed = "http://127.0.0.1:1";
    auto r = terraform({"plan", "-no-color"}, {{"BITBUCKET_SERVER", closed}});
    EXPECT_NE(r.exitCode, 0) << r.out;
    const std::string err = flat(r.err);
    EXPECT_NE(err.find(u.want + closed + "/rest/"), std::string::npos) << r.err;
    EXPECT_TRUE(err.find("Couldn't connect to server") != std::string::npos ||
                err.find("Failed to connect") != std::string::npos)
        << r.err;
    EXPECT_EQ(err.find("crashed"), std::string::npos) << r.err;
    EXPECT_EQ(workspace().showJson()["values"], before);
    expectCleanPlan();
}

INSTANTIATE_TEST_SUITE_P(Families, UnreachableServerTest, ::testing::ValuesIn(kUnreachable),
                         [](const ::testing::TestParamInfo<Unreachable>& info) { return info.param.name; });

}  // namespace bad_answer_test
