// gitcairn_application_properties: product version, build number, build date
// and display name of the configured server.
#include "bitbucket/catalogue.h"
#include "bitbucket/provider.h"
#include "bitbucket/resources.h"
#include "bitbucket/client/client.h"
#include "bitbucket/api/json_record.h"
#include "terraform/sdk/resource_data.h"

namespace bitbucket {

using namespace terraform::sdk;
using api::field;

namespace {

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

Status dataSourceApplicationPropertiesRead(ResourceData& d, const Meta& meta) {
    const auto* provider = providerData(meta);
    if (!provider) return fail(kNotConfigured);
    auto r = provider->bitbucketClient->get("/rest/api/1.0/application-properties");
    if (!r.ok()) return fail(r.errorText());
    if (r.response->statusCode != 200) return ok();
    auto props = api::decode<ApplicationProperties>(*r.response);
    if (!props) return fail(props.error());
    d.setId(props->version);
    for (auto s : {d.set("version", props->version), d.set("build_number", props->buildNumber),
                   d.set("build_date", props->buildDate), d.set("display_name", props->displayName)})
        if (!s) return s;
    return ok();
}

}  // namespace

Resource dataSourceApplicationProperties() {
    Resource r;
    r.schema = {
        {"version", string().computed()},
        {"build_number", string().computed()},
        {"build_date", string().computed()},
        {"display_name", string().computed()},
    };
    r.read = dataSourceApplicationPropertiesRead;
    return r;
}

const catalogue::Registration applicationPropertiesDataSource = catalogue::dataSource("gitcairn_application_properties", dataSourceApplicationProperties);

}  // namespace bitbucket
