resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

data "gitcairn_project_permissions_users" "matching" {
  project = gitcairn_project.platform.key
  filter  = "ann"
}

output "project_users" {
  value = [for u in data.gitcairn_project_permissions_users.matching.users : "${u.name}: ${u.permission}"]
}
