resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_project_permissions_group" "developers" {
  project    = gitcairn_project.platform.key
  group      = "developers"
  permission = "PROJECT_READ"
}
