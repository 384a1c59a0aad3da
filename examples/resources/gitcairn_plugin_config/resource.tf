resource "gitcairn_plugin_config" "hello" {
  config_endpoint = "/rest/hello/1.0/config"
  values          = jsonencode({ greeting = "Hello", limits = { max = 3 } })
}
