resource "gitcairn_repository_hook" "notify" {
  project    = gitcairn_project.platform.key
  repository = gitcairn_repository.app.slug
  hook       = "com.example.hooks:post-notify"

  settings = {
    channel = "#builds"
  }
}
