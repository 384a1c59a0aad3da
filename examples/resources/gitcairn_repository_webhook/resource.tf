resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_repository" "app" {
  project = gitcairn_project.platform.key
  name    = "app"
}

variable "ci_webhook_secret" {
  type      = string
  sensitive = true
}

resource "gitcairn_repository_webhook" "ci" {
  project     = gitcairn_project.platform.key
  repository  = gitcairn_repository.app.slug
  name        = "ci"
  webhook_url = "https://ci.example.com/bitbucket/hook"
  events      = ["repo:refs_changed", "pr:opened", "pr:merged"]
  secret      = var.ci_webhook_secret
  active      = true
}
