# The import ID is the user name and the token ID joined by "/".
terraform import gitcairn_user_access_token.ci ci-bot/123456789012
