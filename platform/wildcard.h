#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace addrsieve {

// True when name matches pattern, byte for byte: "*" matches any run of
// bytes (none included), "?" exactly one byte, every other byte only itself,
// letters in the same case unless ignore_case (ASCII letters only). "*.*"
// is special: it matches every name, also names without a dot. Runs in
// O(|name| * |pattern|) at worst, no recursion.
bool wildcard_match(std::string_view pattern, std::string_view name,
                    bool ignore_case = false) noexcept;

// True when the pattern holds a "*" or "?".
bool has_wildcards(std::string_view pattern) noexcept;

// A tree pattern has a path segment that is exactly "**": it stands for any
// depth of folders, none included. base is what comes before that segment
// (empty, or ending in a separator), rest what comes after it and its
// separator ("" when the pattern ends with it). Without such a segment,
// is_tree is false and the pattern is no tree pattern ("a**b" is not one).
struct tree_pattern {
  bool is_tree = false;
  std::string_view base;
  std::string_view rest;
};
tree_pattern split_tree(std::string_view pattern, std::string_view separators) noexcept;

// Matches the paths of files below a tree's base (names joined by any byte
// of separators) against rest, the part of its tree pattern after the
// "**", split into segments once for the whole walk: an empty rest takes
// every file; otherwise "**" matches any number of folders (there too, and
// at rest's start), and every other segment one name by wildcard_match. A
// final "**" stands for any depth of folders and any file in them.
class tree_matcher {
 public:
  tree_matcher() = default;
  tree_matcher(std::string_view rest, std::string_view separators, bool ignore_case = false);

  bool matches(std::string_view path);

 private:
  std::vector<std::string> pattern_;  // the segments, "**" first; empty: every file
  std::string separators_;
  bool ignore_case_ = false;
  std::vector<std::string_view> names_;  // the path's names, reused from path to path
};

}  // namespace addrsieve
