// gitcairn_cluster: whether clustering runs, the node that answered and all
// nodes of the configured server.
#include "bitbucket/api/server_info.h"
#include "bitbucket/resources/common.h"

namespace bitbucket::resources::server_info {

using namespace terraform::sdk;

namespace {

// One node, as a block of `nodes` and of `local_node`.
const Attributes<api::ClusterNode>& nodeAttributes() {
    // `hostname` and `port` sit in the node's nested address, which a plain member pointer cannot
    // reach, hence the two lambdas.
    static const auto attributes =
        Attributes<api::ClusterNode>()
            .add("id", string().computed().description("The node's ID."), &api::ClusterNode::id)
            .add("name", string().computed().description("The node's name."), &api::ClusterNode::name)
            .add("hostname", string().computed().description("The node's host name."),
                 [](const api::ClusterNode& n) { return Value::String(n.address.hostName); })
            .add("port", integer().computed().description("The node's cluster port."),
                 [](const api::ClusterNode& n) { return Value::Int(n.address.port); })
            .add("local",
                 boolean().computed().description(
                     "Whether this is the node that answered: always true in `local_node`."),
                 &api::ClusterNode::local);
    return attributes;
}

const Attributes<api::Cluster>& clusterAttributes() {
    // `nodes` and `local_node` are declared without a mapping, so storing the record fills only
    // `running`; the read has to set both lists itself. They share one element type, so a field
    // added to the node table appears in both.
    static const auto attributes =
        Attributes<api::Cluster>()
            .add("id", idAttribute("The ID: always `cluster`."))
            .add("running", boolean().computed().description("Whether clustering runs."), &api::Cluster::running)
            .add("nodes",
                 listOfObjects(nodeAttributes().element()).computed().description(
                     "Every node of the cluster, as the server lists them."))
            .add("local_node",
                 listOfObjects(nodeAttributes().element()).computed().description(
                     "The node that answered; always exactly one element."));
    return attributes;
}

// The status of the answer is not examined: any success is decoded.
Status dataSourceClusterRead(ResourceData& d, const GitcairnProvider& provider) {
    // A failed call or an unusable answer becomes an error here, before the ID is set, so nothing
    // is half written.
    auto cluster = answer<api::Cluster>(provider.bitbucketClient->get("/rest/api/1.0/admin/cluster"));
    if (!cluster) return fail(cluster.error());
    // A fixed ID is enough, since one configured server has one cluster answer.
    d.setId("cluster");
    clusterAttributes().store(*cluster, d);
    std::vector<std::map<std::string, Value>> nodes;
    // Each node is turned into an attribute map in the server's order; no nodes at all gives an
    // empty list.
    for (const auto& n : cluster->nodes) nodes.push_back(nodeAttributes().object(n));
    d.set("nodes", nodes);
    // The single node is wrapped in a list because the schema declares a list of objects.
    // Configurations therefore read it as element 0.
    d.set("local_node", std::vector<std::map<std::string, Value>>{nodeAttributes().object(cluster->localNode)});
    return ok();
}

Resource dataSourceCluster() {
    Definition r;
    r.description =
        "Reads whether clustering runs, the node that answered and all nodes of the server. It takes no arguments.";
    r.schema = clusterAttributes().schema();
    // The schema and this read must agree on the names `nodes` and `local_node`, which the read
    // sets by string.
    r.read = dataSourceClusterRead;
    return r;
}

}  // namespace

const catalogue::Registration clusterDataSource = catalogue::dataSource("gitcairn_cluster", dataSourceCluster);

}  // namespace bitbucket::resources::server_info
