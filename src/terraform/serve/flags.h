// Command-line flags of the plugin binary, parsed like Go's flag package:
// "-debug", "--debug", "-debug=<bool>"; parsing stops at the first
// non-flag argument or after "--"; remaining arguments are ignored.
#pragma once

#include <string>
#include <vector>

namespace terraform::serve {

struct Flags {
    bool debug = false;
};

struct FlagParse {
    enum class Outcome { Run, Help, Error };
    Outcome outcome = Outcome::Run;
    Flags flags;
    // For Error: the one-line reason, e.g. "flag provided but not defined: -bogus".
    std::string message;
};

// `args` are the arguments after the program name.
FlagParse parseFlags(const std::vector<std::string>& args);

// The usage text ("Usage of <program>:" and the flag list), ending in a newline.
std::string usage(const std::string& program);

// Go's strconv.ParseBool: 1 t T TRUE true True / 0 f F FALSE false False.
bool parseGoBool(const std::string& text, bool& out);

}  // namespace terraform::serve
