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
  // Only digits is a local part; digits and full stops are none.
  if (!other_than_digits_and_stops && contains(local, ".")) return false;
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

// The strict mode's kinds of line.
enum class line_kind { text, other_field, identifier_field, address_field };

inline line_kind kind_of_field(const std::string& name) {
  std::string lower;
  for (const char c : name) lower.push_back(static_cast<char>(reference_lower(static_cast<unsigned char>(c))));
  for (const char* field : {"from", "sender", "reply-to", "to", "cc", "bcc", "return-path",
                            "delivered-to", "x-original-to", "envelope-to", "resent-from",
                            "resent-sender", "resent-to", "resent-cc", "resent-bcc"}) {
    if (lower == field) return line_kind::address_field;
  }
  for (const char* field :
       {"message-id", "resent-message-id", "references", "in-reply-to", "content-id"}) {
    if (lower == field) return line_kind::identifier_field;
  }
  return line_kind::other_field;
}

// The kind of line each byte stands on. A line starts at the buffer's start
// and after each LF; one that starts with a field name (letters, digits,
// hyphens) and ":" is a header line of that field; one that starts with a
// space or a tab is of the kind of the line before it; any other is text.
inline std::vector<line_kind> line_kinds(const std::string& b) {
  std::vector<line_kind> kinds(b.size(), line_kind::text);
  line_kind before = line_kind::text;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = b.find('\n', start);
    if (end == std::string::npos) end = b.size();
    line_kind kind = line_kind::text;
    if (start < end && (b[start] == ' ' || b[start] == '\t')) {
      kind = before;
    } else {
      std::size_t i = start;
      while (i < end && (is_ascii_letter(b[i]) || is_ascii_digit(b[i]) || b[i] == '-')) ++i;
      if (i > start && i < end && b[i] == ':') kind = kind_of_field(b.substr(start, i - start));
    }
    for (std::size_t q = start; q < end; ++q) kinds[q] = kind;
    before = kind;
    if (end == b.size()) break;
    start = end + 1;
  }
  return kinds;
}

// The strict mode, run by run from the buffer's start: a run is grown over
// the strict alphabet, apostrophes before its first "@" (one after it ends
// the run and starts the next), and "=" on an address field's line.
inline std::vector<hit> strict_scan(const std::string& b, bool headers_only) {
  const std::vector<line_kind> kinds = line_kinds(b);
  std::vector<hit> hits;
  std::size_t i = 0;
  while (i < b.size()) {
    const std::size_t start = i;
    bool seen_at = false;
    while (i < b.size()) {
      const unsigned char c = static_cast<unsigned char>(b[i]);
      const bool apostrophe = c == '\'' && !seen_at;
      const bool equals = c == '=' && kinds[i] == line_kind::address_field;
      if (!apostrophe && !equals && is_delimiter(c, true)) break;
      seen_at = seen_at || c == '@';
      ++i;
    }
    if (i == start) {
      ++i;  // a delimiter
      continue;
    }
    if (!seen_at) continue;
    const line_kind kind = kinds[start];
    if (kind == line_kind::identifier_field) continue;
    if (headers_only && kind != line_kind::address_field) continue;
    std::string candidate = b.substr(start, i - start);
    while (!candidate.empty() &&
           (candidate.front() == '.' || candidate.front() == '-' || candidate.front() == '\'')) {
      candidate.erase(0, 1);
    }
    while (!candidate.empty() && (candidate.back() == '.' || candidate.back() == '-')) {
      candidate.pop_back();
    }
    if (!strict_accepts(candidate)) continue;
    std::string lowered;
    for (const char c : candidate) lowered.push_back(static_cast<char>(reference_lower(static_cast<unsigned char>(c))));
    hits.push_back({static_cast<pos>(start) + 1, lowered});
  }
  return hits;
}

inline std::vector<hit> scan(const std::string& b, scan_mode mode) {
  if (mode.strict) return strict_scan(b, mode.headers_only);
  std::vector<hit> hits;
  const pos len = static_cast<pos>(b.size());
  auto at_pos = [&](pos p) { return static_cast<unsigned char>(b[static_cast<std::size_t>(p - 1)]); };
  for (pos at = 1; at <= len; ++at) {
    if (at_pos(at) != '@') continue;
    pos last = len;
    for (pos q = at; q <= len; ++q) {
      if (is_delimiter(at_pos(q), false)) {
        last = q - 1;
        break;
      }
    }
    pos r = 0;
    for (pos q = at; q >= 1; --q) {
      if (is_delimiter(at_pos(q), false)) {
        r = q;
        break;
      }
    }
    const pos first = r + 1;
    if (mode.headers_only) {
      // s + 1 is where the line starts: after a CR LF pair's CR.
      pos s = 0;
      for (pos q = at - 1; q >= 1; --q) {
        if (at_pos(q) == '\r' && at_pos(q + 1) == '\n') {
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
