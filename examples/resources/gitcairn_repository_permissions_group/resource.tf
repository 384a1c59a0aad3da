resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_repository" "app" {
  project = gitcairn_project.platform.key
  name    = "app"
}

resource "gitcairn_repository_permissions_group" "developers" {
  project    = gitcairn_project.platform.key
  repository = gitcairn_repository.app.slug
  group      = "developers"
  permission = "REPO_READ"
}
