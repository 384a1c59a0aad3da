resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_project_hook" "pre_check" {
  project = gitcairn_project.platform.key
  hook    = "com.example.hooks:pre-check"

  settings = {
    mode  = "strict"
    limit = "5"
  }
}