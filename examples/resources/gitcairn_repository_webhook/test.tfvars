ci_webhook_secret = "webhook-secret-of-the-example"
