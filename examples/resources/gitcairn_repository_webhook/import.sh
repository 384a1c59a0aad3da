terraform import gitcairn_repository_webhook.ci PLAT/app/ci
