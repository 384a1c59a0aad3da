resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_repository" "app" {
  project = gitcairn_project.platform.key
  name    = "app"
}


resource "gitcairn_repository_access_token" "deploy" {
  project     = gitcairn_project.platform.key
  repository  = gitcairn_repository.app.slug
  name        = "deploy"
  permissions = ["REPO_READ"]
}

output "deploy_token" {
  value     = gitcairn_repository_access_token.deploy.token
  sensitive = true
}
