// gitcairn-docgen: writes the provider's documentation pages in the layout
// the Terraform registry reads (docs/index.md, docs/resources/<name>.md,
// docs/data-sources/<name>.md, docs/ephemeral-resources/<name>.md) from
// hand-written templates, the examples and
// the schema Terraform reports for the built binary
// (`terraform providers schema -json`). The engines' own schemas add what
// Terraform's schema does not carry: defaults and forced replacement.
//
//   gitcairn-docgen --schema schema.json --root <source tree> [--check]
//
// Template directives, each on a line of its own:
//   {{example}}           the type's example file as an HCL block
//   {{example "path"}}    another example file (relative to the source tree)
//   {{schema}}            the Schema section of the type (of the provider block
//                         in templates/index.md.tmpl)
//   {{import}}            the Import section built from the type's import.sh
//   {{description}}       the type's description from its schema
// Attributes are described by their schema. Where a description is one the
// provider must keep as it is but the page must say otherwise, a fenced block
// of kind "attributes" gives the page's text instead ("name: text", nested
// attributes as "parent.name: text"); it is not copied into the page. A page's description of an attribute takes the place of the
// description the schema carries (which editors show), so it says everything
// the reader needs.
//
// Every resource page's example must use the page's own type, and an Import
// section must hold at least one `terraform import` line.
//
// With --check nothing is written: the pages that would differ from the files
// under docs/ are listed and the exit status is 1.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bitbucket/provider.h"
#include "bitbucket/provider_framework.h"
#include "terraform/framework/provider.h"
#include "terraform/values/codec.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Control runs from main, which parses the schema dump, asks the linked-in engines for their facts
// and plans the provider's index page plus one page per template it finds. It passes them one at a
// time to render, which expands the directives through renderSchema, renderImport and fence.
// Attributes are matched everywhere by a dotted path such as "a.b": the engine index, the page's
// own descriptions and the schema walk must build it alike. Content errors do not stop the run;
// they gather in one list of problems that main prints at the end and turns into the exit status.
constexpr const char* kProviderSource = "registry.terraform.io/gitcairn/gitcairn";
// Template file names leave this prefix out; main puts it back to get the type name and cuts it
// off by length when it names a missing template.
constexpr const char* kPrefix = "gitcairn_";

// What the engines know of an attribute beyond Terraform's schema.
struct EngineFacts {
    // When empty, describe writes no "Defaults to" sentence.
    std::optional<std::string> defaultValue;  // as HCL
    bool forcesReplacement = false;
};
// By kind ("resource" / "data-source"), type name and attribute path ("a" or "a.b").
using EngineIndex = std::map<std::string, std::map<std::string, std::map<std::string, EngineFacts>>>;

// The result goes into the page text as it is, between backticks.
std::string literal(const terraform::values::Value& v, const terraform::values::Type& t) {
    return terraform::values::encodeJson(v, t);
}

// Flattens each type's schema, nested resources included, into one map keyed by dotted path, so
// that describe can find an attribute with a single lookup.
void indexSdk(const std::map<std::string, terraform::sdk::Resource>& types, const std::string& kind,
              EngineIndex& out) {
    for (const auto& [name, resource] : types) {
        auto& attrs = out[kind][name];
        // The lambda calls itself, which needs a named std::function captured by reference. It
        // also refers to this iteration's attrs, so it must not outlive the loop body.
        std::function<void(const terraform::sdk::SchemaMap&, const std::string&)> walk =
            [&](const terraform::sdk::SchemaMap& schema, const std::string& prefix) {
                for (const auto& [attr, s] : schema) {
                    EngineFacts facts;
                    // A conditional replacement is for the page's own text to explain.
                    facts.forcesReplacement = s.forceNew && !s.forceNewIf;
                    if (s.defaultValue) facts.defaultValue = literal(*s.defaultValue, s.valueType());
                    // A parent gets its own entry as well as its children: "a" holding "b" yields
                    // both "a" and "a.b".
                    attrs[prefix + attr] = facts;
                    if (s.elemResource) walk(s.elemResource->schema, prefix + attr + ".");
                }
            };
        walk(resource.schema, "");
    }
}

