resource "gitcairn_user" "alice" {
  name          = "alice"
  email_address = "alice@example.com"
  display_name  = "Alice Liddell"
}

resource "gitcairn_group" "developers" {
  name = "developers"
}

resource "gitcairn_user_group" "alice_developers" {
  user  = gitcairn_user.alice.name
  group = gitcairn_group.developers.name
}
