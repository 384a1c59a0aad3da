resource "gitcairn_group" "developers" {
  name             = "developers"
  import_if_exists = true
}
