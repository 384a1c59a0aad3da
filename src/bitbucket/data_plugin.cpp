// The gitcairn_plugin data source: one installed plugin by its key, with the
// licence details the server reports.
#include "bitbucket/catalogue.h"
#include "bitbucket/resource_plugin.h"
#include "bitbucket/resources.h"

namespace bitbucket {

using namespace terraform::sdk;

namespace {

// The configured key becomes the ID first; the rest is left to the read of the plugin resource,
// whose status is passed on unchanged. A change to that read therefore affects this data source as
// well.
Status dataSourcePluginRead(ResourceData& d, const Meta& meta) {
    d.setId(d.getString("key"));
    return resourcePluginRead(d, meta);
}

}  // namespace

// The key is the only input; the other attributes are computed.
Resource dataSourcePlugin() {
    Resource r;
    r.schema = {
        {"key", string().required()},
        {"enabled", boolean().computed()},
        {"enabled_by_default", boolean().computed()},
        {"version", string().computed()},
        {"description", string().computed()},
        {"name", string().computed()},
        {"user_installed", boolean().computed()},
        {"optional", boolean().computed()},
        {"vendor", mapOf(string()).computed()},
        {"applied_license", listOfObjects(pluginAppliedLicenseSchema()).computed()},
    };
    r.read = dataSourcePluginRead;
    return r;
}

// Initialising this constant makes the registration call, which receives the builder function
// itself and not a finished Resource.
const catalogue::Registration pluginDataSource = catalogue::dataSource("gitcairn_plugin", dataSourcePlugin);

}  // namespace bitbucket
