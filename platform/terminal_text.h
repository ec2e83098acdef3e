#pragma once
// What may be sent to a terminal as it is. Names come from the file system
// and may hold any bytes: a control byte, or a stray byte of 128 or more
// (which some terminals take for an 8-bit control introducer), must not
// reach the terminal, where it could move the cursor, change colours or
// answer back.

#include <cstddef>
#include <string_view>

namespace addrsieve {

// The number of bytes at the start of text that form one character safe to
// show: a printable ASCII byte (32..126), or a whole, valid UTF-8 sequence
// (shortest form, no surrogate) for a character that is not a control
// (U+0080..U+009F are controls too). 0 when the first byte must be shown
// replaced instead, and for an empty text.
std::size_t printable_length(std::string_view text) noexcept;

}  // namespace addrsieve
