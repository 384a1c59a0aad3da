resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_repository" "app" {
  project = gitcairn_project.platform.key
  name    = "app"
}

resource "gitcairn_repository_deploy_key" "ci" {
  project     = gitcairn_project.platform.key
  repository  = gitcairn_repository.app.slug
  label       = "ci"
  key         = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHXxQf0xcbl4Z8mpB5nHmEVm2PQbLBuUOFUgrGqc9NpI ci@build"
  permission  = "REPO_READ"
  expiry_days = 90
}
