/*
 * Small byte-string helpers for the run driver: deleting every match of a pattern, trimming bytes
 * from both ends, and writing an integer in comma groups.
 */
#include "app/text_ops.h"

#include <algorithm>

namespace addrsieve {

std::string remove_text(std::string_view text, std::string_view pattern) {
  if (text.empty() || pattern.empty() || text.size() < pattern.size()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t from = 0;
  for (auto hit = text.find(pattern); hit != std::string_view::npos;
       hit = text.find(pattern, from)) {
    result.append(text.substr(from, hit - from));
    // Searching on from the end of the whole match keeps hits from overlapping: removing "aa" from
    // "aaa" leaves "a".
    from = hit + pattern.size();
  }
  result.append(text.substr(from));
  return result;
}

std::string_view trim_spaces(std::string_view text) noexcept { return trim_any(text, " "); }

std::string_view trim_any(std::string_view text, std::string_view set) noexcept {
  if (text.empty() || set.empty()) return text;
  const auto first = text.find_first_not_of(set);
  // Every byte is in set: an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::string format_grouped(std::int64_t number) {
  // Work on the magnitude as unsigned, so that the most negative value has
  // one too.
  auto magnitude = static_cast<std::uint64_t>(number);
  // Two's complement negation in unsigned arithmetic: -9223372036854775808 becomes
  // 9223372036854775808, which has no signed form.
  if (number < 0) magnitude = ~magnitude + 1;
  std::string reversed;
  int digits = 0;
  do {
    // Digits go in lowest first, so 1234 builds "432,1", which the reversal below turns into
    // "1,234".
    if (digits > 0 && digits % 3 == 0) reversed.push_back(',');
    reversed.push_back(static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
    ++digits;
  } while (magnitude != 0);
  if (number < 0) reversed.push_back('-');
  return {reversed.rbegin(), reversed.rend()};
}

}  // namespace addrsieve
