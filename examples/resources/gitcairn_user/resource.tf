resource "gitcairn_user" "alice" {
  name            = "alice"
  email_address   = "alice@example.com"
  display_name    = "Alice Liddell"
  password_length = 24
}

# Hand the initial password to the user through a secure channel, then have
# them change it; Terraform keeps it in the state, so protect the state.
output "alice_initial_password" {
  value     = gitcairn_user.alice.initial_password
  sensitive = true
}
