data "gitcairn_repository_hooks" "app" {
  project    = "PLAT"
  repository = "app"
}

output "hooks_set_on_the_repository" {
  value = [for h in data.gitcairn_repository_hooks.app.hooks : h.key if h.scope_type == "REPOSITORY"]
}
