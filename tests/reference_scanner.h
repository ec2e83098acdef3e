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

inline bool is_delimiter(unsigned char c) {
  return address_alphabet.find(static_cast<char>(c)) == std::string_view::npos;
}

inline bool contains(const std::string& text, const std::string& pattern) {
  for (std::size_t q = 0; q + pattern.size() <= text.size(); ++q) {
    if (text.compare(q, pattern.size(), pattern) == 0) return true;
  }
  return false;
}

// One accepted "@": the candidate's first position and the address handed
// over.
struct hit {
  pos first;
  std::string address;
};

inline std::vector<hit> scan(const std::string& b, bool headers_only) {
  std::vector<hit> hits;
  const pos len = static_cast<pos>(b.size());
  auto at_pos = [&](pos p) { return static_cast<unsigned char>(b[static_cast<std::size_t>(p - 1)]); };
  for (pos at = 1; at <= len; ++at) {
    if (at_pos(at) != '@') continue;
    pos last = len;
    for (pos q = at; q <= len; ++q) {
      if (is_delimiter(at_pos(q))) {
        last = q - 1;
        break;
      }
    }
    pos r = 0;
    for (pos q = at; q >= 1; --q) {
      if (is_delimiter(at_pos(q))) {
        r = q;
        break;
      }
    }
    const pos first = r + 1;
    if (headers_only) {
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
    const std::string candidate = b.substr(static_cast<std::size_t>(first - 1),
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
