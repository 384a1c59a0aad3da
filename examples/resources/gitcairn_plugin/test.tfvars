plugin_license = "AAABExampleLicence-0123456789-hello"
