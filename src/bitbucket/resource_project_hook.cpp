// gitcairn_project_hook: one hook enabled on a project, with its settings.
// The hooks family (hooks.cpp) implements it for both scopes.
#include "bitbucket/catalogue.h"
#include "bitbucket/hooks.h"
#include "bitbucket/resources.h"

namespace bitbucket {

terraform::sdk::Resource resourceProjectHook() { return hooks::hookResource(hooks::HookScope::Project); }

const catalogue::Registration projectHookType = catalogue::resource("gitcairn_project_hook", resourceProjectHook);

}  // namespace bitbucket
