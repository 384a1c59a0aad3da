/*
 * Makes a throwaway certificate authority and server certificates with OpenSSL and writes them as
 * PEM files for tests that need TLS. The constructor creates the authority's key and self-signed
 * certificate and writes the certificate to ca.pem; the authority's key stays in memory. `issue`
 * and `selfSigned` both go through `serverCertificate`, which makes a fresh key, has
 * `makeCertificate` build and sign the certificate, and writes the two files. Errors surface as
 * `std::runtime_error`, and those that pass through `check` also carry OpenSSL's queued messages.
 */
#include "support/tls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testsupport {

// Owners of OpenSSL objects (outside the anonymous namespace: the
// authority's members have these types).
namespace tls_owners {
// A deleter type, unlike a function pointer, lets a `unique_ptr` be default-constructed, as the
// members of the authority are.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
}  // namespace tls_owners
using Key = std::unique_ptr<EVP_PKEY, tls_owners::KeyFree>;
using Cert = std::unique_ptr<X509, tls_owners::CertFree>;

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::string detail;
    // `ERR_get_error` removes what it returns, so the loop also empties the queue and a later
    // failure does not repeat these messages. Two entries read "what: first; second".
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        detail += std::string(detail.empty() ? ": " : "; ") + buffer;
    }
    throw std::runtime_error("test PKI: " + what + detail);
}

void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "cannot generate an EC P-256 key");
    return key;
}

void addExtension(X509* cert, X509V3_CTX& context, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "bad certificate extension " + value);
    bool added = X509_add_ext(cert, extension, -1) == 1;
    // `X509_add_ext` stores a copy, so this one is freed whether or not it was added, and before
    // `check` can throw.
    X509_EXTENSION_free(extension);
    check(added, "cannot add the certificate extension " + value);
}

// The strings are in OpenSSL's configuration syntax, where a leading "critical," marks the
// extension as critical.
struct Profile {
    std::string basicConstraints;
    std::string keyUsage;
    std::string extendedKeyUsage;  // empty: none
    std::string altNames;          // empty: none
};

// A version 3 certificate for `subjectKey`, valid from an hour ago for two
// days with a random serial, signed by `issuerKey` as `issuer` (nullptr: by
// itself).
Cert makeCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey,
                     const Profile& profile) {
    Cert cert(X509_new());
    check(cert != nullptr, "out of memory");
    // The field counts from zero: 2 stands for version 3, which extensions require.
    X509_set_version(cert.get(), 2);

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "no random serial number");
    // A first byte of 0xF3 becomes 0x73. With the top bit set, the DER encoding would need an
    // extra zero byte in front.
    serial[0] &= 0x7F;  // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())), "cannot set the serial number");
    BN_free(number);

    // The hour in the past lets a verifier whose clock runs a little behind accept the new
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
    // Points into the certificate, which keeps ownership: entries added to it change the subject
    // directly, and it must not be freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("gitcairn tests"), -1,
                               -1, 0);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          "bad common name " + commonName);
    // The name is copied, so for a self-signed certificate the subject has to be complete by now.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    check(X509_set_pubkey(cert.get(), subjectKey) == 1, "cannot set the public key");

    X509V3_CTX context;
    // The context tells the extension code which certificates to take the key identifiers from; a
    // self-signed one stands in for its issuer.
    X509V3_set_ctx(&context, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), context, NID_basic_constraints, profile.basicConstraints);
    addExtension(cert.get(), context, NID_key_usage, profile.keyUsage);
    if (!profile.extendedKeyUsage.empty()) addExtension(cert.get(), context, NID_ext_key_usage, profile.extendedKeyUsage);
    if (!profile.altNames.empty()) addExtension(cert.get(), context, NID_subject_alt_name, profile.altNames);
    // "hash" is computed from the public key, which therefore has to be set already. The authority
    // identifier below copies the issuer's subject identifier, and for a self-signed certificate
    // that is the one added here, so the order matters.
    addExtension(cert.get(), context, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), context, NID_authority_key_identifier, "keyid:always");

    // Comes last because the signature covers everything set above. On success the result is the
    // signature's size, not 1, hence the comparison with 0.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : subjectKey, EVP_sha256()) > 0, "cannot sign the certificate");
    return cert;
}

// Opens `path` for writing with `mode` (an existing file is truncated and
// keeps its mode bits; they are set again).
FILE* openForWriting(const std::string& path, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("test PKI: cannot write " + path);
    // The mode given to `open` is narrowed by the umask and ignored for an existing file.
    fchmod(fd, mode);
    FILE* file = fdopen(fd, "w");
    if (!file) {
        // Until `fdopen` succeeds the descriptor has no other owner; afterwards the caller's
        // `fclose` closes it.
        close(fd);
        throw std::runtime_error("test PKI: cannot write " + path);
    }
    return file;
}

