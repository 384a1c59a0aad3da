terraform import gitcairn_project_hook.pre_check PLAT/com.example.hooks:pre-check
