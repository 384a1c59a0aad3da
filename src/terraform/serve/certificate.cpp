#include "terraform/serve/certificate.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace terraform::serve {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

std::unexpected<std::string> failure(const char* what) {
    std::string text = std::string("generating the TLS certificate: ") + what;
    if (unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return std::unexpected(std::move(text));
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The encoded public point of a P-256 key (04 || X || Y).
std::string p256PublicPoint(EVP_PKEY* key) {
    unsigned char point[65];
    size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &len) != 1 ||
        len != sizeof point)
        return {};
    return std::string(reinterpret_cast<char*>(point), len);
}

// The subject public key info of a P-256 key, written directly: setting it
// from the key object would encode the key and decode it back through
// OpenSSL's generic decoder machinery, which is slow on first use.
bool setP256PublicKey(X509* cert, const std::string& publicPoint) {
    auto* point = static_cast<unsigned char*>(OPENSSL_malloc(publicPoint.size()));
    if (!point) return false;
    std::memcpy(point, publicPoint.data(), publicPoint.size());
    ASN1_OBJECT* curve = OBJ_nid2obj(NID_X9_62_prime256v1);
    // On success the public key info owns the point.
    if (X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert), OBJ_nid2obj(NID_X9_62_id_ecPublicKey), V_ASN1_OBJECT,
                               curve, point, static_cast<int>(publicPoint.size())) != 1) {
        OPENSSL_free(point);
        return false;
    }
    return true;
}

// The private key as PEM ("EC PRIVATE KEY", the SEC1 structure with the
// curve and the public point), written directly for the same reason: OpenSSL's
// generic encoder costs about a millisecond at every start.
std::string p256PrivateKeyPem(EVP_PKEY* key, const std::string& publicPoint) {
    BIGNUM* priv = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &priv) != 1) return {};
    // SEQUENCE { INTEGER 1, OCTET STRING d, [0] { OID prime256v1 }, [1] { BIT STRING point } }
    static constexpr unsigned char kHead[] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
    static constexpr unsigned char kCurve[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,
                                               0xa1, 0x44, 0x03, 0x42, 0x00};
    unsigned char der[sizeof kHead + 32 + sizeof kCurve + 65];
    std::memcpy(der, kHead, sizeof kHead);
    const bool ok = BN_bn2binpad(priv, der + sizeof kHead, 32) == 32 && publicPoint.size() == 65;
    BN_clear_free(priv);
    std::string pem;
    if (ok) {
        std::memcpy(der + sizeof kHead + 32, kCurve, sizeof kCurve);
        std::memcpy(der + sizeof kHead + 32 + sizeof kCurve, publicPoint.data(), 65);
        unsigned char b64[(sizeof der + 2) / 3 * 4 + 1];
        const int n = EVP_EncodeBlock(b64, der, static_cast<int>(sizeof der));
        pem = "-----BEGIN EC PRIVATE KEY-----\n";
        for (int i = 0; i < n; i += 64) {
            pem.append(reinterpret_cast<char*>(b64) + i, static_cast<size_t>(std::min(64, n - i)));
            pem += '\n';
        }
        pem += "-----END EC PRIVATE KEY-----\n";
        OPENSSL_cleanse(b64, sizeof b64);
    }
    OPENSSL_cleanse(der, sizeof der);
    return pem;
}

bool addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

}  // namespace

std::expected<Certificate, std::string> generateCertificate() {
    PKeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return failure("key generation failed");

    X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return failure("allocation failed");

    // Random serial below 2^128, never zero.
    BnPtr serial(BN_new());
    if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return failure("serial");
    if (BN_is_zero(serial.get())) BN_one(serial.get());
    if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) return failure("serial");

    // 262980 hours = 10957 days + 12 hours.
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert.get()), 10957, 12 * 3600, nullptr))
        return failure("validity");

    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("HashiCorp"),
                                   -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                                   -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1)
        return failure("subject");

    const std::string publicPoint = p256PublicPoint(key.get());
    if (publicPoint.empty() || !setP256PublicKey(cert.get(), publicPoint)) return failure("public key");
    if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(cert.get(), NID_key_usage,
                      "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign") ||
        !addExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth") ||
        !addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost"))
        return failure("extensions");

    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return failure("signing failed");

    Certificate out;
    {
        BioPtr bio(BIO_new(BIO_s_mem()));
        if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return failure("PEM encoding");
        out.certPem = bioText(bio.get());
    }
    out.keyPem = p256PrivateKeyPem(key.get(), publicPoint);
    if (out.keyPem.empty()) return failure("key encoding");
    int len = i2d_X509(cert.get(), nullptr);
    if (len <= 0) return failure("DER encoding");
    out.certDer.resize(static_cast<size_t>(len));
    auto* p = reinterpret_cast<unsigned char*>(out.certDer.data());
    if (i2d_X509(cert.get(), &p) != len) return failure("DER encoding");
    return out;
}

std::expected<void, std::string> checkClientCertificate(std::string_view pem) {
    // PEM framing and base64 only: the certificate itself is parsed by the
    // TLS layer, which refuses a malformed one with a message of its own.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return std::unexpected(std::string("out of memory"));
    int certificates = 0;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
        const bool isCertificate = std::string_view(name) == "CERTIFICATE" && length > 0;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (!isCertificate) {
            ERR_clear_error();
            return std::unexpected(std::string("holds a PEM block that is not a certificate"));
        }
        ++certificates;
    }
    ERR_clear_error();
    if (certificates == 0) return std::unexpected(std::string("holds no PEM certificate"));
    return {};
}

}  // namespace terraform::serve