// Collects the facts of both engines under the same kind names that Page uses, since render looks
// them up by page.kind. The framework loops run last and assign whole entries, so for a type and
// attribute known to both engines the framework's facts replace the SDK's.
EngineIndex engineIndex() {
    EngineIndex out;
    terraform::sdk::Provider sdk = bitbucket::Provider();
    indexSdk(sdk.resources, "resource", out);
    indexSdk(sdk.dataSources, "data-source", out);
    auto framework = bitbucket::newGitcairnProviderFramework();
    for (const auto& factory : framework->ephemeralResources()) {
        auto resource = factory();
        if (!resource) continue;
        // The full type name is built from the provider's own type name, so it can match the names
        // in the Terraform schema.
        auto& attrs = out["ephemeral-resource"][resource->typeName(framework->typeName())];
        for (const auto& [attr, a] : resource->schema().attributes) {
            // Only a default is read here, so ephemeral attributes never get the replacement
            // sentence.
            EngineFacts facts;
            if (a.defaultValue) facts.defaultValue = literal(*a.defaultValue, a.type());
            attrs[attr] = facts;
        }
    }
    for (const auto& factory : framework->resources()) {
        auto resource = factory();
        if (!resource) continue;
        auto schema = resource->schema();
        auto& attrs = out["resource"][resource->typeName(framework->typeName())];
        // Only top-level attributes are recorded for framework types; a nested path finds no entry
        // and gets no engine sentence.
        for (const auto& [attr, a] : schema.attributes) {
            EngineFacts facts;
            if (a.defaultValue) facts.defaultValue = literal(*a.defaultValue, a.type());
            // One modifier that requires replacement is enough to mark the attribute.
            for (const auto& m : a.planModifiers)
                if (m.requiresReplacement) facts.forcesReplacement = true;
            attrs[attr] = facts;
        }
    }
    return out;
}

// Binary mode keeps line endings untouched, which the byte-for-byte comparison with existing pages
// in main relies on. A file that cannot be opened gives an empty string, not an error, so callers
// for whom absence matters test for existence first, and main catches an unreadable schema when
// parsing it.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns Terraform's JSON type notation into words. A primitive is a string and a collection is a
// pair of kind and element type, resolved by recursion: ["list", ["map", "string"]] becomes "List
// of Map of String".
std::string typeText(const json& type) {
    if (type.is_string()) {
        std::string t = type.get<std::string>();
        if (t == "string") return "String";
        if (t == "number") return "Number";
        if (t == "bool") return "Boolean";
        if (t == "dynamic") return "Dynamic";
        // An unknown primitive name is shown unchanged.
        return t;
    }
    if (type.is_array() && type.size() == 2 && type[0].is_string()) {
        std::string kind = type[0].get<std::string>();
        std::string outer = kind == "list" ? "List" : kind == "set" ? "Set" : kind == "map" ? "Map" : kind;
        return outer + " of " + typeText(type[1]);
    }
    // Any other shape falls back to its compact JSON text.
    return type.dump();
}

// Builds the id that joins a nested attribute to its own section: "a.b" gives "nestedatt--a-b".
// The link in renderBlock and the target in renderSchema must both come from here, or the links
// break.
std::string anchor(const std::string& path) {
    std::string a = "nestedatt--";
    for (char c : path) a += c == '.' ? '-' : c;
    return a;
}

// State shared by the describe calls of one page.
struct Rendering {
    // A reference to the map that render owns, so a Rendering must not outlive that call.
    const std::map<std::string, std::string>& descriptions;
    // Null for the provider page and for a type the engines do not know; no engine sentences are
    // added then.
    const std::map<std::string, EngineFacts>* engine;
    std::vector<std::string> problems;
    // Paths whose page description was used. Render compares this set with descriptions to report
    // names that match no attribute.
    std::set<std::string> described;
};

// Settles an attribute's text in three steps: the schema's description, then the page's text in
// its place if there is one, then the engine's sentences after either.
std::string describe(Rendering& r, const std::string& path, const json& attr) {
    std::string text;
    if (auto d = attr.find("description"); d != attr.end() && d->is_string() && !d->get<std::string>().empty())
        text = d->get<std::string>();
    if (auto it = r.descriptions.find(path); it != r.descriptions.end()) {
        // Recorded on use, so a misspelt name in the template stays unmarked and is reported by
        // render.
        r.described.insert(path);
        text = it->second;
    }
    // These sentences follow page text too, so a page that states the default itself would say it
    // twice. With the text "Page size." and a default of 5 the result is "Page size. Defaults to
    // `5`."
    if (r.engine) {
        if (auto it = r.engine->find(path); it != r.engine->end()) {
            if (it->second.defaultValue) text += (text.empty() ? "" : " ") + std::string("Defaults to `") +
                                                 *it->second.defaultValue + "`.";
            if (it->second.forcesReplacement) text += (text.empty() ? "" : " ") + std::string("Changing it replaces the resource.");
        }
    }
    return text;
}

