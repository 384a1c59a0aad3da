resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_repository" "app" {
  project = gitcairn_project.platform.key
  name    = "app"
}

data "gitcairn_repository_hooks" "app" {
  project    = gitcairn_project.platform.key
  repository = gitcairn_repository.app.slug
}

output "hooks_set_on_the_repository" {
  value = [for h in data.gitcairn_repository_hooks.app.hooks : h.key if h.scope_type == "REPOSITORY"]
}
