variable "plugin_license" {
  type      = string
  sensitive = true
}

resource "gitcairn_plugin" "hello" {
  key     = "com.example.hello"
  version = "1.1.0"
  enabled = true
  license = var.plugin_license
}
