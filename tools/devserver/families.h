// The stand-in's endpoint families. Each registrar adds its endpoints' routes
// (and any fallbacks and first objects) to the core; `registerFamilies` runs
// them all once, while the server starts and before it serves.
#pragma once

namespace devserver {

class Core;

void registerProjects(Core& core);
void registerRepositories(Core& core);

void registerWebhooks(Core& core);
void registerHooks(Core& core);

void registerBranchPermissions(Core& core);
void registerDefaultReviewers(Core& core);
void registerSshKeys(Core& core);

void registerPermissions(Core& core);

void registerUsers(Core& core);
void registerGroups(Core& core);

void registerAccessTokens(Core& core);

void registerPlugins(Core& core);
void registerPluginConfigs(Core& core);
void registerMarketplace(Core& core);

void registerServerSettings(Core& core);

void registerServerInfo(Core& core);

void registerFamilies(Core& core);

}  // namespace devserver
