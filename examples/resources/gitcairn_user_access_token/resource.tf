# The server issues tokens only to users it knows.
resource "gitcairn_user" "ci_bot" {
  name          = "ci-bot"
  email_address = "ci-bot@example.com"
  display_name  = "CI bot"
}

resource "gitcairn_user_access_token" "ci" {
  user        = gitcairn_user.ci_bot.name
  name        = "ci pipeline"
  permissions = ["REPO_READ", "PROJECT_READ"]
}

output "ci_token" {
  value     = gitcairn_user_access_token.ci.access_token
  sensitive = true
}
