terraform import gitcairn_repository.app PLAT/app
