resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_repository" "app" {
  project = gitcairn_project.platform.key
  name    = "app"
}

data "gitcairn_repository_permissions_groups" "matching" {
  project    = gitcairn_project.platform.key
  repository = gitcairn_repository.app.slug
  filter     = "dev"
}

output "repository_groups" {
  value = { for g in data.gitcairn_repository_permissions_groups.matching.groups : g.name => g.permission }
}
