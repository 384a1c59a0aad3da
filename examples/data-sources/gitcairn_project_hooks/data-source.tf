resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

data "gitcairn_project_hooks" "pre_receive" {
  project = gitcairn_project.platform.key
  type    = "PRE_RECEIVE"
}

output "enabled_pre_receive_hooks" {
  value = [for h in data.gitcairn_project_hooks.pre_receive.hooks : h.key if h.enabled]
}
