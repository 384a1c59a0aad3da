// gitcairn_user (data source): one existing user looked up by name.
#include "bitbucket/catalogue.h"
#include "bitbucket/resource_user.h"
#include "bitbucket/resources.h"

namespace bitbucket {

using namespace terraform::sdk;

namespace {

Status dataSourceUserRead(ResourceData& d, const Meta& meta) {
    d.setId(d.getString("name"));
    return resourceUserRead(d, meta);
}

}  // namespace

Resource dataSourceUser() {
    Resource r;
    r.schema = {
        {"name", string().required()},
        {"email_address", string().computed()},
        {"display_name", string().computed()},
        {"user_id", integer().computed()},
    };
    r.read = dataSourceUserRead;
    return r;
}

const catalogue::Registration userDataSource = catalogue::dataSource("gitcairn_user", dataSourceUser);

}  // namespace bitbucket