// One block (the top level or a nested object): its Required / Optional /
// Read-Only lists, then the nested blocks they refer to.
void renderBlock(Rendering& r, const json& attributes, const std::string& prefix, bool topLevel, std::string& out,
                 std::vector<std::pair<std::string, json>>& nested) {
    struct Item {
        std::string name;
        std::string line;
    };
    std::vector<Item> required, optional, readOnly;
    // nlohmann::json keeps object keys sorted, so each list comes out in alphabetical order and is
    // the same on every run.
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        const std::string& name = it.key();
        const json& attr = it.value();
        const std::string path = prefix + name;
        std::string kind;
        if (attr.contains("nested_type")) {
            // A missing mode counts as "single", which is shown as plain "Attributes".
            std::string mode = attr["nested_type"].value("nesting_mode", "single");
            kind = mode == "list" ? "Attributes List" : mode == "set" ? "Attributes Set" : mode == "map" ? "Attributes Map" : "Attributes";
            // Nested attributes are only queued here; renderSchema gives them their own section
            // later, after the current block is complete.
            nested.emplace_back(path, attr["nested_type"]["attributes"]);
        } else {
            kind = typeText(attr.value("type", json("string")));
        }
        if (attr.value("sensitive", false)) kind += ", Sensitive";
        if (attr.value("write_only", false)) kind += ", Write-only";
        if (attr.value("deprecated", false)) kind += ", Deprecated";
        std::string line = "- `" + name + "` (" + kind + ")";
        std::string text = describe(r, path, attr);
        // The stock text is a last resort, used only if the schema, the page and the engine all
        // gave nothing.
        if (text.empty() && topLevel && name == "id") text = "The ID of this object.";
        if (!text.empty()) line += " " + text;
        if (attr.contains("nested_type"))
            line += " (see [below for nested schema](#" + anchor(path) + "))";
        // Required wins over optional, and what is neither is read-only. A top-level id is listed
        // as read-only even when the schema marks it optional; a nested attribute named id gets no
        // such treatment.
        const bool isRequired = attr.value("required", false);
        const bool isOptional = attr.value("optional", false);
        if (isRequired) required.push_back({name, line});
        else if (isOptional && !(topLevel && name == "id")) optional.push_back({name, line});
        else readOnly.push_back({name, line});
    }
    // Empty lists leave no heading. The top level uses real headings, while nested blocks use
    // plain labels because they already sit under a heading of their own.
    auto section = [&](const char* title, const std::vector<Item>& items) {
        if (items.empty()) return;
        out += topLevel ? std::string("### ") + title + "\n\n" : std::string(title) + ":\n\n";
        for (const auto& i : items) out += i.line + "\n";
        out += "\n";
    };
    section("Required", required);
    section("Optional", optional);
    section("Read-Only", readOnly);
}

// Renders the top level, then works through the queue of nested objects level by level. With
// top-level a and b, and c inside a, the sections come in the order a, b, a.c.
std::string renderSchema(Rendering& r, const json& block) {
    std::string out = "## Schema\n\n";
    std::vector<std::pair<std::string, json>> nested;
    renderBlock(r, block.value("attributes", json::object()), "", true, out, nested);
    // The loop counts by index and reads the size anew each time, because renderBlock appends
    // deeper objects to nested while the loop runs. Iterators could be invalidated by that growth.
    for (size_t i = 0; i < nested.size(); ++i) {
        // This has to be a copy: renderBlock may reallocate the vector while it is still reading
        // these attributes.
        auto [path, attributes] = nested[i];
        out += "<a id=\"" + anchor(path) + "\"></a>\n### Nested Schema for `" + path + "`\n\n";
        // The trailing dot makes the child paths match the keys used by the engine index and the
        // attributes block.
        renderBlock(r, attributes, path + ".", false, out, nested);
    }
    while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    return out;
}

// The words of a shell command line, with single and double quotes removed.
std::vector<std::string> shellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string cur;
    // Set once a quote opens, so that '' counts as an empty word instead of vanishing.
    bool any = false;
    char quote = 0;
    for (char c : line) {
        // Inside quotes, blanks and the other kind of quote are ordinary characters. A backslash
        // has no special meaning anywhere.
        if (quote) {
            if (c == quote) quote = 0;
            else cur += c;
        } else if (c == '\'' || c == '"') {
            // The current word goes on through a quote, so a'b c'd is the single word "ab cd".
            quote = c;
            any = true;
        } else if (c == ' ' || c == '\t') {
            // Runs of blanks produce no empty words.
            if (any || !cur.empty()) words.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
        }
    }
    // The last word has no blank after it. A quote left open simply ends with the line.
    if (any || !cur.empty()) words.push_back(cur);
    return words;
}

