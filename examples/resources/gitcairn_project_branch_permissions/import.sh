# project|repository|ref_pattern|type
terraform import gitcairn_project_branch_permissions.main 'PLAT|app|refs/heads/main|fast-forward-only'
