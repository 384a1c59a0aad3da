/*
 * Runs Terraform in a scratch directory against the locally built provider and fails the test when
 * a registered secret shows up in what a run printed or traced. The constructor makes the
 * directory and the CLI configuration. From then on each run, whether through `terraform` or
 * through `start` and `finish`, takes the next number from `runs_`, writes its own trace file and
 * ends in `scan`. `addSecret` fills the list of escaped forms that `scan` searches for by way of
 * `findSecret`, and it goes back over the traces already numbered. `showJson` is built on
 * `terraform` and keeps its last answer for as long as the state file is unchanged.
 */
#include "support/terraform.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iostream>
#include <iterator>

#include <gtest/gtest.h>

namespace testsupport {

namespace fs = std::filesystem;

// The quoted name is an environment variable read at run time, the bare one a macro fixed at build
// time. A variable that is set but empty counts as unset.
std::string providerBinDir() {
    const char* dir = std::getenv("GITCAIRN_BIN_DIR");
    return dir && *dir ? dir : GITCAIRN_BIN_DIR;
}

std::string providerBinary() { return providerBinDir() + "/terraform-provider-gitcairn"; }

TerraformWorkspace::TerraformWorkspace() {
    const char* tmp = std::getenv("TMPDIR");
    // `mkdtemp` replaces the X's in place, so the template has to be a writable string. On failure
    // `dir_` stays empty, which the destructor takes as nothing to remove.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/gitcairn-tf-XXXXXX";
    if (!mkdtemp(templ.data())) {
        ADD_FAILURE() << "cannot create a Terraform workspace in " << templ;
        return;
    }
    dir_ = templ;
    // Kept apart from the *.tf files; Terraform reads only what
    // TF_CLI_CONFIG_FILE names.
    cliConfig_ = dir_ + "/cli.tfrc";
    // `write` resolves names against `dir_`, so this has to come after `dir_` is set. `direct {}`
    // keeps the normal installation for providers that are not overridden.
    write("cli.tfrc",
          "provider_installation {\n"
          "  dev_overrides {\n"
          "    \"gitcairn/gitcairn\" = \"" + providerBinDir() + "\"\n"
          "  }\n"
          "  direct {}\n"
          "}\n");
}

TerraformWorkspace::~TerraformWorkspace() {
    if (dir_.empty()) return;
    if (::testing::Test::HasFailure()) {
        std::cerr << "[ workspace ] kept for inspection: " << dir_ << "\n";
        return;
    }
    // The `error_code` overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void TerraformWorkspace::write(const std::string& file, const std::string& content) {
    fs::path p = fs::path(dir_) / file;
    std::error_code ec;
    // The error is not looked at here: without the parent directory the open below fails, and that
    // is reported.
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) ADD_FAILURE() << "cannot write " << p;
}

