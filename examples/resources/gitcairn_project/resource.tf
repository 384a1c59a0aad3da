resource "gitcairn_project" "platform" {
  key         = "PLAT"
  name        = "Platform"
  description = "Shared platform repositories"
  public      = false
}
