// A throw-away certificate authority for tests that serve HTTPS: a new
// authority (EC P-256) per object, server certificates it signs for given
// subject alternative names, and self-signed certificates that no authority
// vouches for. Everything is written as PEM files.
//
//   TestPki pki;                                               // a temporary directory
//   TlsFiles good = pki.issue("server", {"DNS:localhost", "IP:127.0.0.1"});
//   TlsFiles wrongName = pki.issue("other", {"DNS:wrong.example"});
//   TlsFiles untrusted = pki.selfSigned("rogue", {"IP:127.0.0.1"});
//   DevServerOptions options;
//   options.tls = good;                                        // serve HTTPS with it
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The PEM files of a server certificate.
struct TlsFiles {
    std::string caCert;  // the authority a client trusts for `cert` (a self-signed certificate: itself)
    std::string cert;    // the server's certificate
    std::string key;     // its private key, unencrypted, readable by the owner only
};

class TestPki {
public:
    // Creates the authority ("gitcairn test authority <random>", valid from an
    // hour ago for two days) and writes its certificate to <dir>/ca.pem; its
    // key stays in memory. `dir` is created when missing and kept; an empty
    // `dir` means a fresh temporary directory that the destructor removes.
    // Throws std::runtime_error when OpenSSL or the file system fails.
    explicit TestPki(std::string dir = "");
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& dir() const { return dir_; }
    // <dir>/ca.pem
    const std::string& caCert() const { return caCert_; }

    // A server certificate (common name `name`, extended key usage serverAuth,
    // valid from an hour ago for two days) signed by the authority, for the
    // subject alternative names `altNames`: each "DNS:<name>" or "IP:<IPv4 or
    // IPv6 address>". Writes <dir>/<name>.pem and <dir>/<name>-key.pem;
    // `caCert` of the result is caCert(). Throws std::runtime_error on a bad
    // name or a failure.
    TlsFiles issue(const std::string& name, const std::vector<std::string>& altNames) const;
    // The same, but signed with its own key: no authority vouches for it and
    // `caCert` of the result is the certificate itself.
    TlsFiles selfSigned(const std::string& name, const std::vector<std::string>& altNames) const;

private:
    struct Authority;
    TlsFiles serverCertificate(const std::string& name, const std::vector<std::string>& altNames,
                               bool byAuthority) const;
    std::string dir_;
    bool removeDir_ = false;
    std::string caCert_;
    std::unique_ptr<Authority> authority_;
};

}  // namespace testsupport
