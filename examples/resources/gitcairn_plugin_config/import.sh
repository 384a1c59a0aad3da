terraform import gitcairn_plugin_config.hello /rest/hello/1.0/config
