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

# Exempted users and groups must exist on the server.
resource "gitcairn_user" "release_bot" {
  name          = "release-bot"
  email_address = "release-bot@example.com"
  display_name  = "Release bot"
}

resource "gitcairn_group" "release_managers" {
  name = "release-managers"
}

resource "gitcairn_project_branch_permissions" "main" {
  project     = gitcairn_project.platform.key
  repository  = gitcairn_repository.app.slug
  ref_pattern = "refs/heads/main"
  type        = "fast-forward-only"

  exception_users       = [gitcairn_user.release_bot.name]
  exception_groups      = [gitcairn_group.release_managers.name]
  exception_access_keys = [gitcairn_repository_deploy_key.ci.id]
}
