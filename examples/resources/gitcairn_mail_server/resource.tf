variable "smtp_password" {
  type      = string
  sensitive = true
}

resource "gitcairn_mail_server" "relay" {
  hostname       = "smtp.example.com"
  port           = 587
  username       = "bitbucket"
  password       = var.smtp_password
  sender_address = "bitbucket@example.com"
}
