resource "gitcairn_user_group" "alice_developers" {
  user  = gitcairn_user.alice.name
  group = gitcairn_group.developers.name
}
