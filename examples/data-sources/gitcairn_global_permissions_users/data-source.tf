data "gitcairn_global_permissions_users" "matching" {
  filter = "ann"
}

output "global_users" {
  value = [for u in data.gitcairn_global_permissions_users.matching.users : "${u.name}: ${u.permission}"]
}