void writeCertificate(const std::string& path, X509* cert) {
    FILE* file = openForWriting(path, 0644);
    bool ok = PEM_write_X509(file, cert) == 1;
    // `fclose` stands first so that the file is closed even when the PEM output failed. Its result
    // counts because buffered data may reach the disk only now.
    ok = std::fclose(file) == 0 && ok;
    check(ok, "cannot write " + path);
}

void writeKey(const std::string& path, EVP_PKEY* key) {
    FILE* file = openForWriting(path, 0600);
    // No cipher and no passphrase: the key is written unencrypted, so a server can load it without
    // a prompt. The file is readable by its owner alone.
    bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = std::fclose(file) == 0 && ok;
    check(ok, "cannot write " + path);
}

// "DNS:a,IP:b" from {"DNS:a", "IP:b"}, refusing any other kind of name.
std::string altNameList(const std::vector<std::string>& altNames) {
    std::string list;
    for (const auto& altName : altNames) {
        // `rfind` with position 0 can match only at the start, which makes it a prefix test.
        bool known = altName.rfind("DNS:", 0) == 0 || altName.rfind("IP:", 0) == 0;
        // OpenSSL splits the list at commas, so "DNS:a,email:b" would slip in a second name of
        // another kind.
        if (!known || altName.find(',') != std::string::npos) {
            throw std::runtime_error("test PKI: a subject alternative name is DNS:<name> or IP:<address>, not " +
                                     altName);
        }
        list += (list.empty() ? "" : ",") + altName;
    }
    return list;
}

// A certificate file name must stay inside the directory.
void checkName(const std::string& name) {
    // "ca" is refused because its certificate would overwrite the authority's ca.pem.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." || name == "ca") {
        throw std::runtime_error("test PKI: unusable certificate name \"" + name + "\"");
    }
}

}  // namespace

// The two are used together: a certificate is signed with the key, and takes its issuer name and
// authority key identifier from the certificate.
struct TestPki::Authority {
    Key key;
    Cert cert;
};

TestPki::TestPki(std::string dir) : dir_(std::move(dir)) {
    if (dir_.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "gitcairn-pki-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("test PKI: cannot create a temporary directory");
        dir_ = pattern;
        // Set only for a directory made here; one named by the caller is left in place by the
        // destructor.
        removeDir_ = true;
    } else {
        std::filesystem::create_directories(dir_);
    }
    authority_ = std::make_unique<Authority>();
    authority_->key = newKey();
    // The random tag gives each authority its own subject name, so that verifiers, which look
    // issuers up by name, can tell two of them apart. Four bytes make eight hex digits and the
    // terminating zero: 0A FF 00 1B becomes "0aff001b".
    unsigned char tag[4];
    check(RAND_bytes(tag, sizeof tag) == 1, "no random bytes");
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3]);
    // The null issuer and issuer key make the authority sign itself. Verifiers accept it as an
    // issuer because of CA:TRUE and keyCertSign.
    authority_->cert = makeCertificate(std::string("gitcairn test authority ") + hex, authority_->key.get(), nullptr,
                                       nullptr, {"critical,CA:TRUE", "critical,keyCertSign,cRLSign", "", ""});
    caCert_ = dir_ + "/ca.pem";
    writeCertificate(caCert_, authority_->cert.get());
}

TestPki::~TestPki() {
    if (removeDir_) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

TlsFiles TestPki::issue(const std::string& name, const std::vector<std::string>& altNames) const {
    return serverCertificate(name, altNames, true);
}

TlsFiles TestPki::selfSigned(const std::string& name, const std::vector<std::string>& altNames) const {
    return serverCertificate(name, altNames, false);
}

TlsFiles TestPki::serverCertificate(const std::string& name, const std::vector<std::string>& altNames,
                                    bool byAuthority) const {
    // Checked before anything is generated, since the name becomes part of both file paths below.
    // Issuing a name again replaces its files with a new key and certificate.
    checkName(name);
    Key key = newKey();
    // A self-signed certificate is its own issuer and may sign itself:
    // verifiers then take it as a trust anchor where they are told to trust
    // it, and as unknown elsewhere.
    Profile profile = byAuthority ? Profile{"critical,CA:FALSE", "critical,digitalSignature", "serverAuth", ""}
                                  : Profile{"critical,CA:TRUE", "critical,digitalSignature,keyCertSign", "serverAuth", ""};
    // Throws on a name of another kind, at a point where no file has been written yet.
    profile.altNames = altNameList(altNames);
    Cert cert = byAuthority ? makeCertificate(name, key.get(), authority_->cert.get(), authority_->key.get(), profile)
                            : makeCertificate(name, key.get(), nullptr, nullptr, profile);
    TlsFiles files{caCert_, dir_ + "/" + name + ".pem", dir_ + "/" + name + "-key.pem"};
    // A client that trusts `files.caCert` then accepts the self-signed certificate, while one that
    // trusts the authority's ca.pem does not.
    if (!byAuthority) files.caCert = files.cert;
    writeCertificate(files.cert, cert.get());
    writeKey(files.key, key.get());
    return files;
}

}  // namespace testsupport
