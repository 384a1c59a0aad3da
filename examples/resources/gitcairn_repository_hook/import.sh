terraform import gitcairn_repository_hook.notify PLAT/app/com.example.hooks:post-notify
