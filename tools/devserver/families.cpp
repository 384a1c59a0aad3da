#include "families.h"

namespace devserver {

void registerFamilies(Core& core) {
    registerProjects(core);
    registerRepositories(core);
    registerWebhooks(core);
    registerHooks(core);
    registerBranchPermissions(core);
    registerDefaultReviewers(core);
    registerSshKeys(core);
    registerPermissions(core);
    registerUsers(core);
    registerGroups(core);
    registerAccessTokens(core);
    registerPlugins(core);
    registerPluginConfigs(core);
    registerMarketplace(core);
    registerServerSettings(core);
    registerServerInfo(core);
}

}  // namespace devserver
