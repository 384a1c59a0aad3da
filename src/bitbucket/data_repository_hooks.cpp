// gitcairn_repository_hooks: the hooks of a repository, optionally of one type.
// The hooks family (hooks.cpp) implements it for both scopes.
#include "bitbucket/catalogue.h"
#include "bitbucket/hooks.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource dataSourceRepositoryHooks() { return hooks::hookListing(hooks::HookScope::Repository); }

const catalogue::Registration repositoryHooksDataSource = catalogue::dataSource("gitcairn_repository_hooks", dataSourceRepositoryHooks);

}  // namespace bitbucket
