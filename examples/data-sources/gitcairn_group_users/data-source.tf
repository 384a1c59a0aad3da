resource "gitcairn_group" "developers" {
  name = "developers"
}

data "gitcairn_group_users" "developers" {
  group = gitcairn_group.developers.name
}

output "active_developers" {
  value = [for u in data.gitcairn_group_users.developers.users : u.name if u.active]
}
