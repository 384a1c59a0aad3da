# condition_id:project_key for a project condition,
# condition_id:project_key:repository_slug for a repository condition.
terraform import gitcairn_default_reviewers_condition.main 1:PLAT:app
