// The command line's handling and the wildcard matcher against plain
// models: parse_command (switches only as whole arguments, or as whole
// words of a command tail), unknown_option and the text operations
// (remove_text, trim_spaces, trim_any, format_grouped), and wildcard_match
// against a plain recursive matcher.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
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

// Checks the bound first, so a match that would run past the end of text is false, not an
// out-of-range read.
bool occurs_at(const std::string& text, const std::string& pattern, std::size_t at) {
  if (at + pattern.size() > text.size()) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (text[at + k] != pattern[k]) return false;
  }
  return true;
}

std::string remove_text(const std::string& text, const std::string& pattern) {
  // Text is returned unchanged if either string is empty or the pattern is longer than the text.
  // Otherwise it scans left to right and drops non-overlapping occurrences: "aaa" without "aa"
  // leaves "a", because the scan resumes after the first removed pair.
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

// An empty text or an empty set gives the text back. end never drops below first, so text made
// only of set characters trims to "". For example, trim_any("\" ab \"", "\" ") gives "ab".
std::string trim_any(const std::string& text, const std::string& set) {
  if (text.empty() || set.empty()) return text;
  std::size_t first = 0;
  while (first < text.size() && in_set(text[first], set)) ++first;
  std::size_t end = text.size();
  while (end > first && in_set(text[end - 1], set)) --end;
  return text.substr(first, end - first);
}

// Works on the decimal string rather than the number, so the most negative int64 needs no
// negation. A comma goes before each digit whose remaining count is a multiple of three: 1234567
// has 7 digits, so commas come before the 2 and the 5, giving "1,234,567".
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

bool set_switch(const std::string& text, addrsieve::command& result) {
  // Each assignment yields true, so a match sets its flag and reports success. Only whole, exact,
  // case-sensitive words count.
  if (text == "/strict") return result.strict = true;
  if (text == "/headers") return result.headers_only = true;
  if (text == "/decode") return result.decode = true;
  return false;
}

addrsieve::command parse_arguments(const std::vector<std::string>& arguments) {
  addrsieve::command result;
  bool ended = false;
  for (const std::string& argument : arguments) {
    if (!ended && set_switch(argument, result)) continue;
    // Switches are recognised only before the first "--". That "--" records how many patterns came
    // before it; after it, "--" and "/strict" are plain patterns.
    if (!ended && argument == "--") {
      ended = true;
      result.options_end = result.patterns.size();
      continue;
    }
    // Surrounding quotes and spaces are trimmed. An argument that trims to nothing adds no
    // pattern.
    const std::string text = trim_any(argument, "\" ");
    if (!text.empty()) result.patterns.push_back(text);
  }
  return result;
}

// The tail cut into its pieces: runs of spaces and tabs outside quotes,
// and the words between them.
std::vector<std::string> pieces_of(const std::string& tail) {
  // A new piece starts whenever the input moves from blank to non-blank or back. The quote toggles
  // after it is appended, so a quote belongs to its word, and blanks inside quotes join the word.
  // For example, a "b c"  d gives "a", " ", "\"b c\"", "  ", "d".
  std::vector<std::string> pieces;
  bool quoted = false;
  bool in_blank = false;
  for (const char c : tail) {
    const bool blank = !quoted && (c == ' ' || c == '\t');
    if (pieces.empty() || blank != in_blank) pieces.emplace_back();
    in_blank = blank;
    pieces.back() += c;
    if (c == '"') quoted = !quoted;
  }
  return pieces;
}

bool only_a_switch_would_be(const std::string& word) {
  // A slash word counts as a would-be switch only if no later slash, backslash, '*' or '?' makes
  // it look like a path or a wildcard.
  if (word.empty() || word[0] != '/') return false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (in_set(word[i], "/\\*?")) return false;
  }
  return true;
}

addrsieve::command parse_tail(const std::string& tail) {
  addrsieve::command result;
  result.whole_tail = true;
  std::string rest;
  bool ended = false;
  for (const std::string& piece : pieces_of(tail)) {
    // Every piece holds at least one character, so piece[0] is always valid.
    const bool word = piece[0] != ' ' && piece[0] != '\t';
    if (word && !ended) {
      if (set_switch(piece, result)) continue;
      if (piece == "--") {
        ended = true;
        continue;
      }
      // Only the first unrecognised switch before "--" is kept. It still stays in rest as part of
      // the pattern.
      if (result.unknown_switch.empty() && only_a_switch_would_be(piece)) {
        result.unknown_switch = piece;
      }
    }
    rest += piece;
  }
  // With "--" present, options_end of 0 puts the single tail pattern after the options, so
  // unknown_option skips it.
  if (ended) result.options_end = 0;
  // Spaces are trimmed first, then quotes together with the spaces they enclosed. Recognised
  // switches leave their blank pieces behind, and this trim absorbs them.
  rest = trim_any(trim_any(rest, " "), "\" ");
  if (!rest.empty()) result.patterns.push_back(rest);
  return result;
}

// A stand-in for the file system: names of an even length exist.
bool exists(std::string_view name) { return name.size() % 2 == 0; }

