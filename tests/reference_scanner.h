#pragma once
// The scanning steps as plainly as they can be written, 1-based, one "@" at
// a time, with no shortcut: the reference the fast scanner must agree with.
// Shared by the unit tests and the fuzz targets.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/scanner.h"
#include "reference_lower.h"

namespace addrsieve::testing_support::literal {

using pos = long long;

inline bool is_delimiter(unsigned char c, bool strict) {
  if (strict && c == '-') return false;
  return address_alphabet.find(static_cast<char>(c)) == std::string_view::npos;
}

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

inline bool contains(const std::string& text, const std::string& pattern) {
  for (std::size_t q = 0; q + pattern.size() <= text.size(); ++q) {
    if (text.compare(q, pattern.size(), pattern) == 0) return true;
  }
  return false;
}

// The strict rule for a trimmed candidate, one clause at a time.
inline bool strict_accepts(const std::string& c) {
  if (c.size() > 254) return false;
  std::size_t ats = 0;
  std::size_t a = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] == '@') {
      ++ats;
      a = i;
    }
  }
  if (ats != 1) return false;
  const std::string local = c.substr(0, a);
  const std::string domain = c.substr(a + 1);
  if (local.empty() || local.size() > 64) return false;
  bool other_than_digits_and_stops = false;
  for (const char ch : local) {
    if (ch != '.' && !is_ascii_digit(ch)) other_than_digits_and_stops = true;
  }
  if (!other_than_digits_and_stops) return false;
  if (contains(local, "..")) return false;
  std::vector<std::string> labels(1);
  for (const char ch : domain) {
    if (ch == '.') {
      labels.emplace_back();
    } else {
      labels.back().push_back(ch);
    }
  }
  if (labels.size() < 2) return false;
  for (const std::string& label : labels) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (const char ch : label) {
      if (!is_ascii_letter(ch) && !is_ascii_digit(ch) && ch != '-') return false;
    }
  }
  std::string top;
  for (const char ch : labels.back()) top.push_back(static_cast<char>(reference_lower(static_cast<unsigned char>(ch))));
  bool only_letters = true;
  for (const char ch : top) {
    if (!is_ascii_letter(ch)) only_letters = false;
  }
  const bool punycode = top.size() > 4 && top.compare(0, 4, "xn--") == 0;
  return (only_letters && top.size() >= 2) || punycode;
}

// One accepted "@": the candidate's first position and the address handed
// over.
struct hit {
  pos first;
  std::string address;
};

inline std::vector<hit> scan(const std::string& b, scan_mode mode) {
  const bool strict = mode.strict;
  std::vector<hit> hits;
  const pos len = static_cast<pos>(b.size());
  auto at_pos = [&](pos p) { return static_cast<unsigned char>(b[static_cast<std::size_t>(p - 1)]); };
  for (pos at = 1; at <= len; ++at) {
    if (at_pos(at) != '@') continue;
    pos last = len;
    for (pos q = at; q <= len; ++q) {
      if (is_delimiter(at_pos(q), strict)) {
        last = q - 1;
        break;
      }
    }
    pos r = 0;
    for (pos q = at; q >= 1; --q) {
      if (is_delimiter(at_pos(q), strict)) {
        r = q;
        break;
      }
    }
    const pos first = r + 1;
    if (mode.headers_only) {
      // s + 1 is where the line starts: after a CR LF pair's CR, or in the
      // strict mode after any LF.
      pos s = 0;
      for (pos q = at - 1; q >= 1; --q) {
        if (at_pos(q) == '\r' && at_pos(q + 1) == '\n') {
          s = q;
          break;
        }
        if (strict && at_pos(q) == '\n') {
          s = q;
          break;
        }
      }
      std::string stretch;
      for (pos q = s + 1; q <= last; ++q) stretch.push_back(static_cast<char>(reference_lower(at_pos(q))));
      if (!(contains(stretch, "to:") || contains(stretch, "from:"))) continue;
      if (contains(stretch, "-to:")) continue;
    }
    std::string candidate = b.substr(static_cast<std::size_t>(first - 1),
                                     static_cast<std::size_t>(last - first + 1));
    if (strict) {
      while (!candidate.empty() && (candidate.front() == '.' || candidate.front() == '-')) {
        candidate.erase(0, 1);
      }
      while (!candidate.empty() && (candidate.back() == '.' || candidate.back() == '-')) {
        candidate.pop_back();
      }
      if (!strict_accepts(candidate)) continue;
      std::string lowered;
      for (const char c : candidate) lowered.push_back(static_cast<char>(reference_lower(static_cast<unsigned char>(c))));
      hits.push_back({first, lowered});
      continue;
    }
    const std::size_t a = candidate.find('@') + 1;
    std::string local;
    for (std::size_t i = 0; i + 1 < a; ++i) {
      if (std::string_view(".01234567890").find(candidate[i]) == std::string_view::npos) {
        local.push_back(candidate[i]);
      }
    }
    if (local.empty()) continue;
    std::size_t d = 0;
    for (std::size_t i = a; i <= candidate.size(); ++i) {
      if (candidate[i - 1] == '.') {
        d = i;
        break;
      }
    }
    if (d == 0 || d == candidate.size()) continue;
    std::string lowered;
    for (const char c : candidate) lowered.push_back(static_cast<char>(reference_lower(static_cast<unsigned char>(c))));
    hits.push_back({first, lowered});
  }
  return hits;
}

// Several "@" of one run give the same hit again; the fast scanner hands a
// run over once, so compare against the reference with those repeats folded.
inline std::vector<std::string> folded(const std::vector<hit>& hits) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i > 0 && hits[i].first == hits[i - 1].first) continue;
    out.push_back(hits[i].address);
  }
  return out;
}

}  // namespace addrsieve::testing_support::literal
