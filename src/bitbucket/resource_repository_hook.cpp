// gitcairn_repository_hook: one hook enabled on a repository, with its settings.
// The hooks family (hooks.cpp) implements it for both scopes.
#include "bitbucket/catalogue.h"
#include "bitbucket/hooks.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource resourceRepositoryHook() { return hooks::hookResource(hooks::HookScope::Repository); }

const catalogue::Registration repositoryHookType = catalogue::resource("gitcairn_repository_hook", resourceRepositoryHook);

}  // namespace bitbucket
