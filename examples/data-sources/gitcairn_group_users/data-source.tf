data "gitcairn_group_users" "developers" {
  group = "developers"
}

output "active_developers" {
  value = [for u in data.gitcairn_group_users.developers.users : u.name if u.active]
}
