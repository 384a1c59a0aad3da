# A personal token of the account Terraform runs as, valid for this run only:
# the provider configuration below acts with it, so that the long-lived
# password is needed for issuing the token alone.
ephemeral "gitcairn_user_access_token" "run" {
  user        = "admin"
  name        = "terraform-run"
  permissions = ["PROJECT_ADMIN"]
}

provider "gitcairn" {
  alias = "run"
  token = ephemeral.gitcairn_user_access_token.run.token
}

resource "gitcairn_project" "docs" {
  provider = gitcairn.run
  key      = "DOCS"
  name     = "Documentation"
}
