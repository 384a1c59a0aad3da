smtp_password = "smtp-secret-for-the-example"
