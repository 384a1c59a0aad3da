resource "gitcairn_user_access_token" "ci" {
  user        = "ci-bot"
  name        = "ci pipeline"
  permissions = ["REPO_READ", "PROJECT_READ"]
}

output "ci_token" {
  value     = gitcairn_user_access_token.ci.access_token
  sensitive = true
}
