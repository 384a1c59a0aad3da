// Escaping of values placed into REST paths and query strings. Every value a
// caller puts into a request path goes through one of these two functions.
#pragma once

#include <string>
#include <string_view>

namespace bitbucket::client {

// Escapes a value for use as one path segment: letters, digits and
// "-_.~$&+:=@" stay; every other byte, "/" and the blank included, becomes
// "%XX" with upper-case hexadecimal digits.
std::string escapePathSegment(std::string_view value);

// Escapes a value for use in a query string: letters, digits and "-_.~" stay,
// a blank becomes "+", every other byte becomes "%XX" (upper-case digits).
std::string escapeQueryValue(std::string_view value);

// Reverses escapeQueryValue (and plain percent-escaping): "+" reads as a blank,
// "%XX" as its byte; a "%" not followed by two hexadecimal digits stays as it is.
std::string unescapeQueryValue(std::string_view value);

}  // namespace bitbucket::client
