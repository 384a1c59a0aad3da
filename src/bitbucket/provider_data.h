// The provider data handed to every resource and data source: the two clients
// built from the provider configuration. Written once during configuration and
// only read afterwards, from any number of concurrent callbacks.
#pragma once

#include <memory>

namespace bitbucket::client {
class BitbucketClient;
}
namespace bitbucket::marketplace {
class Client;
}

namespace bitbucket {

struct GitcairnProvider {
    std::shared_ptr<const client::BitbucketClient> bitbucketClient;
    std::shared_ptr<const marketplace::Client> marketplaceClient;
};

}  // namespace bitbucket
