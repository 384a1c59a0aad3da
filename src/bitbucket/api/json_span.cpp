#include "bitbucket/api/json_span.h"

#include <nlohmann/json.hpp>

#include "bitbucket/api/json_record.h"

namespace bitbucket::api {
namespace {

// Spans are found in text that nlohmann-json has already accepted, so the
// scanner only needs to find where each token ends.
class JsonSpanScanner {
public:
    explicit JsonSpanScanner(std::string_view text) : text_(text) {}

    void skipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

    // A string token from its opening quote; false when it does not end.
    bool skipString() {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '\\') ++at_;  // the escaped character, a quote or a backslash among them
            else if (c == '"') return true;
        }
        return false;
    }

    // One value of any kind; nested objects and arrays are skipped whole,
    // brackets inside their strings ignored.
    bool skipValue() {
        if (peek('"')) return skipString();
        if (peek('{') || peek('[')) {
            int depth = 0;
            while (at_ < text_.size()) {
                char c = text_[at_];
                if (c == '"') {
                    if (!skipString()) return false;
                    continue;
                }
                ++at_;
                if (c == '{' || c == '[') ++depth;
                else if ((c == '}' || c == ']') && --depth == 0) return true;
            }
            return false;
        }
        std::size_t begin = at_;
        while (at_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[at_]) == std::string_view::npos) ++at_;
        return at_ > begin;
    }

    std::size_t position() const { return at_; }
    std::string_view slice(std::size_t from) const { return text_.substr(from, at_ - from); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::expected<std::optional<std::string_view>, std::string> rawJsonMember(std::string_view text,
                                                                          std::string_view key) {
    nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(std::string("the answer is not valid JSON"));
    if (!parsed.is_object()) return api::detail::wrongType(".", "object", parsed);

    const std::string malformed = "the answer is not valid JSON";
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark, which the parser skips too
    JsonSpanScanner scan(text);
    std::optional<std::string_view> found;
    scan.skipBlanks();
    if (!scan.take('{')) return std::unexpected(malformed);
    scan.skipBlanks();
    if (scan.take('}')) return found;
    for (;;) {
        scan.skipBlanks();
        std::size_t keyStart = scan.position();
        if (!scan.skipString()) return std::unexpected(malformed);
        std::string_view keyText = scan.slice(keyStart);
        nlohmann::json name = nlohmann::json::parse(keyText.begin(), keyText.end(), nullptr, false);
        scan.skipBlanks();
        if (!scan.take(':')) return std::unexpected(malformed);
        scan.skipBlanks();
        std::size_t valueStart = scan.position();
        if (!scan.skipValue()) return std::unexpected(malformed);
        if (name.is_string() && name.get_ref<const std::string&>() == key) found = scan.slice(valueStart);
        scan.skipBlanks();
        if (scan.take(',')) continue;
        if (scan.take('}')) return found;
        return std::unexpected(malformed);
    }
}

}  // namespace bitbucket::api::api
