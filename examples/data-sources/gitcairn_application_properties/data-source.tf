data "gitcairn_application_properties" "server" {}

output "server_version" {
  value = data.gitcairn_application_properties.server.version
}
