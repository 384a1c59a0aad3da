resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_project_permissions_user" "alice" {
  project    = gitcairn_project.platform.key
  user       = "alice"
  permission = "PROJECT_WRITE"
}
