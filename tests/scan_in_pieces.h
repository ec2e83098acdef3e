#pragma once
// Feeds a buffer to an address_scanner the way the run driver does, in
// pieces of chosen lengths, for tests that compare the result with a scan
// of the buffer in one piece.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/scanner.h"

namespace addrsieve::testing_support {

struct pieces_result {
  std::vector<std::string> addresses;  // in the order handed over
  bool overran = false;  // the scanner said it was done with more bytes than it had
};

// Each window is the bytes the scanner kept, followed by the next piece;
// cuts are the lengths of the pieces (the rest of the buffer forms the last
// one, and a cut past the end takes what is left).
inline pieces_result scan_in_pieces(std::string_view buffer, bool headers_only,
                                    const std::vector<std::size_t>& cuts) {
  pieces_result result;
  const byte_set delimiters = build_delimiter_set();
  const address_sink sink = [&](std::string_view address) {
    result.addresses.emplace_back(address);
  };
  address_scanner scanner(headers_only, delimiters, sink);
  std::string window;
  std::size_t taken = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t piece = i < cuts.size() ? std::min(cuts[i], buffer.size() - taken)
                                              : buffer.size() - taken;
    window.append(buffer.substr(taken, piece));
    taken += piece;
    const bool last = taken == buffer.size();
    const std::size_t done = scanner.scan(window, last);
    if (last) break;
    if (done > window.size()) {
      result.overran = true;
      break;
    }
    window.erase(0, done);
  }
  return result;
}

}  // namespace addrsieve::testing_support
