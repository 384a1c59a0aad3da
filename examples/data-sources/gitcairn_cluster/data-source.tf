data "gitcairn_cluster" "this" {}

output "node_count" {
  value = length(data.gitcairn_cluster.this.nodes)
}
