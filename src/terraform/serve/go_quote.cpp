/*
 * Builds a double-quoted copy of a text byte by byte, escaping what would break or blur a one-line
 * message.
 */
#include "terraform/serve/go_quote.h"

namespace terraform::serve {

std::string goQuote(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up do not turn negative, pass the `< 0x20` test and index
    // outside `hex`.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                // For example, byte 0x1b becomes \x1b: high digit first, always two digits.
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 0xf];
                } else {
                    // Bytes from 0x80 up are copied as they are, which keeps UTF-8 text readable.
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace terraform::serve
