data "gitcairn_project_hooks" "pre_receive" {
  project = "PLAT"
  type    = "PRE_RECEIVE"
}

output "enabled_pre_receive_hooks" {
  value = [for h in data.gitcairn_project_hooks.pre_receive.hooks : h.key if h.enabled]
}
