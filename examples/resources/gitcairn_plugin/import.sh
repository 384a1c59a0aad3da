terraform import gitcairn_plugin.hello com.example.hello
