/*
 * Covers the text exchanged when Terraform starts the provider: the handshake line with its base64
 * certificate, the choice of protocol version, the instructions for attaching to a debugged
 * provider, and the environment variables read at start-up. The functions take their input as
 * arguments, including a lookup function in place of the real environment, so the tests need no
 * socket or child process.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "terraform/serve/handshake.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace serve_handshake_test {

using namespace terraform::serve;

TEST(ServeHandshake, Base64IsStandardAlphabetWithoutPadding) {
    // The lengths cover each possible remainder: one leftover byte gives two characters, two give
    // three, and a full group of three gives four, with no "=" added. The bytes fb ff bf split
    // into the 6-bit values 62, 63, 62, 63, hence "+/+/".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},         {"f", "Zg"},         {"fo", "Zm8"},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
        // Bytes that map to the two non-alphanumeric characters.
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\x00\x00", 2), "AAA"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(base64Unpadded(in), want) << want;
}

TEST(ServeHandshake, LineCarriesSocketAndCertificate) {
    // The certificate goes in as raw bytes and is encoded here: 30 82 01 becomes MIIB. Without one
    // the last separator stays, so the line still has six fields.
    EXPECT_EQ(handshakeLine(6, "/tmp/plugin-abc/plugin.sock", std::string("\x30\x82\x01", 3)),
              "1|6|unix|/tmp/plugin-abc/plugin.sock|grpc|MIIB\n");
    // Plain text: the certificate field stays empty.
    EXPECT_EQ(handshakeLine(6, "/tmp/p/plugin.sock", ""), "1|6|unix|/tmp/p/plugin.sock|grpc|\n");
}

TEST(ServeHandshake, AlwaysAnswersSixAndReportsBadItems) {
    struct Case {
        std::string offered;
        std::vector<std::string> warnings;
    };
    // Items are split at commas and not trimmed, so " 6" is refused. "5,,6," has two empty items,
    // one in the middle and one after the last comma, and gives two warnings. Signed numbers
    // parse; the 20-digit one is too large for 64 bits and is reported like any other bad item.
    const std::vector<Case> cases = {
        {"", {}},
        {"5,6", {}},
        {"6,5", {}},
        {"5", {}},  // no common version: Terraform reports the mismatch
        {"+6,-1", {}},
        {"5,x,6", {"server sent invalid plugin version \"x\""}},
        {"5, 6", {"server sent invalid plugin version \" 6\""}},
        {"5,,6,", {"server sent invalid plugin version \"\"", "server sent invalid plugin version \"\""}},
        {"99999999999999999999", {"server sent invalid plugin version \"99999999999999999999\""}},
    };
    for (const auto& c : cases) {
        VersionChoice v = negotiateProtocolVersion(c.offered);
        EXPECT_EQ(v.version, 6) << c.offered;
        EXPECT_EQ(v.warnings, c.warnings) << c.offered;
    }
}

TEST(ServeHandshake, DebugAttachTextIsShellReady) {
    std::string text = debugAttachText("registry.terraform.io/gitcairn/gitcairn", 4242, "/tmp/plugin-x/plugin.sock");
    EXPECT_EQ(text,
              "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable with "
              "the following:\n\n"
              "\tTF_REATTACH_PROVIDERS='{\"registry.terraform.io/gitcairn/gitcairn\":{\"Protocol\":\"grpc\","
              "\"ProtocolVersion\":6,\"Pid\":4242,\"Test\":true,\"Addr\":{\"Network\":\"unix\",\"String\":"
              "\"/tmp/plugin-x/plugin.sock\"}}}'\n\n");

    // A quote in the socket path is closed, escaped and reopened for the
    // shell, and the JSON itself stays valid.
    std::string quoted = debugAttachText("registry.terraform.io/gitcairn/gitcairn", 1, "/tmp/it's/plugin.sock");
    // Inside single quotes a shell has no escape, so each quote becomes five characters: close, a
    // quote in double quotes, reopen.
    EXPECT_NE(quoted.find("/tmp/it'\"'\"'s/plugin.sock"), std::string::npos) << quoted;
    // The JSON starts right after the opening quote. The last quote in the text closes the value,
    // because nothing but line breaks follows it.
    auto start = quoted.find("='") + 2;
    std::string value = quoted.substr(start, quoted.rfind('\'') - start);
    // Undoes the shell quoting the way a shell would. Each pass replaces one five-character group
    // with a plain quote, so the loop ends when none is left.
    for (size_t p; (p = value.find("'\"'\"'")) != std::string::npos;) value.replace(p, 5, "'");
    auto json = nlohmann::json::parse(value);
    EXPECT_EQ(json["registry.terraform.io/gitcairn/gitcairn"]["Addr"]["String"], "/tmp/it's/plugin.sock");
}

// The start-up variables: the cookie, the versions and the certificate only
// outside debug mode; the socket directory from PLUGIN_UNIX_SOCKET_DIR, else
// TMPDIR (with /tmp to fall back on), else /tmp.
TEST(ServeHandshake, PluginEnvironment) {
    std::map<std::string, std::string> vars = {{std::string(kMagicCookieKey), std::string(kMagicCookieValue)},
                                               {"PLUGIN_PROTOCOL_VERSIONS", "5,x"},
                                               {"PLUGIN_CLIENT_CERT", "PEM"},
                                               {"TMPDIR", "/var/tmp/t"}};
    // Captures `vars` by reference, so the edits further down are seen by later calls. An unset
    // name gives nullopt, which is distinct from an empty value.
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    PluginEnvironment env = readPluginEnvironment(lookup, false);
    EXPECT_TRUE(env.startedByTerraform);
    EXPECT_EQ(env.version.version, 6);
    EXPECT_EQ(env.version.warnings, std::vector<std::string>{"server sent invalid plugin version \"x\""});
    EXPECT_EQ(env.clientCertPem, "PEM");
    EXPECT_EQ(env.socketDir, "/var/tmp/t");
    EXPECT_EQ(env.fallbackSocketDir, "/tmp");

    // The same variables in debug mode: the certificate is dropped and the bad version item "x"
    // raises no warning, but the cookie is still recognised.
    PluginEnvironment debug = readPluginEnvironment(lookup, true);
    EXPECT_TRUE(debug.startedByTerraform);
    EXPECT_EQ(debug.clientCertPem, "");
    EXPECT_TRUE(debug.version.warnings.empty());

    // TMPDIR is still set at this point, so this shows that the dedicated variable wins. A
    // directory chosen this way has no fallback.
    vars["PLUGIN_UNIX_SOCKET_DIR"] = "/run/p";
    // The cookie must match by value; having the variable set is not enough.
    vars[std::string(kMagicCookieKey)] = "other";
    env = readPluginEnvironment(lookup, false);
    EXPECT_FALSE(env.startedByTerraform);
    EXPECT_EQ(env.socketDir, "/run/p");
    EXPECT_EQ(env.fallbackSocketDir, "");

    // With nothing set, the cookie check fails and the socket directory is the final default.
    vars.clear();
    env = readPluginEnvironment(lookup, false);
    EXPECT_FALSE(env.startedByTerraform);
    EXPECT_EQ(env.socketDir, "/tmp");
}

}  // namespace serve_handshake_test
