resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

data "gitcairn_project_permissions_groups" "matching" {
  project = gitcairn_project.platform.key
  filter  = "dev"
}

output "project_groups" {
  value = { for g in data.gitcairn_project_permissions_groups.matching.groups : g.name => g.permission }
}
