// The attribute-based gitcairn provider: the provider block, its
// configuration into the two API clients, and the resource types served by
// the attribute-based framework.
#pragma once

#include <memory>

#include "terraform/framework/provider.h"
#include "terraform/stop_context.h"

namespace bitbucket {

// The typed view of the provider block.
struct GitcairnProviderModel {
    terraform::framework::StringValue server;          // server
    terraform::framework::StringValue username;        // username
    terraform::framework::StringValue password;        // password
    terraform::framework::StringValue token;           // token
    terraform::framework::Int64Value requestTimeout;   // request_timeout
    terraform::framework::Int64Value maxRetries;       // max_retries
    terraform::framework::StringValue caCertFile;      // ca_cert_file
};

// Keeps no state of its own but Terraform's stop. Configure hands resources and data sources each
// a bitbucket::GitcairnProvider (held by value in the std::any),
// both sharing one BitbucketClient and one marketplace Client.
class GitcairnProviderFramework final : public terraform::framework::Provider {
public:
    std::string typeName() const override;  // "gitcairn"
    terraform::framework::Schema schema() const override;
    void configure(const terraform::framework::ProviderConfigureRequest& req,
                   terraform::framework::ProviderConfigureResponse& resp) override;
    std::vector<terraform::framework::ResourceFactory> resources() const override;
    std::vector<terraform::framework::DataSourceFactory> dataSources() const override;
    std::vector<terraform::framework::EphemeralResourceFactory> ephemeralResources() const override;
    void stop() override;

private:
    // Shared with the clients configure builds.
    std::shared_ptr<terraform::StopContext> stop_ = std::make_shared<terraform::StopContext>();
};

std::shared_ptr<terraform::framework::Provider> newGitcairnProviderFramework();


}  // namespace bitbucket
