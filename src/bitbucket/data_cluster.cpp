// gitcairn_cluster: whether clustering runs, the node that answered and all
// nodes of the configured server.
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/util/client/client.h"
#include "bitbucket/util/json_record.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket {

using namespace terraform::sdk;
using util::field;

namespace {

// jsonFields pairs the names used in the server's JSON with the members. The defaults here are the
// values a member holds until something is decoded into it.
struct ClusterNodeAddress {
    std::string HostName;
    int64_t Port = 0;
    static constexpr auto jsonFields() {
        return std::tuple{field("hostName", &ClusterNodeAddress::HostName), field("port", &ClusterNodeAddress::Port)};
    }
};

// Used both for the node that answered and for the entries of the node list, so both have the same
// shape.
struct ClusterNode {
    std::string Id;
    std::string Name;
    ClusterNodeAddress Address;
    bool Local = false;
    static constexpr auto jsonFields() {
        return std::tuple{field("id", &ClusterNode::Id), field("name", &ClusterNode::Name),
                          field("address", &ClusterNode::Address), field("local", &ClusterNode::Local)};
    }
};

// The answer of the cluster endpoint, as far as the data source uses it.
struct Cluster {
    ClusterNode LocalNode;
    std::vector<ClusterNode> Nodes;
    bool Running = false;
    static constexpr auto jsonFields() {
        return std::tuple{field("localNode", &Cluster::LocalNode), field("nodes", &Cluster::Nodes),
                          field("running", &Cluster::Running)};
    }
};

// Flattens the nested address into "hostname" and "port" beside the other values. The keys and
// value types must agree with nodeSchema, so a new attribute has to be added in both places.
std::map<std::string, Value> nodeBlock(const ClusterNode& n) {
    return {{"id", Value::String(n.Id)},
            {"name", Value::String(n.Name)},
            {"hostname", Value::String(n.Address.HostName)},
            {"port", Value::Int(n.Address.Port)},
            {"local", Value::Bool(n.Local)}};
}

// Fetches the cluster description, decodes it and copies it into the state. A missing provider, a
// failed request or an undecodable answer returns before the ID or any attribute is set.
Status dataSourceClusterRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->BitbucketClient->Get("/rest/api/1.0/admin/cluster");
    if (!r.ok()) return fail(r.errorText());
    auto cluster = util::decode<Cluster>(*r.response);
    if (!cluster) return fail(cluster.error());
    // The request takes nothing from the configuration of the data source, so a fixed ID is
    // enough.
    d.setId("cluster");
    std::vector<std::map<std::string, Value>> nodes;
    for (const auto& n : cluster->Nodes) nodes.push_back(nodeBlock(n));
    // The three set calls all run while the list is built, before the loop looks at a status; the
    // first failed one in list order is returned. The local node is wrapped in a list of one,
    // because the schema declares local_node as a list of objects.
    for (auto s : {d.set("running", cluster->Running), d.set("nodes", nodes),
                   d.set("local_node", std::vector<std::map<std::string, Value>>{nodeBlock(cluster->LocalNode)})})
        if (!s) return s;
    return ok();
}

// Describes one node as nodeBlock writes it. All attributes are computed, since they come from the
// server and not from the configuration.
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

// One node schema object is shared by both lists, so a change to it affects "nodes" and
// "local_node" alike.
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

}  // namespace bitbucket
