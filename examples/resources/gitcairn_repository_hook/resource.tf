resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_repository" "app" {
  project = gitcairn_project.platform.key
  name    = "app"
}

resource "gitcairn_repository_hook" "notify" {
  project    = gitcairn_project.platform.key
  repository = gitcairn_repository.app.slug
  hook       = "com.example.hooks:post-notify"

  settings = {
    channel = "#builds"
  }
}
