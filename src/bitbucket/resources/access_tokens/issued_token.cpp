/*
 * Handles answers to token creations that were refused, and builds the errors for unusable
 * provider data. issuedToken needs a body that parses as JSON, while maskTokenMember scans plain
 * text and so also works on a broken or truncated body. Callers use the first to find the token to
 * record or revoke and the second to quote the body in a diagnostic. The functions share no state.
 */
#include "bitbucket/resources/access_tokens/issued_token.h"

#include <cctype>

#include "bitbucket/client/transport.h"

namespace bitbucket::resources::access_tokens {

std::optional<IssuedToken> issuedToken(std::string_view body) {
    nlohmann::json answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!answer.is_object()) return std::nullopt;
    auto id = answer.find("id");
    if (id == answer.end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
    IssuedToken issued{id->get<std::string>(), std::nullopt, {}};
    if (auto value = answer.find("token"); value != answer.end() && value->is_string())
        issued.token = value->get<std::string>();
    // Moved last, because `id` and `value` point into `answer`; the strings they lead to have been
    // copied by now.
    issued.answer = std::move(answer);
    return issued;
}

std::string maskTokenMember(std::string_view text) {
    static constexpr std::string_view kKey = "\"token\"";
    const std::string mask(::bitbucket::client::transport::kMask);
    // Checks the bound itself, so the loops below stop at the end of the text. The cast is needed
    // because isspace is undefined for negative char values.
    auto blank = [&](size_t at) { return at < text.size() && std::isspace(static_cast<unsigned char>(text[at])); };
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(kKey, from);
        if (at == std::string_view::npos) break;
        size_t value = at + kKey.size();
        while (blank(value)) ++value;
        // No colon follows, so this is a value, as in "kind":"token", and is copied unchanged.
        if (value >= text.size() || text[value] != ':') {
            out.append(text.substr(from, value - from));
            from = value;
            continue;
        }
        ++value;
        while (blank(value)) ++value;
        out.append(text.substr(from, value - from));
        if (value < text.size() && text[value] == '"') {
            // A backslash skips two characters, so an escaped quote does not end the value. That
            // can step past the end of a truncated text, hence the bound checks below.
            size_t end = value + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            out += '"' + mask;
            if (end < text.size()) out += '"';
            from = end < text.size() ? end + 1 : text.size();
        } else {
            // A bare value such as 123 or null runs to the next comma, bracket, brace or blank.
            size_t end = value;
            while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' && !blank(end)) ++end;
            if (end > value) out += mask;
            from = end;
        }
    }
    out.append(text.substr(std::min(from, text.size())));
    return out;
}

terraform::framework::ProviderDataErrors providerDataErrors(const std::string& kind) {
    namespace fw = terraform::framework;
    // `kind` is captured by copy because the function is called after this one has returned.
    return {[kind](const std::string& heldType) {
                return fw::Diagnostic::error("Unexpected " + kind + " Configure Type",
                                             "Expected *bitbucket.GitcairnProvider, got: " + heldType +
                                                 ". Please report this issue to the provider developers.");
            },
            fw::Diagnostic::error("Unconfigured HTTP Client",
                                  "Expected a configured HTTP client, but the provider has not been configured. "
                                  "Please report this issue to the provider developers.")};
}

}  // namespace bitbucket::resources::access_tokens
