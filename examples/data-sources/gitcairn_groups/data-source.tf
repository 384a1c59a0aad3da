data "gitcairn_groups" "all" {}

data "gitcairn_groups" "developers" {
  filter = "dev"
}

output "developer_groups" {
  value = data.gitcairn_groups.developers.groups[*].name
}
