#pragma once
// The command tail: what follows the program's own name on a whole command
// line, as Windows hands it to a program in one piece.

#include <string_view>

namespace addrsieve {

// The tail of a command line of UTF-16 units. The program's name is skipped:
// - a name that opens with a double quote runs to the closing quote; the
//   tail begins after that quote and the spaces right after it (no closing
//   quote: the tail is empty);
// - a line that opens with spaces loses them and nothing else;
// - any other name runs up to the first unit of value 32 or less: a space
//   there is skipped with the spaces that follow it, anything else (a tab,
//   the end of the line) begins the tail.
// Only spaces are ever skipped; the tail itself is returned unchanged.
std::wstring_view command_tail(std::wstring_view line) noexcept;

}  // namespace addrsieve
