/*
 * Gathers PEM certificate blocks from files into one text that a client can use as its set of
 * trusted authorities. Both readers take the same path: a file is read whole, then its certificate
 * blocks are copied over if OpenSSL can parse them, and everything else is dropped. They differ on
 * failure: a bundle that was named must be readable and yield a certificate, while the search of
 * platform locations passes over what it cannot read. The search gets its variables through a
 * lookup function, so it does not depend on the process environment itself.
 */
#include "bitbucket/client/trust.h"

#include <dirent.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace bitbucket::client {
namespace {

// Matched literally, so a block with another label, such as "BEGIN TRUSTED CERTIFICATE", is not
// picked up.
constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// The usual places of the system's bundle and certificate directories.
const char* const kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",             "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem",
};
const char* const kCertificateDirectories[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// The BIO reads straight from the memory of block, without a copy. Only the yes or no is kept; the
// parsed certificate is freed here, because the callers work with the PEM text.
bool parses(std::string_view block) {
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (!bio) return false;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return false;
    X509_free(cert);
    return true;
}

// Appends every certificate block of `text` that OpenSSL can parse.
int appendCertificates(std::string_view text, std::string& into) {
    int count = 0;
    size_t from = 0;
    while (true) {
        size_t begin = text.find(kBegin, from);
        if (begin == std::string_view::npos) break;
        // A block without an end marker stops the scan; the blocks found before it stay in the
        // result.
        size_t end = text.find(kEnd, begin);
        if (end == std::string_view::npos) break;
        end += kEnd.size();
        std::string_view block = text.substr(begin, end - begin);
        if (parses(block)) {
            into.append(block);
            // The block ends with the last dash of its end marker, so without this line break the
            // next begin marker would land on the same line.
            into += '\n';
            ++count;
        }
        // Moves on after a rejected block too, so one that does not parse does not hide those
        // behind it.
        from = end;
    }
    return count;
}

// An empty file gives an empty text, not an error; error is written only when nullopt is returned.
std::optional<std::string> readWholeFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        error = "read error";
        return std::nullopt;
    }
    return out.str();
}

// A directory that cannot be opened gives an empty list. The names are sorted because readdir
// promises no order, and the order decides how the combined PEM text is laid out.
std::vector<std::string> directoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Counts by the same scan that builds the bundles, so blocks OpenSSL rejects do not count and a
// repeated certificate counts each time.
int countCertificates(std::string_view pem) {
    std::string ignored;
    return appendCertificates(pem, ignored);
}

std::expected<std::string, std::string> readCertificateBundle(const std::string& path) {
    std::string error;
    auto text = readWholeFile(path, error);
    if (!text) return std::unexpected("cannot read the certificate bundle " + path + ": " + error);
    std::string pem;
    if (appendCertificates(*text, pem) == 0)
        return std::unexpected("the certificate bundle " + path + " holds no PEM certificate");
    return pem;
}

std::optional<std::string> platformRoots(const EnvironmentLookup& lookup) {
    auto file = lookup("SSL_CERT_FILE");
    auto dirs = lookup("SSL_CERT_DIR");
    // A variable set to the empty string is treated as unset, so it neither switches the search on
    // nor replaces the usual places.
    if (file && file->empty()) file.reset();
    if (dirs && dirs->empty()) dirs.reset();
    if (!file && !dirs) return std::nullopt;

    std::string pem;
    std::vector<std::string> files;
    // A named file is the sole candidate: if it cannot be read, the usual bundle files are not
    // tried in its place.
    if (file) files.push_back(*file);
    else files.assign(std::begin(kBundleFiles), std::end(kBundleFiles));
    for (const auto& f : files) {
        std::string error;
        if (auto text = readWholeFile(f, error)) {
            appendCertificates(*text, pem);
            // The first file that can be read ends the search, even if no certificate was found in
            // it.
            break;
        }
    }
    std::vector<std::string> directories;
    if (dirs) {
        std::string_view list = *dirs;
        while (true) {
            // For "/a::/b" the rounds give "/a", an empty entry that is skipped, and "/b". In the
            // last round colon is npos, so substr takes all that is left.
            size_t colon = list.find(':');
            std::string_view one = list.substr(0, colon);
            if (!one.empty()) directories.emplace_back(one);
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    } else {
        directories.assign(std::begin(kCertificateDirectories), std::end(kCertificateDirectories));
    }
    for (const auto& dir : directories) {
        for (const auto& name : directoryEntries(dir)) {
            std::string error;
            // Files that cannot be read are skipped silently. A certificate that is also in the
            // bundle file is appended again, as duplicates are not removed.
            if (auto text = readWholeFile(dir + "/" + name, error)) appendCertificates(*text, pem);
        }
    }
    return pem;
}

std::optional<std::string> platformRootsFromProcess() {
    return platformRoots([](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not guarantee, hence the
        // copy.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

}  // namespace bitbucket::client