// Returns nothing in two cases: the script is missing, which the caller reports, or it has no
// usable line, which is reported here.
std::optional<std::string> renderImport(const fs::path& script, std::vector<std::string>& problems) {
    if (!fs::exists(script)) return std::nullopt;
    std::string text = readFile(script);
    std::string blocks, commands;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Skipping lines that start with '#' covers a shebang as well as comments.
        if (line.empty() || line[0] == '#') continue;
        auto words = shellWords(line);
        // Exactly four words are accepted, so an ID with blanks must be quoted in the script and
        // options are refused. A bad line is reported and left out while the others are still
        // used.
        if (words.size() != 4 || words[0] != "terraform" || words[1] != "import") {
            problems.push_back(script.string() + ": not a `terraform import ADDRESS ID` line: " + line);
            continue;
        }
        // The ID has lost its shell quotes, so JSON quoting turns it back into a string literal:
        // 'a/b' in the script becomes id = "a/b". The shell block below keeps the line as written.
        blocks += "import {\n  to = " + words[2] + "\n  id = " + json(words[3]).dump() + "\n}\n";
        commands += line + "\n";
    }
    // Both strings grow together, so testing one is enough.
    if (commands.empty()) {
        problems.push_back(script.string() +
                           ": no `terraform import ADDRESS ID` line, so the Import section would be empty");
        return std::nullopt;
    }
    return "## Import\n\nIn Terraform 1.5 and later, use an `import` block:\n\n```terraform\n" + blocks +
           "```\n\nOr the `terraform import` command:\n\n```shell\n" + commands + "```";
}

// Trailing line feeds are dropped so that the closing fence directly follows the last line of
// content.
std::string fence(const std::string& kind, const std::string& content) {
    std::string c = content;
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return "```" + kind + "\n" + c + "\n```";
}

struct Page {
    fs::path templatePath;
    // Also the sort key that fixes the order of pages in main.
    fs::path output;
    // Also "ephemeral-resource". The value selects the engine index entry and, with an "s" added,
    // the directory under examples/.
    std::string kind;  // "provider", "resource", "data-source"
    std::string type;  // full type name; empty for the provider
};

