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

resource "gitcairn_project_branch_permissions" "main" {
  project     = gitcairn_project.platform.key
  repository  = gitcairn_repository.app.slug
  ref_pattern = "refs/heads/main"
  type        = "fast-forward-only"

  exception_users       = ["release-bot"]
  exception_groups      = ["release-managers"]
  exception_access_keys = [gitcairn_repository_deploy_key.ci.id]
}
