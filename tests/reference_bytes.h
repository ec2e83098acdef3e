/*
 * Reference string operations that count bytes from 1 and return 0 for not found. find_text relies
 * on matches_at, and every position goes through byte_at. A negative start or length counts back
 * from the text's end.
 */
#pragma once
// Plain-loop versions of the byte-string rules, 1-based and without any
// shortcut, to compare the real operations against. Shared by the unit
// tests and the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <string>

#include "reference_lower.h"
#include "text/bytes.h"

namespace addrsieve::testing_support::naive {

inline text_pos length(const std::string& s) { return static_cast<text_pos>(s.size()); }

// pos must lie in 1..length(s); nothing here checks it.
inline char byte_at(const std::string& s, text_pos pos) { return s[static_cast<std::size_t>(pos - 1)]; }

inline bool matches_at(const std::string& text, const std::string& pattern, text_pos q) {
  // A q out of range, or a pattern that would run past the end, gives false, so callers may try
  // any q.
  if (q < 1 || q + length(pattern) - 1 > length(text)) return false;
  for (text_pos k = 0; k < length(pattern); ++k) {
    if (byte_at(text, q + k) != byte_at(pattern, k + 1)) return false;
  }
  return true;
}

inline text_pos find_text(text_pos start, const std::string& text, const std::string& pattern) {
  const text_pos len = length(text);
  if (start == 0 || len == 0) return 0;
  if (pattern.empty()) {
    if (start > 0) return start;
    // -1 stands for the last byte: with len 5, start -2 gives 4, and a start before the first byte
    // gives 0.
    return len + start + 1 < 1 ? 0 : len + start + 1;
  }
  if (start > 0) {
    for (text_pos q = start; q <= len; ++q) {
      if (matches_at(text, pattern, q)) return q;
    }
    return 0;
  }
  // Searching backwards, a match must end at or before p. For "abcab", "ab" and start -2: p is 4,
  // so q 4 is rejected and 1 is returned.
  const text_pos p = len + start + 1;
  for (text_pos q = p; q >= 1; --q) {
    if (q + length(pattern) - 1 <= p && matches_at(text, pattern, q)) return q;
  }
  return 0;
}

inline text_pos find_any(text_pos start, const std::string& text, const std::string& set) {
  const text_pos len = length(text);
  if (start == 0 || len == 0) return 0;
  if (set.empty()) {
    if (start > 0) return start;
    return len + start + 1 < 1 ? 0 : len + start + 1;
  }
  const auto in_set = [&](text_pos q) { return set.find(byte_at(text, q)) != std::string::npos; };
  if (start > 0) {
    for (text_pos q = start; q <= len; ++q) {
      if (in_set(q)) return q;
    }
    return 0;
  }
  // If len + start + 1 is below 1, the loop never runs and 0 results.
  for (text_pos q = len + start + 1; q >= 1; --q) {
    if (in_set(q)) return q;
  }
  return 0;
}

inline std::string mid_text(const std::string& text, text_pos start, text_pos length_wanted) {
  const text_pos len = length(text);
  // A negative length is counted from the text's length: with len 5, -2 keeps 3 bytes. If it is
  // still negative, the copy runs to the end.
  if (length_wanted < 0) length_wanted = len + length_wanted;
  if (start == 0) return "";
  if (start < 0) {
    if (len + start < 0) return "";
    start = len + start + 1;
  }
  std::string out;
  // q - start rather than start + length_wanted: the latter may overflow.
  for (text_pos q = start; q <= len && (length_wanted < 0 || q - start < length_wanted); ++q) {
    out += byte_at(text, q);
  }
  return out;
}

inline std::string lower_text(const std::string& text) {
  std::string out;
  for (const char c : text) out += static_cast<char>(reference_lower(static_cast<unsigned char>(c)));
  return out;
}

inline std::string remove_any(const std::string& text, const std::string& set) {
  if (set.empty()) return text;
  std::string out;
  for (const char c : text) {
    if (set.find(c) == std::string::npos) out += c;
  }
  return out;
}

inline std::string char_of(std::int64_t code) {
  if (code == -1) return "";
  // % keeps the sign of code, so -3 becomes 253, while 300 becomes 44.
  std::int64_t low = code % 256;
  if (low < 0) low += 256;
  return std::string(1, static_cast<char>(static_cast<unsigned char>(low)));
}

inline bool text_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace addrsieve::testing_support::naive
