// The command line's handling and the wildcard matcher against plain
// models: parse_command and its text operations (remove_text, trim_spaces,
// trim_any, format_grouped), and wildcard_match against a plain recursive
// matcher.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/text_ops.h"
#include "platform/wildcard.h"

namespace {

template <typename T>
void expect_equal(const char* what, const T& actual, const T& expected) {
  if (actual == expected) return;
  std::fprintf(stderr, "%s differs from the plain model\n", what);
  std::abort();
}

namespace plain {

bool occurs_at(const std::string& text, const std::string& pattern, std::size_t at) {
  if (at + pattern.size() > text.size()) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (text[at + k] != pattern[k]) return false;
  }
  return true;
}

std::string remove_text(const std::string& text, const std::string& pattern) {
  if (text.empty() || pattern.empty() || text.size() < pattern.size()) return text;
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (occurs_at(text, pattern, at)) {
      at += pattern.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

bool in_set(char c, const std::string& set) {
  for (const char member : set) {
    if (member == c) return true;
  }
  return false;
}

std::string trim_any(const std::string& text, const std::string& set) {
  if (text.empty() || set.empty()) return text;
  std::size_t first = 0;
  while (first < text.size() && in_set(text[first], set)) ++first;
  std::size_t end = text.size();
  while (end > first && in_set(text[end - 1], set)) --end;
  return text.substr(first, end - first);
}

std::string format_grouped(std::int64_t number) {
  std::string digits = std::to_string(number);
  std::string sign;
  if (digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return sign + out;
}

bool contains(const std::string& text, const std::string& pattern) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (occurs_at(text, pattern, at)) return true;
  }
  return false;
}

addrsieve::command parse_command(const std::vector<std::string>& arguments) {
  addrsieve::command result;
  for (std::string text : arguments) {
    if (contains(text, "/strict")) {
      result.strict = true;
      text = trim_any(remove_text(text, "/strict"), " ");
    }
    if (contains(text, "/headers")) {
      result.headers_only = true;
      text = trim_any(remove_text(text, "/headers"), " ");
    }
    if (contains(text, "/decode")) {
      result.decode = true;
      text = trim_any(remove_text(text, "/decode"), " ");
    }
    text = trim_any(text, "\" ");
    if (!text.empty()) result.patterns.push_back(text);
  }
  return result;
}

// "*" any run, "?" one byte, anything else itself; "*.*" matches all. The
// table of answers keeps the recursion polynomial.
class matcher {
 public:
  matcher(const std::string& pattern, const std::string& name) : pattern_(pattern), name_(name) {}

  bool match() { return pattern_ == "*.*" || match_from(0, 0); }

 private:
  bool match_from(std::size_t p, std::size_t n) {
    const auto key = std::make_pair(p, n);
    if (const auto known = known_.find(key); known != known_.end()) return known->second;
    bool result;
    if (p == pattern_.size()) {
      result = n == name_.size();
    } else if (pattern_[p] == '*') {
      result = match_from(p + 1, n) || (n < name_.size() && match_from(p, n + 1));
    } else {
      result = n < name_.size() && (pattern_[p] == '?' || pattern_[p] == name_[n]) &&
               match_from(p + 1, n + 1);
    }
    known_[key] = result;
    return result;
  }

  const std::string& pattern_;
  const std::string& name_;
  std::map<std::pair<std::size_t, std::size_t>, bool> known_;
};

bool has_wildcards(const std::string& pattern) { return in_set('*', pattern) || in_set('?', pattern); }

}  // namespace plain

void check_command(FuzzedDataProvider& input) {
  std::vector<std::string> arguments(input.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (std::string& argument : arguments) argument = input.ConsumeRandomLengthString(64);
  const addrsieve::command actual = addrsieve::parse_command(arguments);
  const addrsieve::command expected = plain::parse_command(arguments);
  expect_equal("headers_only", actual.headers_only, expected.headers_only);
  expect_equal("strict", actual.strict, expected.strict);
  expect_equal("decode", actual.decode, expected.decode);
  expect_equal("patterns", actual.patterns, expected.patterns);
}

void check_text_ops(FuzzedDataProvider& input) {
  const std::string pattern = input.ConsumeRandomLengthString(8);
  const std::string text = input.ConsumeRandomLengthString(256);
  expect_equal("remove_text", addrsieve::remove_text(text, pattern), plain::remove_text(text, pattern));
  expect_equal("trim_spaces", std::string(addrsieve::trim_spaces(text)), plain::trim_any(text, " "));
  expect_equal("trim_any", std::string(addrsieve::trim_any(text, pattern)), plain::trim_any(text, pattern));
  const auto number = input.ConsumeIntegral<std::int64_t>();
  expect_equal("format_grouped", addrsieve::format_grouped(number), plain::format_grouped(number));
}

void check_wildcards(FuzzedDataProvider& input) {
  const std::string pattern = input.ConsumeRandomLengthString(64);
  const std::string name = input.ConsumeRandomLengthString(64);
  expect_equal("wildcard_match", addrsieve::wildcard_match(pattern, name),
               plain::matcher(pattern, name).match());
  expect_equal("has_wildcards", addrsieve::has_wildcards(pattern), plain::has_wildcards(pattern));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: check_command(input); break;
    case 1: check_text_ops(input); break;
    default: check_wildcards(input); break;
  }
  return 0;
}
