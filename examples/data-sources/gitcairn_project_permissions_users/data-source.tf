data "gitcairn_project_permissions_users" "matching" {
  project = "PLAT"
  filter  = "ann"
}

output "project_users" {
  value = [for u in data.gitcairn_project_permissions_users.matching.users : "${u.name}: ${u.permission}"]
}
