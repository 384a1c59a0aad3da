// Many calls at once: 300 resources applied and destroyed with Terraform
// running 32 operations at a time, so that the plugin serves concurrent
// calls on many threads and the stand-in answers many connections at once.
#include <gtest/gtest.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace scale_test {

using testsupport::E2E;

class ScaleTest : public E2E {};

TEST_F(ScaleTest, ThreeHundredProjectsAtParallelism32) {
    workspace().write("main.tf", providerBlock() + R"(resource "gitcairn_project" "p" {
  count       = 300
  key         = "P${count.index}"
  name        = "Project ${count.index}"
  description = "number ${count.index}"
}
)");
    auto applied = apply({"-parallelism=32"});
    EXPECT_NE(applied.out.find("Apply complete! Resources: 300 added, 0 changed, 0 destroyed."), std::string::npos)
        << applied.out;
    EXPECT_EQ(requestsTo("POST", "/rest/api/1.0/projects").size(), 300u);
    EXPECT_EQ(server().call("GET", "/rest/api/1.0/projects/P299").status, 200);

    auto destroyed = terraform({"destroy", "-auto-approve", "-no-color", "-parallelism=32"});
    ASSERT_EQ(destroyed.exitCode, 0) << destroyed.out << destroyed.err;
    EXPECT_NE(destroyed.out.find("Destroy complete! Resources: 300 destroyed."), std::string::npos) << destroyed.out;
    size_t deletes = 0;
    for (const auto& request : server().requests())
        if (request["method"] == "DELETE") ++deletes;
    EXPECT_EQ(deletes, 300u);
    EXPECT_EQ(server().call("GET", "/rest/api/1.0/projects/P0").status, 404);
}

}  // namespace scale_test
