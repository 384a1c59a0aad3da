// The cluster: a single node, the server itself.
#include "core.h"
#include "families.h"

namespace devserver {

// Answers the cluster address with one fixed node record, built anew on each request and used both
// as localNode and as the sole entry of nodes, so the two always agree.
void registerCluster(Core& core) {
    core.route("GET", "/rest/api/1.0/admin/cluster", [](const Request&) {
        nlohmann::json node = {{"id", "6b1ba5c4-1f2e-4c35-9d3c-2f0d7a1e8b42"},
                               {"name", "node-1"},
                               {"address", {{"hostName", "127.0.0.1"}, {"port", 5701}}},
                               {"local", true}};
        return jsonReply(200, {{"localNode", node}, {"nodes", nlohmann::json::array({node})}, {"running", false}});
    });
}

}  // namespace devserver
