data "gitcairn_global_permissions_groups" "matching" {
  filter = "dev"
}

output "global_groups" {
  value = { for g in data.gitcairn_global_permissions_groups.matching.groups : g.name => g.permission }
}
