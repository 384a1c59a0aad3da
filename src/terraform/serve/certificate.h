// The plugin's own TLS identity for mutual TLS with Terraform: a fresh
// self-signed certificate per start.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace terraform::serve {

struct Certificate {
    std::string certPem;
    std::string keyPem;  // never logged
    std::string certDer;
};

// EC P-256 key; subject = issuer "O=HashiCorp, CN=localhost"; SAN DNS:localhost;
// key usage digitalSignature, keyEncipherment, keyAgreement, keyCertSign
// (critical); EKU clientAuth + serverAuth; CA:TRUE (critical); valid from 30 s
// ago for 262980 hours; random positive 128-bit serial; signed with SHA-256.
std::expected<Certificate, std::string> generateCertificate();

// Checks that `pem` holds PEM certificates only, at least one (the certificate
// Terraform sends for mutual TLS); the error says what is wrong.
std::expected<void, std::string> checkClientCertificate(std::string_view pem);

}  // namespace terraform::serve
