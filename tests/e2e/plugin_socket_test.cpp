// The plugin's socket as Terraform finds it: started with Terraform's
// variables, the plugin serves mutual TLS on a unix socket in a directory
// only its owner may enter; a TLS client without the certificate Terraform
// sent, or with another one, is refused; the socket and its directory are
// gone after SIGTERM (after a clean exit: Plugin.PlanStartsAndStopsThePluginCleanly).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "support/process.h"
#include "support/terraform.h"
#include "terraform/serve/certificate.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace plugin_socket_test {

using terraform::serve::Certificate;
using testsupport::BackgroundProcess;
using testsupport::providerBinary;

std::string base64Decode(const std::string& text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(alphabet, c);
        if (!at || !c) break;
        buffer = buffer << 6 | static_cast<unsigned>(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>(buffer >> bits & 0xFF));
        }
    }
    return out;
}

struct TlsOutcome {
    bool handshake = false;  // the TLS handshake completed on the client's side
    bool served = false;     // the server then spoke HTTP/2 (its SETTINGS frame)
    std::string alpn;
};

// Connects to the unix socket as a TLS client that trusts only `serverDer`
// for the name localhost, offers h2, presents `client` if given, and sends
// the HTTP/2 preface. With TLS 1.3 a server that refuses the client's
// certificate does so after the client's handshake has completed: refused
// means no HTTP/2 answer.
TlsOutcome connectTls(const std::string& socketPath, const std::string& serverDer, const Certificate* client) {
    // A refusing server closes the connection: writing to it must fail, not
    // end the test program.
    signal(SIGPIPE, SIG_IGN);
    TlsOutcome outcome;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        ADD_FAILURE() << "cannot connect to " << socketPath;
        return outcome;
    }
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    const auto* der = reinterpret_cast<const unsigned char*>(serverDer.data());
    X509* serverCert = d2i_X509(nullptr, &der, static_cast<long>(serverDer.size()));
    EXPECT_NE(serverCert, nullptr);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), serverCert);
    X509_free(serverCert);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    static const unsigned char alpn[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(ctx.get(), alpn, sizeof alpn);
    if (client) {
        BIO* certBio = BIO_new_mem_buf(client->certPem.data(), static_cast<int>(client->certPem.size()));
        X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        BIO* keyBio = BIO_new_mem_buf(client->keyPem.data(), static_cast<int>(client->keyPem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        EXPECT_EQ(SSL_CTX_use_certificate(ctx.get(), cert), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx.get(), key), 1);
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(certBio);
        BIO_free(keyBio);
    }
    SSL* ssl = SSL_new(ctx.get());
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
        outcome.handshake = true;
        const unsigned char* chosen = nullptr;
        unsigned length = 0;
        SSL_get0_alpn_selected(ssl, &chosen, &length);
        outcome.alpn.assign(reinterpret_cast<const char*>(chosen), length);
        static const char preface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04\x00\x00\x00\x00\x00";
        if (SSL_write(ssl, preface, sizeof preface - 1) > 0) {
            unsigned char frame[9];
            int got = 0;
            while (got < 9) {
                int n = SSL_read(ssl, frame + got, 9 - got);
                if (n <= 0) break;
                got += n;
            }
            outcome.served = got == 9 && frame[3] == 0x04;  // a SETTINGS frame
        }
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return outcome;
}

std::map<std::string, std::string> terraformEnvironment(const std::string& clientPem, const std::string& tmp) {
    return {{"TF_PLUGIN_MAGIC_COOKIE", "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2"},
            {"PLUGIN_PROTOCOL_VERSIONS", "5,6"},
            {"PLUGIN_CLIENT_CERT", clientPem},
            {"PLUGIN_UNIX_SOCKET_DIR", ""},
            {"TMPDIR", tmp}};
}

TEST(PluginSocket, RefusesOtherClientsAndCleansUpAfterSigterm) {
    auto terraformCert = terraform::serve::generateCertificate();
    auto otherCert = terraform::serve::generateCertificate();
    ASSERT_TRUE(terraformCert && otherCert);
    testsupport::TerraformWorkspace ws;
    const std::string sockets = ws.path() + "/sockets";
    std::filesystem::create_directory(sockets);

    BackgroundProcess plugin({providerBinary()}, terraformEnvironment(terraformCert->certPem, sockets));
    ASSERT_TRUE(plugin.started());
    auto line = plugin.readLine();
    ASSERT_TRUE(line) << plugin.err();
    // 1|6|unix|<socket>|grpc|<base64 DER>
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        size_t bar = line->find('|', start);
        fields.push_back(line->substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    ASSERT_EQ(fields.size(), 6u) << *line;
    const std::string socket = fields[3];
    const std::string serverDer = base64Decode(fields[5]);
    const std::string dir = socket.substr(0, socket.rfind('/'));
    EXPECT_EQ(dir.rfind(sockets + "/", 0), 0u) << socket;

    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the socket's directory must be the owner's only";
    EXPECT_EQ(st.st_uid, getuid());

    // No certificate, another certificate: the handshake may complete on the
    // client's side, but the plugin never speaks to it.
    const Certificate* other = &*otherCert;
    for (const Certificate* client : {static_cast<const Certificate*>(nullptr), other}) {
        TlsOutcome refused = connectTls(socket, serverDer, client);
        EXPECT_FALSE(refused.served) << (client ? "another certificate" : "no certificate");
    }
    TlsOutcome accepted = connectTls(socket, serverDer, &*terraformCert);
    EXPECT_TRUE(accepted.handshake);
    EXPECT_TRUE(accepted.served);
    EXPECT_EQ(accepted.alpn, "h2");

    plugin.signal(SIGTERM);
    EXPECT_EQ(plugin.wait(), 0) << plugin.err();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_TRUE(std::filesystem::is_empty(sockets));
}

}  // namespace plugin_socket_test
