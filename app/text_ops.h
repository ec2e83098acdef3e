#pragma once
// The run driver's own small text operations on byte strings.

#include <cstdint>
#include <string>
#include <string_view>

namespace addrsieve {

// text with every occurrence of pattern deleted, found left to right without
// overlap in one pass (pieces that meet afterwards are not searched again).
// An empty text or pattern, or a text shorter than the pattern: text as is.
std::string remove_text(std::string_view text, std::string_view pattern);

// text without its leading and trailing spaces (byte 32 only; a tab, NUL, CR
// or LF stops the trimming).
std::string_view trim_spaces(std::string_view text) noexcept;

// text without the runs of leading and trailing bytes that occur in set.
// An empty text or set: text as is.
std::string_view trim_any(std::string_view text, std::string_view set) noexcept;

// The decimal digits of number grouped by commas in threes from the right
// ("1,234,567"); "-" before a negative number; nothing else added.
std::string format_grouped(std::int64_t number);

}  // namespace addrsieve
