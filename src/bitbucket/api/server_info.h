// What the server reports about itself: its application properties
// (/rest/api/1.0/application-properties) and its cluster
// (/rest/api/1.0/admin/cluster). Decoded only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitbucket/api/json_record.h"

namespace bitbucket::api {

struct ApplicationProperties {
    std::string version;
    std::string buildNumber;
    std::string buildDate;
    std::string displayName;
    static constexpr auto jsonFields() {
        return std::tuple{field("version", &ApplicationProperties::version),
                          field("buildNumber", &ApplicationProperties::buildNumber),
                          field("buildDate", &ApplicationProperties::buildDate),
                          field("displayName", &ApplicationProperties::displayName)};
    }
};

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

}  // namespace bitbucket::api
