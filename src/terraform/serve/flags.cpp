/*
 * Turns the argument list into one FlagParse by walking it from left to right and stopping at the
 * first thing that settles the outcome. An error or a help request returns at once, while a
 * non-flag argument or the end of the list leaves the outcome at Run. Boolean values go through
 * parseGoBool, and a rejected value is quoted with goQuote in the message.
 */
#include "terraform/serve/flags.h"

#include "terraform/serve/go_quote.h"

namespace terraform::serve {

// Matches whole strings only, so "tRUE" or " 1" is refused. On failure `out` keeps its old value.
// The comma expressions assign first and then return true, meaning "parsed", even when the parsed
// value is false.
bool parseGoBool(const std::string& text, bool& out) {
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
        if (text == t) return out = true, true;
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
        if (text == f) return out = false, true;
    return false;
}

FlagParse parseFlags(const std::vector<std::string>& args) {
    FlagParse result;
    // Captures `result` by reference and returns a copy, so flags set earlier survive in an error
    // result: "-debug -bogus" gives Error with debug still true.
    auto fail = [&](std::string message) {
        result.outcome = FlagParse::Outcome::Error;
        result.message = std::move(message);
        return result;
    };
    for (const std::string& arg : args) {
        // The size test also makes an empty argument and a lone "-" count as non-flags, and keeps
        // arg[1] below in range.
        if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag argument
        size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) break;  // "--" ends the flags
        }
        std::string name = arg.substr(dashes);
        // Rejects "---debug" and "-=1". The message carries the argument as typed, dashes
        // included.
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);

        bool hasValue = false;
        std::string value;
        // Only the first '=' splits, so "-debug=a=b" has the value "a=b".
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (name == "debug") {
            // A bare "-debug" means true. "-debug=" has a value, the empty one, and fails to
            // parse. In "-debug false" the second word is a non-flag argument and changes nothing.
            // When the flag is repeated, the last one wins.
            bool v = true;
            if (hasValue && !parseGoBool(value, v))
                return fail("invalid boolean value " + goQuote(value) + " for -" + name + ": parse error");
            result.flags.debug = v;
            continue;
        }
        // Any value is ignored, so "-help=x" also asks for help, and later arguments are not
        // checked.
        if (name == "h" || name == "help") {
            result.outcome = FlagParse::Outcome::Help;
            return result;
        }
        return fail("flag provided but not defined: -" + name);
    }
    return result;
}

std::string usage(const std::string& program) {
    return "Usage of " + program +
           ":\n"
           "  -debug\n"
           "    \tset to true to run the provider with support for debuggers like delve\n";
}

}  // namespace terraform::serve