// Works in two passes: the first takes the attributes blocks out of the template, the second
// expands directives in what is left. All descriptions are thus known before {{schema}} is
// reached, wherever the block stands. An empty result means the binary does not serve the type,
// and main then leaves the output file alone.
std::string render(const Page& page, const fs::path& root, const json& providerSchema, const EngineIndex& engine,
                   std::vector<std::string>& problems) {
    std::string source = readFile(page.templatePath);
    std::map<std::string, std::string> descriptions;
    std::string body;
    {
        std::istringstream lines(source);
        bool inAttributes = false;
        for (std::string line; std::getline(lines, line);) {
            // The line must match exactly; a fence with trailing blanks is copied into the page
            // like other text.
            if (!inAttributes && line == "```attributes") {
                inAttributes = true;
                continue;
            }
            if (inAttributes) {
                if (line == "```") {
                    inAttributes = false;
                    continue;
                }
                // Splits at the first ": ", so the text may contain more of them: "timeout:
                // Seconds: 30" describes timeout as "Seconds: 30".
                auto colon = line.find(": ");
                if (colon == std::string::npos) {
                    if (!line.empty()) problems.push_back(page.templatePath.string() + ": not `name: text`: " + line);
                    continue;
                }
                // If a name occurs twice, the later line wins.
                descriptions[line.substr(0, colon)] = line.substr(colon + 2);
                continue;
            }
            body += line + "\n";
        }
    }

    const json* block = nullptr;
    const std::map<std::string, EngineFacts>* facts = nullptr;
    std::string exampleDir;
    if (page.kind == "provider") {
        block = &providerSchema["provider"]["block"];
    } else {
        const char* key = page.kind == "resource"      ? "resource_schemas"
                          : page.kind == "data-source" ? "data_source_schemas"
                                                       : "ephemeral_resource_schemas";
        // The key is sure to exist: main plans pages of a kind only if the provider schema
        // contains it. That matters because the JSON is const here and operator[] cannot add a
        // missing key.
        auto it = providerSchema[key].find(page.type);
        if (it == providerSchema[key].end()) {
            problems.push_back(page.templatePath.string() + ": the binary serves no " + page.kind + " " + page.type);
            return "";
        }
        block = &(*it)["block"];
        // A type without engine facts is no error; facts stays null and the page carries only the
        // schema's and the template's text.
        if (auto e = engine.find(page.kind); e != engine.end())
            if (auto t = e->second.find(page.type); t != e->second.end()) facts = &t->second;
        exampleDir = "examples/" + page.kind + "s/" + page.type;
    }
    const std::string exampleFile = page.kind == "provider"      ? "examples/provider/provider.tf"
                                    : page.kind == "resource"    ? exampleDir + "/resource.tf"
                                    : page.kind == "data-source" ? exampleDir + "/data-source.tf"
                                                                 : exampleDir + "/ephemeral-resource.tf";

    Rendering r{descriptions, facts, {}, {}};
    std::string out;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);) {
        std::string trimmed = line;
        // A directive must fill the whole line, with no blanks around it; otherwise the line is
        // copied as it stands.
        if (trimmed.rfind("{{example", 0) == 0 && trimmed.size() >= 2 && trimmed.substr(trimmed.size() - 2) == "}}") {
            // The opening part is 9 characters and the closing braces 2, so 11 are taken off:
            // {{example}} leaves an empty argument, and {{example "a/b.tf"}}, 20 long, leaves 9
            // characters, the blank and the quoted path.
            std::string arg = trimmed.substr(9, trimmed.size() - 11);
            arg.erase(0, arg.find_first_not_of(' '));
            std::string file = exampleFile;
            // With no argument the type's default example is used.
            if (!arg.empty()) file = arg.front() == '"' ? arg.substr(1, arg.size() - 2) : arg;
            if (!fs::exists(root / file)) {
                problems.push_back(page.templatePath.string() + ": no example " + file);
                continue;
            }
            std::string example = readFile(root / file);
            // Only a resource page's default example is checked; a file named by path may show
            // something else.
            if (page.kind == "resource" && arg.empty() &&
                example.find("resource \"" + page.type + "\"") == std::string::npos)
                problems.push_back(page.templatePath.string() + ": the example " + file + " declares no resource " +
                                   page.type);
            out += fence("terraform", example) + "\n";
        } else if (trimmed == "{{description}}") {
            std::string text = block->value("description", "");
            if (text.empty()) problems.push_back(page.templatePath.string() + ": {{description}} of a type without one");
            out += text + "\n";
        } else if (trimmed == "{{schema}}") {
            out += renderSchema(r, *block) + "\n";
        } else if (trimmed == "{{import}}") {
            const fs::path script = root / exampleDir / "import.sh";
            // An absent section is reported below only if the script is missing, since
            // renderImport has already reported a script without usable lines.
            auto section = renderImport(script, problems);
            if (section) out += *section + "\n";
            else if (!fs::exists(script))
                problems.push_back(page.templatePath.string() + ": {{import}} without " + exampleDir + "/import.sh");
        } else {
            out += line + "\n";
        }
    }
    // One blank line between blocks, one line feed at the end.
    std::string tidy;
    // Lets at most two line feeds through in a row. This lets the directives above end their
    // output freely, but it also reaches into example blocks, where several blank lines shrink to
    // one.
    for (char c : out) {
        if (c == '\n' && tidy.size() >= 2 && tidy[tidy.size() - 1] == '\n' && tidy[tidy.size() - 2] == '\n') continue;
        tidy += c;
    }
    while (tidy.size() >= 2 && tidy[tidy.size() - 1] == '\n' && tidy[tidy.size() - 2] == '\n') tidy.pop_back();
    out = std::move(tidy);
    for (auto& p : r.problems) problems.push_back(p);
    // A page without {{schema}} never calls describe, so every name in its attributes block is
    // reported here.
    for (const auto& [path, text] : descriptions)
        if (!r.described.count(path))
            problems.push_back(page.templatePath.string() + ": a description for `" + path +
                               "`, which the schema does not have");
    return out;
}

}  // namespace

