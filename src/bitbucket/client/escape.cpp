/*
 * Converts values byte by byte to and from their percent-escaped form. Paths and query strings
 * need separate functions because "+" is an ordinary character in a path but stands for a blank in
 * a query.
 */
#include "bitbucket/client/escape.h"

namespace bitbucket::client {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Compares ASCII ranges directly because std::isalnum depends on the locale and could let other
// bytes through unescaped.
bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void appendEscaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// For example, "a b/c" becomes "a%20b%2Fc". A "%" is escaped as well, so escaping a value twice
// changes it again. Dots stay, so ".." comes out unchanged.
std::string escapePathSegment(std::string_view value) {
    std::string out;
    out.reserve(value.size() + value.size() / 2);
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '-': case '_': case '.': case '~':
            case '$': case '&': case '+': case ':': case '=': case '@':
                out += ch;
                break;
            default:
                if (isAlnum(c)) out += ch;
                else appendEscaped(out, c);
        }
    }
    return out;
}

std::string escapeQueryValue(std::string_view value) {
    std::string out;
    out.reserve(value.size() + value.size() / 2);
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += ch;
        else if (c == ' ') out += '+';
        else appendEscaped(out, c);
    }
    return out;
}

std::string unescapeQueryValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 &&
                   hexValue(value[i + 2]) >= 0) {
            // Skipping both digits means decoded text is not read again: "%2541" gives "%41", not
            // "A".
            out += static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace bitbucket::client
