// gitcairn_application_properties: product version, build number, build date
// and display name of the configured server.
#include "bitbucket/api/server_info.h"
#include "bitbucket/resources/common.h"

namespace bitbucket::resources::server_info {

using namespace terraform::sdk;

namespace {

// One table, built on first use, gives both the schema and the mapping from the server's answer.
// `id` has no member behind it, so the read must set it.
const Attributes<api::ApplicationProperties>& applicationPropertiesAttributes() {
    static const auto attributes =
        Attributes<api::ApplicationProperties>()
            .add("id", idAttribute("The ID: the server's version."))
            .add("version", string().computed().description("The server's version, for example `8.9.1`."),
                 &api::ApplicationProperties::version)
            .add("build_number", string().computed().description("The build number."),
                 &api::ApplicationProperties::buildNumber)
            .add("build_date", string().computed().description("The build date as the server reports it."),
                 &api::ApplicationProperties::buildDate)
            .add("display_name", string().computed().description("The product's display name."),
                 &api::ApplicationProperties::displayName);
    return attributes;
}

// Any success status other than 200 writes nothing.
Status dataSourceApplicationPropertiesRead(ResourceData& d, const GitcairnProvider& provider) {
    auto properties =
        getRecord<api::ApplicationProperties>(*provider.bitbucketClient, "/rest/api/1.0/application-properties");
    // A failed call ends here, before the ID or any attribute is written.
    if (!properties) return fail(properties.error());
    // Without a record the read succeeds but sets no ID, so the version below is dereferenced only
    // when there is one.
    if (!*properties) return ok();
    // The version doubles as the ID: a server reporting `8.9.1` gives the ID `8.9.1`, and an
    // upgrade changes it.
    d.setId((*properties)->version);
    applicationPropertiesAttributes().store(**properties, d);
    return ok();
}

Resource dataSourceApplicationProperties() {
    Definition r;
    r.description =
        "Reads the server's version, build number, build date and display name. It takes no arguments.";
    r.schema = applicationPropertiesAttributes().schema();
    // The read is the only operation a data source needs here; nothing is written to the server.
    r.read = dataSourceApplicationPropertiesRead;
    return r;
}

}  // namespace

const catalogue::Registration applicationPropertiesDataSource =
    catalogue::dataSource("gitcairn_application_properties", dataSourceApplicationProperties);

}  // namespace bitbucket::resources::server_info
