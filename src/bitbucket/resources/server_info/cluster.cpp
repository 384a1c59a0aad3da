// gitcairn_cluster: whether clustering runs, the node that answered and all
// nodes of the configured server.
#include "bitbucket/catalogue.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/api/json_record.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::field;

namespace {

struct ClusterNodeAddress {
    std::string hostName;
    int64_t port = 0;
    static constexpr auto jsonFields() {
        return std::tuple{field("hostName", &ClusterNodeAddress::hostName), field("port", &ClusterNodeAddress::port)};
    }
};

struct ClusterNode {
    std::string id;
    std::string name;
    ClusterNodeAddress address;
    bool local = false;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &ClusterNode::id), field("name", &ClusterNode::name),
                          field("address", &ClusterNode::address), field("local", &ClusterNode::local)};
    }
};

struct Cluster {
    ClusterNode localNode;
    std::vector<ClusterNode> nodes;
    bool running = false;
    static constexpr auto jsonFields() {
        return std::tuple{field("localNode", &Cluster::localNode), field("nodes", &Cluster::nodes),
                          field("running", &Cluster::running)};
    }
};

std::map<std::string, Value> nodeBlock(const ClusterNode& n) {
    return {{"id", Value::String(n.id)},
            {"name", Value::String(n.name)},
            {"hostname", Value::String(n.address.hostName)},
            {"port", Value::Int(n.address.port)},
            {"local", Value::Bool(n.local)}};
}

Status dataSourceClusterRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->get("/rest/api/1.0/admin/cluster");
    if (!r.ok()) return fail(r.errorText());
    auto cluster = api::decode<Cluster>(*r.response);
    if (!cluster) return fail(cluster.error());
    d.setId("cluster");
    std::vector<std::map<std::string, Value>> nodes;
    for (const auto& n : cluster->nodes) nodes.push_back(nodeBlock(n));
    for (auto s : {d.set("running", cluster->running), d.set("nodes", nodes),
                   d.set("local_node", std::vector<std::map<std::string, Value>>{nodeBlock(cluster->localNode)})})
        if (!s) return s;
    return ok();
}

std::shared_ptr<const Resource> nodeSchema() {
    auto node = std::make_shared<Resource>();
    node->schema = {
        {"id", string().computed()},
        {"name", string().computed()},
        {"hostname", string().computed()},
        {"port", integer().computed()},
        {"local", boolean().computed()},
    };
    return node;
}

}  // namespace

Resource dataSourceCluster() {
    Resource r;
    auto node = nodeSchema();
    r.schema = {
        {"running", boolean().computed()},
        {"nodes", listOfObjects(node).computed()},
        {"local_node", listOfObjects(node).computed()},
    };
    r.read = dataSourceClusterRead;
    return r;
}

const catalogue::Registration clusterDataSource = catalogue::dataSource("gitcairn_cluster", dataSourceCluster);

}  // namespace bitbucket
