// The plugin binary: parses the command line, builds the provider server and
// serves it to Terraform.
#include <cstdio>
#include <string>
#include <vector>

#include "bitbucket/server.h"
#include "terraform/log.h"
#include "terraform/serve/flags.h"
#include "terraform/serve/serve.h"

namespace {

// The address users' `source = "gitcairn/gitcairn"` resolves to.
constexpr const char* kProviderAddress = "registry.terraform.io/gitcairn/gitcairn";

// Sanitizer builds tear everything down before they exit, so that their
// leak and exit-time checks see the whole process.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kExitWhenStopped = false;
#else
constexpr bool kExitWhenStopped = true;
#endif

}  // namespace

int main(int argc, char** argv) {
    namespace serve = terraform::serve;

    const std::string program = argc > 0 && argv[0] ? argv[0] : "terraform-provider-gitcairn";
    const serve::FlagParse flags = serve::parseFlags(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (flags.outcome) {
        case serve::FlagParse::Outcome::Help:
            std::fputs(serve::usage(program).c_str(), stderr);
            return 0;
        case serve::FlagParse::Outcome::Error:
            std::fprintf(stderr, "%s\n%s", flags.message.c_str(), serve::usage(program).c_str());
            return 2;
        case serve::FlagParse::Outcome::Run: break;
    }

    auto server = bitbucket::newProviderServer();
    if (!server) {
        terraform::log::error(server.error());
        return 1;
    }

    auto served = serve::serve(kProviderAddress, std::move(*server), serve::ServeOptions{.debug = flags.flags.debug,
                                 .startMessage = std::string("terraform-provider-gitcairn ") + GITCAIRN_VERSION,
                                 .exitWhenStopped = kExitWhenStopped});
    if (!served) {
        if (serve::isNotStartedByTerraform(served.error())) {
            std::fputs(served.error().c_str(), stderr);
        } else {
            terraform::log::error(served.error());
        }
        return 1;
    }
    return 0;
}
