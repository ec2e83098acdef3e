#include "platform/wildcard.h"

#include <cstddef>
#include <vector>

namespace addrsieve {
namespace {

char folded(char byte, bool ignore_case) noexcept {
  return ignore_case && byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// The segments of path between separators, into parts.
template <class part>
void split(std::string_view path, std::string_view separators, std::vector<part>& parts) {
  parts.clear();
  for (;;) {
    const std::size_t end = path.find_first_of(separators);
    parts.emplace_back(path.substr(0, end));
    if (end == std::string_view::npos) return;
    path.remove_prefix(end + 1);
  }
}

constexpr std::string_view any_depth = "**";

// Matches a name of name_size units against a pattern of pattern_size
// units, where is_star(p) says that unit p of the pattern takes any run of
// the name's units (none included) and matches(p, n) whether unit p takes
// unit n alone. Greedy, remembering the last star: on a mismatch, that star
// swallows one more unit and the match goes on from there. At most
// O(pattern_size * name_size) steps, no recursion.
template <class star_test, class unit_test>
bool greedy_match(std::size_t pattern_size, std::size_t name_size, const star_test& is_star,
                  const unit_test& matches) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name_size) {
    if (p < pattern_size && is_star(p)) {
      star = p++;
      star_name = n;
    } else if (p < pattern_size && matches(p, n)) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern_size && is_star(p)) ++p;
  return p == pattern_size;
}

}  // namespace

bool has_wildcards(std::string_view pattern) noexcept {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool wildcard_match(std::string_view pattern, std::string_view name, bool ignore_case) noexcept {
  if (pattern == "*.*") return true;
  return greedy_match(
      pattern.size(), name.size(), [&](std::size_t p) { return pattern[p] == '*'; },
      [&](std::size_t p, std::size_t n) {
        return pattern[p] == '?' || folded(pattern[p], ignore_case) == folded(name[n], ignore_case);
      });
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

tree_matcher::tree_matcher(std::string_view rest, std::string_view separators, bool ignore_case)
    : separators_(separators), ignore_case_(ignore_case) {
  if (rest.empty()) return;
  // The whole pattern below the base, segment by segment: "**" first.
  split(rest, separators, pattern_);
  pattern_.insert(pattern_.begin(), std::string(any_depth));
  if (pattern_.back() == any_depth) pattern_.emplace_back("*");
}

bool tree_matcher::matches(std::string_view path) {
  if (pattern_.empty()) return true;
  split(path, separators_, names_);
  // The same matching as for bytes, with segments for bytes: a "**" takes
  // any run of names, any other segment exactly one.
  return greedy_match(
      pattern_.size(), names_.size(), [&](std::size_t p) { return pattern_[p] == any_depth; },
      [&](std::size_t p, std::size_t n) {
        return wildcard_match(pattern_[p], names_[n], ignore_case_);
      });
}

}  // namespace addrsieve
