variable "bitbucket_license" {
  type      = string
  sensitive = true
}

resource "gitcairn_license" "server" {
  license = var.bitbucket_license
}
