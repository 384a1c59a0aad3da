// What the plugin reads when it starts: its variables (magic cookie, protocol
// versions, client certificate, socket directory, TMPDIR) and its command
// line, and what it prints from them (handshake line, debug attach text).
// The input is split at NUL bytes into those fields.
#include "fuzz_support.h"
#include "terraform/serve/certificate.h"
#include "terraform/serve/flags.h"
#include "terraform/serve/go_quote.h"
#include "terraform/serve/handshake.h"

using namespace terraform::serve;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> fields;
    std::string_view input = fuzzsupport::text(data, size);
    for (;;) {
        size_t nul = input.find('\0');
        fields.emplace_back(input.substr(0, nul));
        if (nul == std::string_view::npos) break;
        input.remove_prefix(nul + 1);
    }
    static const char* names[] = {"TF_PLUGIN_MAGIC_COOKIE", "PLUGIN_PROTOCOL_VERSIONS", "PLUGIN_CLIENT_CERT",
                                  "PLUGIN_UNIX_SOCKET_DIR", "TMPDIR"};
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
        for (size_t i = 0; i < std::size(names); ++i)
            if (name == names[i]) return i < fields.size() ? std::optional<std::string>(fields[i]) : std::nullopt;
        return std::nullopt;
    };
    for (bool debug : {false, true}) {
        PluginEnvironment env = readPluginEnvironment(lookup, debug);
        if (env.socketDir.empty()) fuzzsupport::finding("no socket directory");
        if (!env.clientCertPem.empty()) (void)checkClientCertificate(env.clientCertPem);
        (void)handshakeLine(env.version.version, env.socketDir, env.clientCertPem);
        (void)debugAttachText(fields[0], 1234, env.socketDir);
    }
    std::vector<std::string> args(fields.size() > 5 ? fields.begin() + 5 : fields.end(), fields.end());
    FlagParse flags = parseFlags(args);
    if (flags.outcome == FlagParse::Outcome::Error && flags.message.empty()) fuzzsupport::finding("flag error without text");
    (void)goQuote(fields[0]);
    return 0;
}
