// gitcairn_application_properties and gitcairn_cluster read through the real CLI.
#include <gtest/gtest.h>

#include "support/e2e.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace server_info_test {

using testsupport::E2E;
using nlohmann::json;

class ServerInfoTest : public E2E {
protected:
    // Each call overwrites main.tf and applies again, so a test can call this repeatedly. The
    // apply reads the data source anew, which lets an override added between two calls show up in
    // the returned values.
    json readData(const std::string& type) {
        workspace().write("main.tf", providerBlock() + "data \"" + type + "\" \"d\" {}\n");
        apply();
        return resourceValues("data." + type + ".d");
    }
};

TEST_F(ServerInfoTest, ApplicationProperties) {
    json v = readData("gitcairn_application_properties");
    EXPECT_EQ(v["id"], "8.9.1");
    EXPECT_EQ(v["version"], "8.9.1");
    EXPECT_EQ(v["display_name"], "Bitbucket");
    // Only presence is checked here. The conversion to a string throws if the value is null or a
    // number, so the type is checked as well.
    EXPECT_FALSE(v["build_number"].get<std::string>().empty());
}

TEST_F(ServerInfoTest, ClusterNodes) {
    json v = readData("gitcairn_cluster");
    EXPECT_EQ(v["id"], "cluster");
    EXPECT_EQ(v["running"], false);
    ASSERT_EQ(v["local_node"].size(), 1u);
    EXPECT_EQ(v["local_node"][0]["hostname"], "127.0.0.1");
    EXPECT_EQ(v["local_node"][0]["port"], 5701);
    EXPECT_EQ(v["local_node"][0]["local"], true);
    // Comparing the whole lists requires equal length and equal fields, so the one node must
    // appear the same in both.
    EXPECT_EQ(v["nodes"], v["local_node"]);

    // A single node that reports no node list.
    server().addOverride({{"method", "GET"},
                          {"path", "/rest/api/1.0/admin/cluster"},
                          {"status", 200},
                          {"body", R"({"running":false,"localNode":{"id":"n1","name":"one","address":{"hostName":"h","port":7}}})"}});
    v = readData("gitcairn_cluster");
    EXPECT_EQ(v["running"], false);
    // The answer has no "nodes" key, and the state must then hold an empty list; a null would not
    // equal json::array().
    EXPECT_EQ(v["nodes"], json::array());
    ASSERT_EQ(v["local_node"].size(), 1u);
    EXPECT_EQ(v["local_node"][0]["name"], "one");
    // The next override answers the same GET, so this one is removed first and cannot serve the
    // read that follows.
    server().clearOverrides();

    // No localNode at all: still one block, with empty values.
    server().addOverride({{"method", "GET"},
                          {"path", "/rest/api/1.0/admin/cluster"},
                          {"status", 200},
                          {"body", R"({"running":true,"nodes":[{"id":"a"},{"id":"b"}]})"}});
    v = readData("gitcairn_cluster");
    EXPECT_EQ(v["running"], true);
    ASSERT_EQ(v["nodes"].size(), 2u);
    ASSERT_EQ(v["local_node"].size(), 1u);
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(v["local_node"][0], (json{{"id", ""}, {"name", ""}, {"hostname", ""}, {"port", 0}, {"local", false}}));
}

}  // namespace server_info_test
