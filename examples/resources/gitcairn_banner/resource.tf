resource "gitcairn_banner" "maintenance" {
  message  = "Maintenance on Friday from 18:00 UTC: pushes may fail for up to an hour."
  audience = "AUTHENTICATED"
  enabled  = true
}
