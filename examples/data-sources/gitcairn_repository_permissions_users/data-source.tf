data "gitcairn_repository_permissions_users" "matching" {
  project    = "PLAT"
  repository = "app"
  filter     = "ann"
}

output "repository_users" {
  value = [for u in data.gitcairn_repository_permissions_users.matching.users : "${u.name}: ${u.permission}"]
}
