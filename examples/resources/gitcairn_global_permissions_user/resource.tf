resource "gitcairn_global_permissions_user" "ci" {
  user       = "ci-bot"
  permission = "PROJECT_CREATE"
}
