resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_repository" "app" {
  project        = gitcairn_project.platform.key
  name           = "app"
  description    = "The application"
  forkable       = true
  enable_git_lfs = true
}

# A fork of app, in the same project under another name.
resource "gitcairn_repository" "app_fork" {
  project                 = gitcairn_project.platform.key
  name                    = "app-experiments"
  description             = "Experiments on the application"
  fork_repository_project = gitcairn_project.platform.key
  fork_repository_slug    = gitcairn_repository.app.slug
}
