terraform {
  required_providers {
    gitcairn = {
      source = "gitcairn/gitcairn"
    }
  }
}

# With a user name and a password (or a personal access token):
provider "gitcairn" {
  server   = "https://bitbucket.example.com"
  username = "admin"
  password = var.bitbucket_password
}

variable "bitbucket_password" {
  type      = string
  sensitive = true
}
