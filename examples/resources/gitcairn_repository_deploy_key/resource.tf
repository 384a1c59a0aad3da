resource "gitcairn_repository_deploy_key" "ci" {
  project     = "PLAT"
  repository  = "app"
  label       = "ci"
  key         = trimspace(file("${path.module}/ci_ed25519.pub"))
  permission  = "REPO_READ"
  expiry_days = 90
}
