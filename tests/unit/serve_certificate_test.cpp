/*
 * Generates server certificates in process and hands the results to OpenSSL, so the DER and PEM
 * outputs are judged by an independent decoder. The first test parses the DER form and treats it
 * as the reference: names, usages, validity and serial are read from it, and the PEM certificate
 * and key are then compared with it. The other tests compare two generated results and feed PEM
 * text, good and bad, to the client certificate check.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "terraform/serve/certificate.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace serve_certificate_test {

using terraform::serve::Certificate;
using terraform::serve::generateCertificate;

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 moves the pointer it is given past the bytes it read, so it gets the local `p` and not
// the string's own pointer. Malformed input gives a null result, which callers must test before
// use.
X509Ptr fromDer(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// X509_NAME_oneline writes each entry as /TYPE=value in order, cuts the text to fit the buffer and
// ends it with a null.
std::string nameText(const X509_NAME* name) {
    char buf[256];
    X509_NAME_oneline(name, buf, sizeof buf);
    return buf;
}

// Seconds from now to `t` (negative: in the past).
long long secondsFromNow(const ASN1_TIME* t) {
    // A null start time means now. Days and seconds carry the same sign, so a time 30 s ago gives
    // 0 and -30, and the sum stays correct on both sides of now.
    int days = 0, secs = 0;
    ASN1_TIME_diff(&days, &secs, nullptr, t);
    return static_cast<long long>(days) * 86400 + secs;
}

TEST(ServeCertificate, HasThePropertiesTerraformChecks) {
    auto cert = generateCertificate();
    ASSERT_TRUE(cert) << cert.error();
    X509Ptr x = fromDer(cert->certDer);
    ASSERT_TRUE(x);

    EXPECT_EQ(nameText(X509_get_subject_name(x.get())), "/O=HashiCorp/CN=localhost");
    EXPECT_EQ(nameText(X509_get_issuer_name(x.get())), "/O=HashiCorp/CN=localhost");

    // Terraform's TLS client ignores the CN: the SAN is what matches.
    EXPECT_EQ(X509_check_host(x.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_NE(X509_check_host(x.get(), "example.com", 0, 0, nullptr), 1);

    uint32_t eku = X509_get_extended_key_usage(x.get());
    EXPECT_TRUE(eku & XKU_SSL_SERVER);
    EXPECT_TRUE(eku & XKU_SSL_CLIENT);
    uint32_t ku = X509_get_key_usage(x.get());
    EXPECT_TRUE(ku & KU_DIGITAL_SIGNATURE);
    EXPECT_TRUE(ku & KU_KEY_ENCIPHERMENT);
    EXPECT_TRUE(ku & KU_KEY_AGREEMENT);
    EXPECT_TRUE(ku & KU_KEY_CERT_SIGN);
    // Exactly 1 means a v3 certificate whose basic constraints say CA. Other non-zero results
    // stand for weaker grounds, such as 4 for the key usage bit alone.
    EXPECT_EQ(X509_check_ca(x.get()), 1);
    // The search starts at -1, before the first extension, and returns a negative index if there
    // is none. The assertion therefore has to come before the index is used.
    for (int nid : {NID_basic_constraints, NID_key_usage}) {
        int idx = X509_get_ext_by_NID(x.get(), nid, -1);
        ASSERT_GE(idx, 0);
        EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(x.get(), idx)), 1) << OBJ_nid2sn(nid);
    }

    // Valid from 30 s ago for 262980 hours.
    long long notBefore = secondsFromNow(X509_get0_notBefore(x.get()));
    long long notAfter = secondsFromNow(X509_get0_notAfter(x.get()));
    // The time spent between generating and checking pushes the value down: after 2 s it reads
    // -32. The range leaves 10 s for that and 5 s the other way.
    EXPECT_LE(notBefore, -25);
    EXPECT_GE(notBefore, -40);
    EXPECT_NEAR(static_cast<double>(notAfter), 262980.0 * 3600, 60);

    // Self-signed with the key it carries; the PEM forms match the DER one.
    EVP_PKEY* pub = X509_get0_pubkey(x.get());
    // `pub` belongs to `x` and must not be freed here, unlike `priv` below.
    ASSERT_TRUE(pub);
    EXPECT_EQ(X509_verify(x.get(), pub), 1);
    EXPECT_EQ(X509_check_issued(x.get(), x.get()), X509_V_OK);
    // The BIO reads the string's memory in place, so `cert` must outlive it. The decoded key
    // stands on its own, which is why the BIO can go at once.
    BIO* keyBio = BIO_new_mem_buf(cert->keyPem.data(), static_cast<int>(cert->keyPem.size()));
    EVP_PKEY* priv = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    ASSERT_TRUE(priv);
    EXPECT_EQ(X509_check_private_key(x.get(), priv), 1);
    // The private key is the one that signs for the certificate's public key
    // (the check above compares the public halves only).
    {
        const unsigned char message[] = "handshake";
        unsigned char sig[128];
        // Goes in as the buffer's capacity and comes out as the signature's real length, which the
        // verify call needs. A key type with signatures over 128 bytes would fail at the signing
        // step.
        size_t sigLen = sizeof sig;
        EVP_MD_CTX* sign = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestSignInit(sign, nullptr, EVP_sha256(), nullptr, priv), 1);
        ASSERT_EQ(EVP_DigestSign(sign, sig, &sigLen, message, sizeof message), 1);
        EVP_MD_CTX_free(sign);
        EVP_MD_CTX* verify = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestVerifyInit(verify, nullptr, EVP_sha256(), nullptr, pub), 1);
        EXPECT_EQ(EVP_DigestVerify(verify, sig, sigLen, message, sizeof message), 1);
        EVP_MD_CTX_free(verify);
    }
    EVP_PKEY_free(priv);
    BIO* certBio = BIO_new_mem_buf(cert->certPem.data(), static_cast<int>(cert->certPem.size()));
    X509Ptr fromPem(PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr));
    BIO_free(certBio);
    ASSERT_TRUE(fromPem);
    EXPECT_EQ(X509_cmp(fromPem.get(), x.get()), 0);

    // Serial: positive, at most 128 bits.
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr);
    // ASN1_INTEGER_to_BN allocated this number because no target was passed, so the test has to
    // free it.
    ASSERT_TRUE(serial);
    EXPECT_FALSE(BN_is_negative(serial));
    EXPECT_FALSE(BN_is_zero(serial));
    EXPECT_LE(BN_num_bits(serial), 128);
    BN_free(serial);
}

TEST(ServeCertificate, IsFreshOnEveryStart) {
    auto a = generateCertificate();
    auto b = generateCertificate();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->certDer, b->certDer);
    // Compared separately because a new serial alone would already make the DER differ, even if
    // the key were reused.
    EXPECT_NE(a->keyPem, b->keyPem);
}

// PLUGIN_CLIENT_CERT must hold PEM certificates: anything else is refused
// with a reason before the TLS layer sees it.
TEST(ServeCertificate, ClientCertificateCheck) {
    auto cert = terraform::serve::generateCertificate();
    ASSERT_TRUE(cert);
    EXPECT_TRUE(terraform::serve::checkClientCertificate(cert->certPem));
    // Several certificates in a row are accepted too.
    EXPECT_TRUE(terraform::serve::checkClientCertificate(cert->certPem + cert->certPem));
    struct Case {
        std::string pem, want;
    };
    // The third case has proper markers around a body that is not base64, and counts as no
    // certificate at all. The last one starts with a good certificate, so it shows that the check
    // reads on past the first block.
    for (const Case& c : {Case{"", "holds no PEM certificate"}, Case{"garbage", "holds no PEM certificate"},
                          Case{"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", "holds no PEM certificate"},
                          Case{cert->keyPem, "holds a PEM block that is not a certificate"},
                          Case{cert->certPem + cert->keyPem, "holds a PEM block that is not a certificate"}}) {
        auto checked = terraform::serve::checkClientCertificate(c.pem);
        ASSERT_FALSE(checked) << c.pem;
        EXPECT_EQ(checked.error(), c.want);
    }
}

}  // namespace serve_certificate_test
