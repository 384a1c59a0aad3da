// A provider on our platform that serves one resource type, gitcairn_project,
// with the real provider's schema (and the real provider block), whose
// callbacks do nothing: create takes the key as the ID, read, update and
// delete change nothing, and no request leaves the process. Built as
// build/bin-null/terraform-provider-gitcairn, so that a dev_overrides entry
// for gitcairn/gitcairn runs it in place of the real provider; bench/scale.sh
// sets it beside the real provider and terraform_data, which shows how much
// of a run is Terraform's own cost per external resource (and our platform's
// serving), and how much the real provider's callbacks and requests add.
#include <cstdio>
#include <memory>

#include "bitbucket/provider.h"
#include "terraform/log.h"
#include "terraform/sdk/resource_data.h"
#include "terraform/sdk/server.h"
#include "terraform/serve/serve.h"

int main() {
    using namespace terraform::sdk;
    const Provider real = bitbucket::Provider();
    auto null = std::make_shared<Provider>();
    null->schema = real.schema;
    Resource project;
    project.schema = real.resources.at("gitcairn_project").schema;
    project.create = [](ResourceData& d, const Meta&) -> Status {
        d.setId(d.getString("key"));
        return ok();
    };
    project.read = [](ResourceData&, const Meta&) -> Status { return ok(); };
    project.update = [](ResourceData&, const Meta&) -> Status { return ok(); };
    project.del = [](ResourceData&, const Meta&) -> Status { return ok(); };
    project.importable = true;
    null->resources.emplace("gitcairn_project", std::move(project));
    null->configure = [](ResourceData&) { return ConfigureResult{Meta(0), {}}; };

    auto served = terraform::serve::serve("registry.terraform.io/gitcairn/gitcairn", newProviderServer(null),
                                          terraform::serve::ServeOptions{.debug = false, .startMessage = "", .exitWhenStopped = true});
    if (!served) {
        std::fputs(served.error().c_str(), stderr);
        return 1;
    }
    return 0;
}
