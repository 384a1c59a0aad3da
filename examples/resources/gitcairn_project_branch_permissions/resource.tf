resource "gitcairn_project_branch_permissions" "main" {
  project     = "PLAT"
  repository  = "app"
  ref_pattern = "refs/heads/main"
  type        = "fast-forward-only"

  exception_users       = ["release-bot"]
  exception_groups      = ["release-managers"]
  exception_access_keys = [gitcairn_repository_deploy_key.ci.id]
}
