data "gitcairn_repository_permissions_groups" "matching" {
  project    = "PLAT"
  repository = "app"
  filter     = "dev"
}

output "repository_groups" {
  value = { for g in data.gitcairn_repository_permissions_groups.matching.groups : g.name => g.permission }
}
