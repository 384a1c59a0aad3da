resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_repository" "app" {
  project = gitcairn_project.platform.key
  name    = "app"
}

resource "gitcairn_repository_permissions_user" "alice" {
  project    = gitcairn_project.platform.key
  repository = gitcairn_repository.app.slug
  user       = "alice"
  permission = "REPO_WRITE"
}
