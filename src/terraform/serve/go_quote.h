#pragma once

#include <string>
#include <string_view>

namespace terraform::serve {

// A text quoted the way Go's %q writes it, for messages that must read as
// the Go plugin tooling prints them: backslash escapes for quotes,
// backslashes and control characters.
std::string goQuote(std::string_view s);

}  // namespace terraform::serve
