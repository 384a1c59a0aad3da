terraform import gitcairn_project.platform PLAT
