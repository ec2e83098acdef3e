#pragma once

#include <string_view>

namespace addrsieve {

// True when name matches pattern, byte for byte and case-sensitively: "*"
// matches any run of bytes (none included), "?" exactly one byte, every
// other byte only itself. "*.*" is special: it matches every name, also
// names without a dot. Runs in O(|name| * |pattern|) at worst, no recursion.
bool wildcard_match(std::string_view pattern, std::string_view name) noexcept;

// True when the pattern holds a "*" or "?".
bool has_wildcards(std::string_view pattern) noexcept;

}  // namespace addrsieve
