resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_repository" "app" {
  project = gitcairn_project.platform.key
  name    = "app"
}

data "gitcairn_repository_permissions_users" "matching" {
  project    = gitcairn_project.platform.key
  repository = gitcairn_repository.app.slug
  filter     = "ann"
}

output "repository_users" {
  value = [for u in data.gitcairn_repository_permissions_users.matching.users : "${u.name}: ${u.permission}"]
}
