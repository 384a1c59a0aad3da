# condition_id:project_key:repository_slug, or condition_id:project_key for a project condition
terraform import gitcairn_default_reviewers_condition.main 7:PLAT:app
