// The stand-in's endpoint families, one folder each, named as the provider's
// families are. Each registrar adds its endpoints' routes (and any fallbacks
// and first objects) to the core; `registerFamilies` runs them all once, while
// the server starts and before it serves.
#pragma once

namespace devserver {

class Core;

// projects/
void registerProjects(Core& core);
void registerRepositories(Core& core);

// webhooks/
void registerWebhooks(Core& core);
void registerHooks(Core& core);  // of projects and repositories

// branch_rules/
void registerBranchRestrictions(Core& core);
void registerDefaultReviewerConditions(Core& core);
void registerAccessKeys(Core& core);  // SSH access keys of repositories

// permissions/
void registerPermissions(Core& core);

// users/
void registerUsers(Core& core);
void registerGroups(Core& core);
void registerMemberships(Core& core);

// access_tokens/
void registerAccessTokens(Core& core);  // personal and repository tokens

// plugins/
void registerPlugins(Core& core);
void registerPluginConfigs(Core& core);
void registerMarketplace(Core& core);

// server_settings/
void registerBanner(Core& core);
void registerMailServer(Core& core);
void registerLicense(Core& core);

// server_info/
void registerApplicationProperties(Core& core);
void registerCluster(Core& core);

void registerFamilies(Core& core);

}  // namespace devserver
