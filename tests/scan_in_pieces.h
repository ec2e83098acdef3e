#pragma once
// Feeds a buffer to an address_scanner the way the run driver does, in
// pieces of chosen lengths, for tests that compare the result with a scan
// of the buffer in one piece. With a follow threshold, the scanner may fetch
// bytes again from the buffer, as the run driver's scanner does from the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harvest/scanner.h"

namespace addrsieve::testing_support {

struct pieces_result {
  std::vector<std::string> addresses;  // in the order handed over
  bool overran = false;  // the scanner said it was done with more bytes than it had
  std::size_t most_kept = 0;  // the most bytes left for a next window
  int fetches = 0;            // bytes fetched again, in how many calls
  io_status status;           // the scanner's at the end
  bool room_left = false;     // a store's room was neither taken nor given back
};

// Takes fetched runs into room of its own, as the address list does, and
// adds them to the addresses handed over.
class pieces_store final : public run_store {
 public:
  explicit pieces_store(std::vector<std::string>& addresses) : addresses_(addresses) {}
  bool reserved = false;
  char* reserve(std::size_t count) override {
    reserved = true;
    room_.assign(count, '\0');
    return room_.data();
  }
  void take(std::string_view address) override {
    reserved = false;
    addresses_.emplace_back(address);
  }
  void discard() noexcept override { reserved = false; }

 private:
  std::vector<std::string>& addresses_;
  std::string room_;
};

// Serves a scanner's fetches from the bytes of a file, counting them.
inline run_fetch fetch_from(std::string_view file, int& fetches) {
  return [file, &fetches](std::uint64_t offset, char* into, std::size_t count, std::size_t& got) {
    ++fetches;
    const std::uint64_t left = offset < file.size() ? file.size() - offset : 0;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    if (got > 0) std::memcpy(into, file.data() + static_cast<std::size_t>(offset), got);
    return io_status::success();
  };
}

// Each window is the bytes the scanner kept, followed by the next piece;
// cuts are the lengths of the pieces (the rest of the buffer forms the last
// one, and a cut past the end takes what is left). With into_store, followed
// runs are fetched into a pieces_store's room.
inline pieces_result scan_in_pieces(std::string_view buffer, scan_mode mode,
                                    const std::vector<std::size_t>& cuts,
                                    std::optional<std::size_t> follow_threshold = std::nullopt,
                                    bool into_store = false) {
  pieces_result result;
  const byte_set delimiters = delimiters_of(mode);
  const address_sink sink = [&](std::string_view address) {
    result.addresses.emplace_back(address);
  };
  const run_fetch fetch = fetch_from(buffer, result.fetches);
  pieces_store store(result.addresses);
  address_scanner scanner = follow_threshold
                                ? address_scanner(mode, delimiters, sink, &fetch,
                                                  *follow_threshold,
                                                  into_store ? &store : nullptr)
                                : address_scanner(mode, delimiters, sink);
  std::string window;
  std::size_t taken = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t piece = i < cuts.size() ? std::min(cuts[i], buffer.size() - taken)
                                              : buffer.size() - taken;
    window.append(buffer.substr(taken, piece));
    taken += piece;
    const bool last = taken == buffer.size();
    const std::size_t done = scanner.scan(window, last);
    result.status = scanner.status();
    result.room_left = result.room_left || store.reserved;
    if (last) break;
    if (done > window.size()) {
      result.overran = true;
      break;
    }
    window.erase(0, done);
    result.most_kept = std::max(result.most_kept, window.size());
  }
  return result;
}

}  // namespace addrsieve::testing_support
