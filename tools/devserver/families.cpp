/*
 * Calls the endpoint families' registrars one after another on the same core, in the order listed,
 * so one call sets up every family declared in the header.
 */
#include "families.h"

#include <initializer_list>

namespace devserver {

void registerFamilies(Core& core) {
    // The registrars share one signature, so the braces deduce to a list of function pointers.
    for (auto registrar : {registerProjects, registerRepositories, registerWebhooks, registerHooks,
                           registerBranchRestrictions, registerDefaultReviewerConditions, registerAccessKeys,
                           registerPermissions, registerUsers, registerGroups, registerMemberships,
                           registerAccessTokens, registerPlugins, registerPluginConfigs, registerMarketplace,
                           registerBanner, registerMailServer, registerLicense, registerApplicationProperties,
                           registerCluster}) {
        registrar(core);
    }
}

}  // namespace devserver
