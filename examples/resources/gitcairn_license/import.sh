# The ID is the SHA-256 digest of the installed licence text, as 64 lower-case hexadecimal digits:
#   printf %s "$BITBUCKET_LICENSE" | sha256sum | cut -d' ' -f1
terraform import gitcairn_license.server ac5fb917560d52b912acc3c370e7a24de7556cb1d6cf71f09762b80e45e1c367
