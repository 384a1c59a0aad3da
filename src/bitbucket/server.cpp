// The provider server the plugin serves: the attribute-based provider and the
// schema-based provider combined into one protocol-6 server, attribute-based
// first.
#include "bitbucket/server.h"

#include "bitbucket/provider.h"
#include "bitbucket/provider_framework.h"
#include "terraform/framework/server.h"
#include "terraform/mux/mux.h"
#include "terraform/sdk/server.h"

namespace bitbucket {

std::expected<std::shared_ptr<terraform::protocol::ProviderServer>, std::string> newProviderServer() {
    auto schemaBased = terraform::sdk::newProviderServer(std::make_shared<const terraform::sdk::Provider>(Provider()));
    auto attributeBased = terraform::framework::newProviderServer(newGitcairnProviderFramework());
    return terraform::mux::newCombinedServer({attributeBased, schemaBased});
}

}  // namespace bitbucket
