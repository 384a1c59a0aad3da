// gitcairn_project_hooks: the hooks of a project, optionally of one type.
// The hooks family (hooks.cpp) implements it for both scopes.
#include "bitbucket/catalogue.h"
#include "bitbucket/hooks.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource dataSourceProjectHooks() { return hooks::hookListing(hooks::HookScope::Project); }

const catalogue::Registration projectHooksDataSource = catalogue::dataSource("gitcairn_project_hooks", dataSourceProjectHooks);

}  // namespace bitbucket
