#include "platform/wildcard.h"

#include <cstddef>
#include <vector>

namespace addrsieve {
namespace {

char folded(char byte, bool ignore_case) noexcept {
  return ignore_case && byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

std::vector<std::string_view> segments(std::string_view path, std::string_view separators) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = path.find_first_of(separators);
    parts.push_back(path.substr(0, end));
    if (end == std::string_view::npos) return parts;
    path.remove_prefix(end + 1);
  }
}

constexpr std::string_view any_depth = "**";

}  // namespace

bool has_wildcards(std::string_view pattern) noexcept {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool wildcard_match(std::string_view pattern, std::string_view name, bool ignore_case) noexcept {
  if (pattern == "*.*") return true;
  // Greedy matching that remembers the last "*": on a mismatch, let that star
  // swallow one more byte and retry from there.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' ||
                folded(pattern[p], ignore_case) == folded(name[n], ignore_case))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

tree_pattern split_tree(std::string_view pattern, std::string_view separators) noexcept {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = pattern.find_first_of(separators, start);
    const std::string_view segment = pattern.substr(start, end - start);
    if (segment == any_depth) {
      const std::string_view rest =
          end == std::string_view::npos ? std::string_view{} : pattern.substr(end + 1);
      return {true, pattern.substr(0, start), rest};
    }
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

bool tree_match(std::string_view rest, std::string_view path, std::string_view separators,
                bool ignore_case) {
  if (rest.empty()) return true;
  // The whole pattern below the base, segment by segment: "**" first.
  std::vector<std::string_view> pattern = segments(rest, separators);
  pattern.insert(pattern.begin(), any_depth);
  if (pattern.back() == any_depth) pattern.push_back("*");
  const std::vector<std::string_view> names = segments(path, separators);
  // The same greedy matching as for bytes, with segments for bytes: a "**"
  // takes any run of names, any other segment exactly one.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < names.size()) {
    if (p < pattern.size() && pattern[p] == any_depth) {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && wildcard_match(pattern[p], names[n], ignore_case)) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == any_depth) ++p;
  return p == pattern.size();
}

}  // namespace addrsieve
