/*
 * Runs parseFlags over a table of argument lists and compares the outcome, the debug flag and the
 * message with what Go's flag package would give. A second test fixes the usage text. The
 * arguments exclude the program name, and parsing returns a result instead of printing or exiting,
 * so every case can run in one process.
 */
#include <gtest/gtest.h>

#include "terraform/serve/flags.h"

// Unity builds compile several test files at once: each keeps its names to itself.
namespace serve_flags_test {

using terraform::serve::FlagParse;
using terraform::serve::parseFlags;
using Outcome = FlagParse::Outcome;

// One row of the table. The message is empty unless the outcome is Error, and the debug value is
// compared for all outcomes.
struct FlagCase {
    std::vector<std::string> args;
    Outcome outcome;
    bool debug;
    std::string message;
};

TEST(ServeFlags, ParsesLikeGoFlagPackage) {
    // A name takes one or two dashes, and a third is a syntax error; a lone "-" is positional. An
    // error about an unknown flag shows the name with one dash and without its value, so
    // "--bogus=1" is reported as -bogus, while a syntax error quotes the argument whole. Booleans
    // accept the listed spellings but not mixed case such as tRuE. Flags read before -h keep their
    // effect.
    const std::vector<FlagCase> cases = {
        {{}, Outcome::Run, false, ""},
        {{"-debug"}, Outcome::Run, true, ""},
        {{"--debug"}, Outcome::Run, true, ""},
        {{"-debug=true"}, Outcome::Run, true, ""},
        {{"--debug=false"}, Outcome::Run, false, ""},
        {{"-debug=1"}, Outcome::Run, true, ""},
        {{"-debug=0"}, Outcome::Run, false, ""},
        {{"-debug=t"}, Outcome::Run, true, ""},
        {{"-debug=F"}, Outcome::Run, false, ""},
        {{"-debug=TRUE"}, Outcome::Run, true, ""},
        {{"-debug=False"}, Outcome::Run, false, ""},
        {{"-debug", "-debug=false"}, Outcome::Run, false, ""},  // last one wins
        // A bool flag never takes the next argument: "false" is positional.
        {{"-debug", "false"}, Outcome::Run, true, ""},
        // Parsing stops at the first positional argument and after "--".
        {{"extra", "-bogus"}, Outcome::Run, false, ""},
        {{"--", "-bogus"}, Outcome::Run, false, ""},
        {{"-", "-bogus"}, Outcome::Run, false, ""},
        {{"-h"}, Outcome::Help, false, ""},
        {{"-help"}, Outcome::Help, false, ""},
        {{"--help"}, Outcome::Help, false, ""},
        {{"-debug", "-h"}, Outcome::Help, true, ""},
        {{"-bogus"}, Outcome::Error, false, "flag provided but not defined: -bogus"},
        {{"--bogus=1"}, Outcome::Error, false, "flag provided but not defined: -bogus"},
        {{"-debug=maybe"}, Outcome::Error, false, "invalid boolean value \"maybe\" for -debug: parse error"},
        {{"-debug="}, Outcome::Error, false, "invalid boolean value \"\" for -debug: parse error"},
        {{"-debug=tRuE"}, Outcome::Error, false, "invalid boolean value \"tRuE\" for -debug: parse error"},
        {{"---debug"}, Outcome::Error, false, "bad flag syntax: ---debug"},
        {{"-=x"}, Outcome::Error, false, "bad flag syntax: -=x"},
    };
    for (const auto& c : cases) {
        // Brackets mark where each argument starts and ends: {"-debug", "false"} becomes
        // [-debug][false], which cannot be mistaken for a single argument with a space.
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "]";
        FlagParse r = parseFlags(c.args);
        EXPECT_EQ(r.outcome, c.outcome) << label;
        EXPECT_EQ(r.flags.debug, c.debug) << label;
        EXPECT_EQ(r.message, c.message) << label;
    }
}

TEST(ServeFlags, UsageNamesTheDebugFlag) {
    // The program name is repeated as passed, with its path. The layout follows Go's: a boolean
    // shows no type name, and the description goes on its own line after four spaces and a tab.
    EXPECT_EQ(terraform::serve::usage("/bin/terraform-provider-gitcairn"),
              "Usage of /bin/terraform-provider-gitcairn:\n"
              "  -debug\n"
              "    \tset to true to run the provider with support for debuggers like delve\n");
}

}  // namespace serve_flags_test
