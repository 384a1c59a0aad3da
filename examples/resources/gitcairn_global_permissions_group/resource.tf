resource "gitcairn_global_permissions_group" "admins" {
  group      = "bitbucket-admins"
  permission = "ADMIN"
}
