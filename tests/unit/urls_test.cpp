// Where a URL sends a request, which plugin download links the server may be
// asked to fetch, and which texts may be appended to the server's base URL.
#include <gtest/gtest.h>

#include "bitbucket/client/urls.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace urls_test {

using namespace bitbucket::client;

TEST(Urls, Origin) {
    // Scheme and host come out in lower case, and a missing port is filled in from the scheme,
    // here 443.
    EXPECT_EQ(urlOrigin("HTTPS://Marketplace.Example.com/x"), (UrlOrigin{"https", "marketplace.example.com", "443"}));
    // User info and query aren't part of the origin, and the port is normalised as a number: 07990
    // becomes 7990.
    EXPECT_EQ(urlOrigin("http://user:pw@127.0.0.1:07990?q"), (UrlOrigin{"http", "127.0.0.1", "7990"}));
    EXPECT_EQ(urlOrigin("https://[::1]:8443/a"), (UrlOrigin{"https", "[::1]", "8443"}));
    EXPECT_EQ(urlOrigin("ftp://files.example.com/a"), (UrlOrigin{"ftp", "files.example.com", ""}));
    for (const char* bad : {"", "/relative", "//host/x", "https://", "https:///x", "https://h:port/", "https://h x/",
                            "https://h/\n", "1http://h/", "https://[::1/"})
        EXPECT_FALSE(urlOrigin(bad)) << bad;
}

TEST(Urls, TrustedPluginDownloads) {
    struct Case {
        const char* uri;
        const char* base;
        bool trusted;
    };
    // An https link is accepted from any host. A plain http link has to match the base in scheme,
    // host and port, where case doesn't matter and :80 equals no port. In the link with an @ the
    // host is what follows it, as mirror.internal is only the user name there.
    const Case cases[] = {
        {"https://downloads.example.com/p.jar", "https://marketplace.atlassian.com", true},
        {"https://downloads.example.com/p.jar", "http://mirror.internal", true},
        {"http://mirror.internal/files/p.jar", "http://mirror.internal:80/", true},
        {"http://MIRROR.internal/files/p.jar", "http://mirror.internal", true},
        {"http://127.0.0.1:7990/download/p.jar", "http://127.0.0.1:7990", true},
        {"http://127.0.0.1:7991/download/p.jar", "http://127.0.0.1:7990", false},
        {"http://downloads.example.com/p.jar", "https://marketplace.atlassian.com", false},
        {"http://marketplace.atlassian.com/p.jar", "https://marketplace.atlassian.com", false},
        {"http://mirror.internal@evil.example/p.jar", "http://mirror.internal", false},
        {"file:///etc/passwd", "https://marketplace.atlassian.com", false},
        {"/download/p.jar", "https://marketplace.atlassian.com", false},
        {"", "https://marketplace.atlassian.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTrustedPluginDownload(c.uri, c.base), c.trusted) << c.uri << " from " << c.base;
}

TEST(Urls, ServerPaths) {
    for (const char* good : {"/rest/plugin/1.0/config", "/", "//double/slash", "/a?b=c&d=%20", "/ü"})
        EXPECT_TRUE(isServerPath(good)) << good;
    // The text is appended to the base URL, so it must start with a slash: after a bare host,
    // ":8080/x" would change the port and "@other.example/x" would turn the host into user info.
    // Blanks and control characters are refused too.
    for (const char* bad : {"", "rest/x", "@other.example/x", ":8080/x", "/a b", "/a\tb", "/a\nb", "/a\x7f"})
        EXPECT_FALSE(isServerPath(bad)) << bad;
}

}  // namespace urls_test
