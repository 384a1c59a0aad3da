data "gitcairn_project_permissions_groups" "matching" {
  project = "PLAT"
  filter  = "dev"
}

output "project_groups" {
  value = { for g in data.gitcairn_project_permissions_groups.matching.groups : g.name => g.permission }
}
