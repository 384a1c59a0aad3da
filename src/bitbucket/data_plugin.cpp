// The gitcairn_plugin data source: one installed plugin by its key, with the
// licence details the server reports.
#include "bitbucket/resource_plugin.h"
#include "bitbucket/resources.h"

namespace bitbucket {

using namespace terraform::sdk;

namespace {

Status dataSourcePluginRead(ResourceData& d, const Meta& meta) {
    d.setId(d.getString("key"));
    return resourcePluginRead(d, meta);
}

}  // namespace

Resource dataSourcePlugin() {
    Resource r;
    r.schema = {
        {"key", String().Required()},
        {"enabled", Bool().Computed()},
        {"enabled_by_default", Bool().Computed()},
        {"version", String().Computed()},
        {"description", String().Computed()},
        {"name", String().Computed()},
        {"user_installed", Bool().Computed()},
        {"optional", Bool().Computed()},
        {"vendor", MapOf(String()).Computed()},
        {"applied_license", ListOfResource(pluginAppliedLicenseSchema()).Computed()},
    };
    r.read = dataSourcePluginRead;
    return r;
}

}  // namespace bitbucket