// Exit status 2 means wrong usage; 1 means an unusable schema, a reported problem or, with
// --check, a page out of date; 0 means success.
int main(int argc, char** argv) {
    std::string schemaPath, rootPath;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--schema" && i + 1 < argc) schemaPath = argv[++i];
        else if (a == "--root" && i + 1 < argc) rootPath = argv[++i];
        else if (a == "--check") check = true;
        else {
            std::cerr << "usage: gitcairn-docgen --schema schema.json --root <source tree> [--check]\n";
            return 2;
        }
    }
    if (schemaPath.empty() || rootPath.empty()) {
        std::cerr << "usage: gitcairn-docgen --schema schema.json --root <source tree> [--check]\n";
        return 2;
    }
    // With exceptions turned off, bad JSON, including the empty text of an unreadable file, gives
    // a discarded value. It is tested first, before anything is looked up in it.
    json all = json::parse(readFile(schemaPath), nullptr, false);
    if (all.is_discarded() || !all.contains("provider_schemas") || !all["provider_schemas"].contains(kProviderSource)) {
        std::cerr << "gitcairn-docgen: " << schemaPath << " holds no schema of " << kProviderSource << "\n";
        return 1;
    }
    const json& provider = all["provider_schemas"][kProviderSource];
    const fs::path root = rootPath;
    const EngineIndex engine = engineIndex();

    std::vector<Page> pages;
    // The index page is added first and must stay there, since the sort below skips the first
    // element.
    pages.push_back({root / "templates/index.md.tmpl", root / "docs/index.md", "provider", ""});
    std::vector<std::string> problems;
    for (const auto& [kind, dir, key] : {std::tuple<std::string, std::string, std::string>{"resource", "resources", "resource_schemas"},
                                         {"data-source", "data-sources", "data_source_schemas"},
                                         {"ephemeral-resource", "ephemeral-resources", "ephemeral_resource_schemas"}}) {
        // If the provider has no types of this kind, its template directory is not looked at.
        if (!provider.contains(key)) continue;
        std::set<std::string> served;
        for (auto it = provider[key].begin(); it != provider[key].end(); ++it) served.insert(it.key());
        // Compared with served below to find types without a template. The opposite case, a
        // template without a type, is reported by render.
        std::set<std::string> templated;
        if (fs::exists(root / "templates" / dir)) {
            for (const auto& entry : fs::directory_iterator(root / "templates" / dir)) {
                std::string file = entry.path().filename().string();
                const std::string suffix = ".md.tmpl";
                // The comparison includes equality, so a file named just ".md.tmpl" is skipped and
                // name is never empty.
                if (file.size() <= suffix.size() || file.substr(file.size() - suffix.size()) != suffix) continue;
                std::string name = file.substr(0, file.size() - suffix.size());
                // For example, repo.md.tmpl under templates/resources stands for gitcairn_repo and
                // is written to docs/resources/repo.md.
                std::string type = kPrefix + name;
                templated.insert(type);
                pages.push_back({entry.path(), root / "docs" / dir / (name + ".md"), kind, type});
            }
        }
        for (const auto& type : served)
            if (!templated.count(type))
                problems.push_back("no template templates/" + dir + "/" + type.substr(std::string(kPrefix).size()) +
                                   ".md.tmpl for the " + kind + " " + type);
    }
    // Directory iteration has no fixed order; sorting keeps the messages the same from run to run.
    std::sort(pages.begin() + 1, pages.end(), [](const Page& a, const Page& b) { return a.output < b.output; });

    std::vector<std::string> differing;
    for (const auto& page : pages) {
        std::string content = render(page, root, provider, engine, problems);
        if (content.empty()) continue;
        // A page that does not exist yet reads as empty and so always counts as different, because
        // empty content was skipped just above.
        std::string current = fs::exists(page.output) ? readFile(page.output) : "";
        if (current == content) continue;
        differing.push_back(fs::relative(page.output, root).string());
        // Pages are written as the loop goes, even if problems have been found, so a run that ends
        // with status 1 may still have updated files.
        if (!check) {
            fs::create_directories(page.output.parent_path());
            std::ofstream(page.output, std::ios::binary) << content;
        }
    }
    for (const auto& p : problems) std::cerr << "gitcairn-docgen: " << p << "\n";
    if (check && !differing.empty()) {
        std::cerr << "gitcairn-docgen: these pages differ from what the templates and the binary give "
                     "(run scripts/docs.sh):\n";
        for (const auto& d : differing) std::cerr << "  " << d << "\n";
    }
    // Problems fail the run in both modes, while differing pages do so only with --check.
    if (!problems.empty() || (check && !differing.empty())) return 1;
    if (!check)
        for (const auto& d : differing) std::cout << "wrote " << d << "\n";
    return 0;
}
