terraform {
  required_providers {
    gitcairn = {
      source = "gitcairn/gitcairn"
    }
  }
}

# Server and credentials come from BITBUCKET_SERVER, BITBUCKET_USERNAME and
# BITBUCKET_PASSWORD (or BITBUCKET_TOKEN).
provider "gitcairn" {}

resource "gitcairn_project" "demo" {
  key         = "DEMO"
  name        = "Demo project"
  description = "Created by the gitcairn quickstart"
}

resource "gitcairn_repository" "app" {
  project        = gitcairn_project.demo.key
  name           = "app"
  description    = "An empty repository with Git LFS switched on"
  enable_git_lfs = true
}

data "gitcairn_application_properties" "server" {}

output "server_version" {
  value = data.gitcairn_application_properties.server.version
}

output "clone_https" {
  value = gitcairn_repository.app.clone_https
}
