# The mail server settings are one per server; import them by their host name.
terraform import gitcairn_mail_server.relay smtp.example.com