std::string TerraformWorkspace::read(const std::string& file) const {
    std::ifstream in(fs::path(dir_) / file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::map<std::string, std::string> TerraformWorkspace::environment(const std::string& trace,
                                                                  std::map<std::string, std::string> env) const {
    std::map<std::string, std::string> fullEnv = {
        {"TF_CLI_CONFIG_FILE", cliConfig_},
        {"CHECKPOINT_DISABLE", "1"},
        {"TF_IN_AUTOMATION", "1"},
        {"TF_LOG", "trace"},
        {"TF_LOG_PATH", trace},
    };
    // Entries from the caller replace the defaults. A caller that sets TF_LOG_PATH moves the trace
    // away from the file that `scan` and `lastTrace` read.
    for (auto& [k, v] : env) fullEnv[k] = v;
    return fullEnv;
}

ProcessResult TerraformWorkspace::terraform(std::vector<std::string> args, std::map<std::string, std::string> env) {
    // The trace of every run is kept in the workspace (which a failed test
    // keeps for inspection), one file per run.
    std::string trace = dir_ + "/trace-" + std::to_string(++runs_) + ".log";
    // Taken before "terraform" is put in front, so for {"show", "-json"} the command is "show".
    const std::string command = args.empty() ? "" : args.front();
    args.insert(args.begin(), "terraform");
    ProcessResult r = runProcess(args, environment(trace, std::move(env)), dir_);
    scan(command, r, trace);
    return r;
}

TerraformWorkspace::Background TerraformWorkspace::start(std::vector<std::string> args,
                                                         std::map<std::string, std::string> env) {
    Background run;
    // The number is taken at the start, so `lastTrace` already refers to this run while it is
    // going on. Its output is searched only once `finish` is called.
    run.trace = dir_ + "/trace-" + std::to_string(++runs_) + ".log";
    run.command = args.empty() ? "" : args.front();
    args.insert(args.begin(), "terraform");
    run.process = std::make_unique<BackgroundProcess>(args, environment(run.trace, std::move(env)), dir_);
    return run;
}

ProcessResult TerraformWorkspace::finish(Background& run, std::chrono::milliseconds timeout) {
    auto code = run.process->wait(timeout);
    if (!code) {
        run.process->signal(SIGKILL);
        // The second wait gives the killed program time to be reaped and its output to be drained,
        // before `out()` and `err()` are read below.
        code = run.process->wait(std::chrono::seconds(10));
    }
    ProcessResult r{code ? *code : -1, run.process->out(), run.process->err()};
    if (!code) r.err += "\n(killed: still running after the timeout)\n";
    scan(run.command, r, run.trace);
    return r;
}

std::string TerraformWorkspace::lastTrace() const {
    // Before the first run this names trace-0.log, which no run writes, and the result is "".
    std::ifstream traceFile(dir_ + "/trace-" + std::to_string(runs_) + ".log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(traceFile)), std::istreambuf_iterator<char>());
}

void TerraformWorkspace::scan(const std::string& command, const ProcessResult& r, const std::string& trace) {
    // The hook comes first because secrets it registers must be known to the search below. Since
    // `terraform` ends here too, a hook that starts a run of its own is entered again.
    if (runHook_) runHook_();
    // The command is the first argument of the run, so callers put the subcommand ahead of its
    // options.
    const bool printsState = command == "show" || command == "output" || command == "state";
    std::ifstream traceFile(trace, std::ios::binary);
    std::string traceText((std::istreambuf_iterator<char>(traceFile)), std::istreambuf_iterator<char>());
    struct Place {
        const char* name;
        const std::string* text;
    };
    for (Place place : {Place{"standard output", printsState ? nullptr : &r.out}, Place{"standard error", &r.err},
                        Place{"trace log", &traceText}}) {
        // A null text marks the standard output of a command that prints the state.
        if (!place.text) continue;
        if (std::string find = findSecret(*place.text); !find.empty()) {
            ADD_FAILURE() << "a secret reached the " << place.name << " of `terraform " << command << "` ("
                          << trace << "): " << find;
        }
    }
}

namespace {
// Works byte by byte: "a b/é" gives "a+b%2F%C3%A9" for a query and "a%20b%2F%C3%A9" for a path.
// The loop variable must be unsigned, or bytes from 0x80 up would be negative in `isalnum` and as
// an index into `hex`.
std::string percentEscaped(const std::string& value, bool query) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        bool unreserved = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved) out += static_cast<char>(c);
        else if (query && c == ' ') out += '+';
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
}  // namespace

std::string queryEscaped(const std::string& value) { return percentEscaped(value, true); }
std::string pathEscaped(const std::string& value) { return percentEscaped(value, false); }

std::vector<std::string> secretForms(const std::string& secret) {
    // `replace` keeps `dump` from throwing on bytes that are not UTF-8. The quotes that `dump`
    // puts around the string are cut off below, since the secret may sit inside a longer JSON
    // string.
    std::string json = nlohmann::json(secret).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string ascii = nlohmann::json(secret).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string forms[] = {secret, json.substr(1, json.size() - 2), ascii.substr(1, ascii.size() - 2),
                           queryEscaped(secret), pathEscaped(secret)};
    std::vector<std::string> out;
    // A plain secret such as "abc123" is the same in all five forms and gives one entry.
    for (auto& form : forms)
        if (std::find(out.begin(), out.end(), form) == out.end()) out.push_back(std::move(form));
    return out;
}

std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, indexes 19, 22, 5 and 46, so
    // "TWFu". Written as `i + 3 <= size` because `size - 3` would wrap around for short input.
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
    }
    // One or two bytes are left, with zero bits in place of the others: "Ma" gives "TWE=" and "M"
    // gives "TQ==".
    if (size_t rest = bytes.size() - i; rest > 0) {
        unsigned n = (unsigned char)bytes[i] << 16 | (rest == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

void TerraformWorkspace::addSecret(const std::string& secret) {
    if (secret.size() < 6) return;
    std::vector<std::string> added;
    for (auto& form : secretForms(secret))
        if (std::find(secretForms_.begin(), secretForms_.end(), form) == secretForms_.end()) {
            // Copied before the next line moves it away. Only forms not known before get here, so
            // adding the same secret again does not search the old traces again.
            added.push_back(form);
            secretForms_.push_back(std::move(form));
        }
    // A secret the server issued is known only after the run that received
    // it: the traces of the runs so far are searched for it too.
    for (int run = 1; run <= runs_ && !added.empty(); ++run) {
        std::string trace = dir_ + "/trace-" + std::to_string(run) + ".log";
        std::ifstream traceFile(trace, std::ios::binary);
        std::string traceText((std::istreambuf_iterator<char>(traceFile)), std::istreambuf_iterator<char>());
        for (const auto& form : added)
            if (traceText.find(form) != std::string::npos) {
                ADD_FAILURE() << "a secret registered after run " << run << " had reached its trace log " << trace;
                // One failure per trace is enough, however many forms of the secret it holds.
                break;
            }
    }
}

std::string TerraformWorkspace::findSecret(const std::string& text) const {
    // Forms are tried in the order they were added, so the find reported is not necessarily the
    // earliest in the text.
    for (const auto& form : secretForms_) {
        size_t at = text.find(form);
        if (at == std::string::npos) continue;
        // Up to 60 bytes are kept on either side. With a 10-byte form at 100 in a text of 130,
        // that is 40 to 99 before it and the remaining 20 after it.
        size_t from = at < 60 ? 0 : at - 60;
        std::string context = text.substr(from, at - from) + "<SECRET>" +
                              text.substr(at + form.size(), std::min<size_t>(60, text.size() - at - form.size()));
        for (char& c : context)
            if (c == '\n' || c == '\r') c = ' ';
        return "..." + context + "...";
    }
    return "";
}

nlohmann::json TerraformWorkspace::showJson() {
    // `show -json` prints the state: while the state file is the same, so is
    // its answer (this saves a Terraform run, and a plugin start, per look).
    std::ifstream stateFile(dir_ + "/terraform.tfstate", std::ios::binary);
    std::string state((std::istreambuf_iterator<char>(stateFile)), std::istreambuf_iterator<char>());
    // The cached answer starts no run: `runs_`, the hook and `lastTrace` are left as they were.
    if (shown_ && state == shownState_) return *shown_;
    // This is a run like any other, with a trace of its own that becomes the last one.
    ProcessResult r = terraform({"show", "-json", "-no-color"});
    if (r.exitCode != 0) {
        ADD_FAILURE() << "terraform show -json failed (" << r.exitCode << "):\n" << r.err;
        return nullptr;
    }
    // With exceptions turned off, bad input gives a discarded value instead of a throw.
    auto parsed = nlohmann::json::parse(r.out, nullptr, false);
    if (parsed.is_discarded()) {
        ADD_FAILURE() << "terraform show -json printed no JSON:\n" << r.out;
        return nullptr;
    }
    // Both are set only after a good parse, so `shown_` always belongs to `shownState_` and a
    // failed look is tried again next time.
    shownState_ = std::move(state);
    shown_ = parsed;
    return parsed;
}

}  // namespace testsupport
