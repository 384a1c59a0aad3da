resource "gitcairn_project" "platform" {
  key  = "PLAT"
  name = "Platform"
}

resource "gitcairn_repository" "app" {
  project = gitcairn_project.platform.key
  name    = "app"
}

# Reviewers are users of the server, by id.
resource "gitcairn_user" "reviewer" {
  for_each      = toset(["alice", "bob", "carol"])
  name          = each.key
  email_address = "${each.key}@example.com"
  display_name  = title(each.key)
}

# Every pull request into main needs two of the three reviewers.
resource "gitcairn_default_reviewers_condition" "main" {
  project_key     = gitcairn_project.platform.key
  repository_slug = gitcairn_repository.app.slug
  source_matcher = {
    id      = "any"
    type_id = "ANY_REF"
  }
  target_matcher = {
    id      = "refs/heads/main"
    type_id = "BRANCH"
  }
  reviewers          = [for user in gitcairn_user.reviewer : user.user_id]
  required_approvals = 2
}