std::string unknown_option(const addrsieve::command& request) {
  // A recorded unknown switch wins over any dash pattern.
  if (!request.unknown_switch.empty()) return request.unknown_switch;
  for (std::size_t i = 0; i < request.patterns.size() && i < request.options_end; ++i) {
    const std::string& pattern = request.patterns[i];
    if (pattern.size() < 2 || pattern[0] != '-') continue;
    if (pattern == "--help" || pattern == "-h" || pattern == "--version") continue;
    // A dash pattern that names an existing file is not an option.
    if (exists(pattern)) continue;
    if (!request.whole_tail) return pattern;
    std::string word;
    for (const char c : pattern) {
      if (c == ' ' || c == '\t') break;
      word += c;
    }
    return word;
  }
  return {};
}

// "*" any run, "?" one byte, anything else itself; "*.*" matches all. The
// table of answers keeps the recursion polynomial.
class matcher {
 public:
  // Holds references, so the pattern and name must outlive the matcher. In check_wildcards they
  // are locals that outlive the temporary.
  matcher(const std::string& pattern, const std::string& name) : pattern_(pattern), name_(name) {}

  // "*.*" matches every name, including names with no dot.
  bool match() { return pattern_ == "*.*" || match_from(0, 0); }

 private:
  bool match_from(std::size_t p, std::size_t n) {
    const auto key = std::make_pair(p, n);
    // Answers are memoised on (p, n), so at most (|pattern|+1)·(|name|+1) states are ever
    // computed.
    if (const auto known = known_.find(key); known != known_.end()) return known->second;
    bool result;
    if (p == pattern_.size()) {
      result = n == name_.size();
    } else if (pattern_[p] == '*') {
      // A '*' either matches nothing and the pattern moves on, or it takes one more name byte and
      // stays in place.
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

// An argument, or a tail, of random bytes and of the pieces that matter
// to the command line, so that the switches turn up often.
std::string argument_from(FuzzedDataProvider& input) {
  // Switches, separators, quotes, help words and a backslash are spliced in often, so the parsers'
  // special cases are reached.
  static const char* const pieces[] = {"/strict", "/headers", "/decode", "--", " ", "\t",
                                       "\"",       "-",        "/x",      "-h", "--help", "\\"};
  std::string argument;
  // Between zero and eight chunks are built, each either a listed piece or up to 16 random bytes.
  for (auto count = input.ConsumeIntegralInRange(0, 8); count > 0; --count) {
    if (input.ConsumeBool()) {
      argument += pieces[input.ConsumeIntegralInRange<std::size_t>(0, std::size(pieces) - 1)];
    } else {
      argument += input.ConsumeRandomLengthString(16);
    }
  }
  return argument;
}

void check_command(FuzzedDataProvider& input) {
  const bool whole_tail = input.ConsumeBool();
  // The whole-tail form always has exactly one argument, because parse_tail reads arguments[0].
  std::vector<std::string> arguments(whole_tail ? 1 : input.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (std::string& argument : arguments) argument = argument_from(input);
  const addrsieve::command actual = addrsieve::parse_command(
      arguments, whole_tail ? addrsieve::command_form::whole_tail : addrsieve::command_form::arguments);
  const addrsieve::command expected =
      whole_tail ? plain::parse_tail(arguments[0]) : plain::parse_arguments(arguments);
  expect_equal("headers_only", actual.headers_only, expected.headers_only);
  expect_equal("strict", actual.strict, expected.strict);
  expect_equal("decode", actual.decode, expected.decode);
  expect_equal("patterns", actual.patterns, expected.patterns);
  expect_equal("options_end", actual.options_end, expected.options_end);
  expect_equal("unknown_switch", actual.unknown_switch, expected.unknown_switch);
  expect_equal("whole_tail", actual.whole_tail, expected.whole_tail);
  // Both sides get the same even-length existence rule, so any difference comes from the option
  // logic.
  expect_equal("unknown_option", addrsieve::unknown_option(actual, plain::exists),
               plain::unknown_option(expected));
}

void check_text_ops(FuzzedDataProvider& input) {
  const std::string pattern = input.ConsumeRandomLengthString(8);
  const std::string text = input.ConsumeRandomLengthString(256);
  expect_equal("remove_text", addrsieve::remove_text(text, pattern), plain::remove_text(text, pattern));
  // The model trims only ' ', so tabs must survive trim_spaces.
  expect_equal("trim_spaces", std::string(addrsieve::trim_spaces(text)), plain::trim_any(text, " "));
  // The fuzzed pattern doubles as the trim set, covering empty and repeated members.
  expect_equal("trim_any", std::string(addrsieve::trim_any(text, pattern)), plain::trim_any(text, pattern));
  const auto number = input.ConsumeIntegral<std::int64_t>();
  // Covers the whole int64 range, including its minimum.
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
  // The first bytes choose the check, and the rest of the input drives it.
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: check_command(input); break;
    case 1: check_text_ops(input); break;
    default: check_wildcards(input); break;
  }
  return 0;
}
