# The banner is one per server; its ID is always "banner".
terraform import gitcairn_banner.maintenance banner
