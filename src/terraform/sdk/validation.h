// Ready-made validation functions for schema attributes.
#pragma once

#include <string>
#include <vector>

#include "terraform/sdk/schema.h"

namespace terraform::sdk {

// The value must be one of `allowed` (exact, case-sensitive comparison):
// "expected <key> to be one of ["a" "b"], got <value>".
ValidateFunc StringInSlice(std::vector<std::string> allowed);

// The integer must lie in [min, max]:
// "expected <key> to be in the range (<min> - <max>), got <value>".
ValidateFunc IntBetween(int64_t min, int64_t max);

// The integer must be at least `min`: "expected <key> to be at least (<min>), got <value>".
ValidateFunc IntAtLeast(int64_t min);

// A list of texts in Go's %q form: ["a" "b"].
std::string quoteList(const std::vector<std::string>& items);

}  // namespace terraform::sdk
