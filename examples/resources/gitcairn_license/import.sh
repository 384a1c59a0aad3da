# The ID is the SHA-256 digest of the licence text, as 64 lower-case hexadecimal digits.
terraform import gitcairn_license.server "$(printf %s "$BITBUCKET_LICENSE" | sha256sum | cut -d' ' -f1)"
