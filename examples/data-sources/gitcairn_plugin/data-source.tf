data "gitcairn_plugin" "hello" {
  key = "com.example.hello"
}

output "hello_version" {
  value = data.gitcairn_plugin.hello.version
}
