#include "platform/command_tail.h"

#include <cstddef>

namespace addrsieve {

std::wstring_view command_tail(std::wstring_view line) noexcept {
  constexpr wchar_t quote = L'"', space = L' ';
  const auto after_spaces = [line](std::size_t from) {
    while (from < line.size() && line[from] == space) ++from;
    return line.substr(from);
  };
  if (line.empty()) return line;
  if (line.front() == quote) {
    const std::size_t closing = line.find(quote, 1);
    if (closing == std::wstring_view::npos) return line.substr(line.size());
    return after_spaces(closing + 1);
  }
  if (line.front() == space) return after_spaces(0);
  std::size_t end = 1;
  while (end < line.size() && line[end] > space) ++end;
  // A tab or any other control unit after the name belongs to the tail.
  return end < line.size() && line[end] == space ? after_spaces(end) : line.substr(end);
}

}  // namespace addrsieve
