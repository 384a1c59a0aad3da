resource "gitcairn_project" "apps" {
  key  = "APPS"
  name = "Applications"
}

resource "gitcairn_repository" "api" {
  project = gitcairn_project.apps.key
  name    = "api"
}

# A token limited to the repository, for this run only.
ephemeral "gitcairn_repository_access_token" "hooks" {
  project     = gitcairn_project.apps.key
  repository  = gitcairn_repository.api.slug
  name        = "terraform-hooks"
  permissions = ["REPO_ADMIN"]
}

# The provider configuration that acts with that token.
provider "gitcairn" {
  alias = "api"
  token = ephemeral.gitcairn_repository_access_token.hooks.token
}

resource "gitcairn_repository_webhook" "deploy" {
  provider    = gitcairn.api
  project     = gitcairn_project.apps.key
  repository  = gitcairn_repository.api.slug
  name        = "deploy"
  webhook_url = "https://deploy.example.com/hook"
  events      = ["repo:refs_changed"]
}
