terraform import gitcairn_user.alice alice
