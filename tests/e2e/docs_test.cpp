// The documentation against the binary: the generated pages must be what the
// templates and the provider's schema give, and every example must apply
// against the stand-in, plan clean afterwards, import as its import.sh says
// (with `terraform import` and with an import block) and destroy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace docs_test {

using testsupport::E2E;
using testsupport::ProcessResult;
using testsupport::TerraformWorkspace;
namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Docs, PagesMatchTheBinary) {
    TerraformWorkspace ws;
    ws.write("main.tf", E2E::providerBlock());
    ProcessResult schema = ws.terraform({"providers", "schema", "-json"});
    ASSERT_EQ(schema.exitCode, 0) << schema.err;
    ws.write("schema.json", schema.out);
    ProcessResult check = testsupport::runProcess({std::string(GITCAIRN_BIN_DIR) + "/gitcairn-docgen", "--schema",
                                                   ws.path() + "/schema.json", "--root", GITCAIRN_SOURCE_DIR, "--check"},
                                                  {});
    EXPECT_EQ(check.exitCode, 0) << "the pages under docs/ are not what scripts/docs.sh writes:\n" << check.err;
}

// One example directory: examples/resources/<type>, examples/data-sources/<type> or
// examples/ephemeral-resources/<type>.
struct Example {
    std::string dir;   // relative to the source tree
    std::string file;  // resource.tf, data-source.tf or ephemeral-resource.tf
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.dir; }

std::vector<Example> examples() {
    std::vector<Example> out;
    const fs::path root = GITCAIRN_SOURCE_DIR;
    for (const auto& [kind, file] : {std::pair{"resources", "resource.tf"}, std::pair{"data-sources", "data-source.tf"},
                                     std::pair{"ephemeral-resources", "ephemeral-resource.tf"}}) {
        if (!fs::exists(root / "examples" / kind)) continue;
        for (const auto& entry : fs::directory_iterator(root / "examples" / kind))
            if (fs::exists(entry.path() / file))
                out.push_back({fs::relative(entry.path(), root).string(), file});
    }
    std::sort(out.begin(), out.end(), [](const Example& a, const Example& b) { return a.dir < b.dir; });
    return out;
}

// The address and ID of every `terraform import ADDRESS ID` line.
std::vector<std::pair<std::string, std::string>> importLines(const fs::path& script) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(readText(script));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string terraform, import, address, id;
        words >> terraform >> import >> address;
        std::getline(words, id);
        id.erase(0, id.find_first_not_of(' '));
        if (id.size() >= 2 && (id.front() == '\'' || id.front() == '"') && id.back() == id.front())
            id = id.substr(1, id.size() - 2);
        out.emplace_back(address, id);
    }
    return out;
}

// The values of an example's variables for the test (test.tfvars beside the
// example: `name = "value"` lines). They stand for secrets (passwords,
// licence texts), so each is registered for the secret scan.
std::vector<std::string> variableValues(const fs::path& file) {
    std::vector<std::string> out;
    std::istringstream lines(readText(file));
    for (std::string line; std::getline(lines, line);) {
        auto open = line.find('"');
        auto close = line.rfind('"');
        if (open != std::string::npos && close > open) out.push_back(line.substr(open + 1, close - open - 1));
    }
    return out;
}

// The stand-in is the plugin marketplace too, and an example may need objects
// on the server first: test.devserver.json beside it lists the stand-in calls
// to make before the apply ([{"method", "path", "body"}]).
class ExampleTest : public E2E, public ::testing::WithParamInterface<Example> {
protected:
    void SetUp() override {
        E2E::SetUp();
        ::setenv("GITCAIRN_MARKETPLACE_URL", server().url().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("GITCAIRN_MARKETPLACE_URL");
        E2E::TearDown();
    }
    void seedServer(const fs::path& file) {
        if (!fs::exists(file)) return;
        auto calls = nlohmann::json::parse(readText(file), nullptr, false);
        ASSERT_TRUE(calls.is_array()) << file;
        for (const auto& call : calls) {
            auto reply = server().call(call["method"], call["path"], call.contains("body") ? call["body"].dump() : "");
            ASSERT_LT(reply.status, 300) << call.dump() << ": " << reply.body;
        }
    }
};

TEST_P(ExampleTest, AppliesPlansCleanImportsAndDestroys) {
    const fs::path root = GITCAIRN_SOURCE_DIR;
    const Example& example = GetParam();
    seedServer(root / example.dir / "test.devserver.json");
    workspace().write("main.tf", providerBlock() + readText(root / example.dir / example.file));
    const fs::path variables = root / example.dir / "test.tfvars";
    std::vector<std::string> secrets{server().options().adminPassword};
    if (fs::exists(variables)) {
        workspace().write("test.auto.tfvars", readText(variables));
        for (const auto& value : variableValues(variables)) {
            registerSecret(value, true);
            secrets.push_back(value);
        }
    }
    apply();
    expectCleanPlan();

    for (const auto& [address, id] : importLines(root / example.dir / "import.sh")) {
        SCOPED_TRACE(address + " " + id);
        ProcessResult removed = terraform({"state", "rm", "-no-color", address});
        ASSERT_EQ(removed.exitCode, 0) << removed.err;
        ProcessResult imported = terraform({"import", "-no-color", address, id});
        EXPECT_EQ(imported.exitCode, 0) << imported.out << imported.err;

        // An import block with generated configuration, in a workspace of its own.
        TerraformWorkspace generated;
        for (const auto& secret : secrets) generated.addSecret(secret);
        generated.write("main.tf", providerBlock() + "import {\n  to = " + address + "\n  id = " +
                                       nlohmann::json(id).dump() + "\n}\n");
        ProcessResult plan = generated.terraform({"plan", "-no-color", "-generate-config-out=generated.tf"},
                                                 providerEnv());
        EXPECT_TRUE(fs::exists(generated.path() + "/generated.tf")) << plan.out << plan.err;
        if (plan.exitCode == 1) {
            // Terraform writes sensitive values into generated configuration
            // as null, and arguments the server never reports back are null
            // too: a required one (or one of a pair of which one is needed)
            // is then for the user to fill in, and the plan stops at it.
            // Nothing else may fail.
            std::string errors = plan.err;
            size_t count = 0, missing = 0;
            for (size_t at = errors.find("Error: "); at != std::string::npos; at = errors.find("Error: ", at + 1)) {
                ++count;
                for (const std::string expected : {"Error: Missing required argument", "Error: Invalid combination of arguments"})
                    if (errors.compare(at, expected.size(), expected) == 0) ++missing;
            }
            EXPECT_TRUE(count > 0 && count == missing) << plan.out << plan.err;
        } else {
            // "will be imported", or "(imported from ...)" beside a change when a
            // sensitive value was generated as null.
            EXPECT_TRUE(plan.out.find("will be imported") != std::string::npos ||
                        plan.out.find("(imported from \"" + id + "\")") != std::string::npos)
                << plan.out;
        }
    }

    ProcessResult destroyed = terraform({"destroy", "-auto-approve", "-no-color"});
    EXPECT_EQ(destroyed.exitCode, 0) << destroyed.out << destroyed.err;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<Example>& info) {
                             std::string name = info.param.dir;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace docs_test
