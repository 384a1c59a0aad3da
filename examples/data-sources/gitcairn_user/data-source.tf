data "gitcairn_user" "admin" {
  name = "admin"
}

output "admin_email" {
  value = data.gitcairn_user.admin.email_address
}
