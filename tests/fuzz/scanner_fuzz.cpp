// The scanner, in every mode, against the plain step-by-step reference: the
// same addresses in the same order for every buffer, whether the scanner is
// given the buffer in one piece or in blocks of any sizes, and whether it
// keeps the runs open at a block's end or follows them and fetches them
// again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "harvest/scanner.h"
#include "reference_scanner.h"
#include "scan_in_pieces.h"

namespace {

using addresses = std::vector<std::string>;

using addrsieve::scan_mode;

void report(const char* how, scan_mode mode, const addresses& found, const addresses& expected) {
  std::fprintf(stderr, "%s, headers_only=%d strict=%d: %zu addresses found, %zu expected\n", how,
               mode.headers_only ? 1 : 0, mode.strict ? 1 : 0, found.size(), expected.size());
  for (std::size_t i = 0; i < found.size() || i < expected.size(); ++i) {
    std::fprintf(stderr, "  %3zu found [%s] expected [%s]\n", i,
                 i < found.size() ? found[i].c_str() : "-", i < expected.size() ? expected[i].c_str() : "-");
  }
  std::abort();
}

// Block lengths for buffer, drawn from a generator seeded by its bytes, so
// that every input is cut its own way and a finding replays exactly. Mostly
// short blocks, so that cuts fall inside runs, CR LF pairs and header names.
std::vector<std::size_t> random_cuts(const std::string& buffer) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ buffer.size();
  for (const char c : buffer) state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  std::vector<std::size_t> cuts;
  for (std::size_t total = 0; total < buffer.size();) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const std::size_t cut = (state & 3) == 0 ? static_cast<std::size_t>(state >> 40) % 4096
                                             : static_cast<std::size_t>(state >> 40) % 9;
    cuts.push_back(cut);
    total += cut;
  }
  return cuts;
}

void compare(const std::string& buffer, scan_mode mode) {
  addresses found;
  addrsieve::scan_buffer_for_addresses(
      buffer, mode, addrsieve::delimiters_of(mode),
      [&found](std::string_view address) { found.emplace_back(address); });
  namespace literal = addrsieve::testing_support::literal;
  const addresses expected = literal::folded(literal::scan(buffer, mode));
  if (found != expected) report("one piece", mode, found, expected);

  namespace support = addrsieve::testing_support;
  const support::pieces_result in_blocks =
      support::scan_in_pieces(buffer, mode, random_cuts(buffer));
  if (in_blocks.overran) report("blocks: more bytes claimed than given", mode, {}, {});
  if (in_blocks.addresses != expected) report("blocks", mode, in_blocks.addresses, expected);
  // The same cuts, with runs longer than a few bytes followed.
  const std::size_t follow_after = buffer.size() % 17;
  const support::pieces_result followed =
      support::scan_in_pieces(buffer, mode, random_cuts(buffer), follow_after);
  // The strict mode follows no run, and keeps at most what can still become
  // an address (with the few bytes of context that the header test needs).
  const std::size_t most_kept =
      mode.strict ? addrsieve::longest_mail_address + 4 : std::max<std::size_t>(follow_after, 4);
  if (followed.overran || !followed.status.ok || followed.most_kept > most_kept ||
      (mode.strict && followed.fetches != 0)) {
    report("followed: more bytes claimed or kept than allowed, or a failure", mode, {}, {});
  }
  if (followed.addresses != expected) {
    report("followed", mode, followed.addresses, expected);
  }
  // And fetched into room that the receiver provides.
  const support::pieces_result stored =
      support::scan_in_pieces(buffer, mode, random_cuts(buffer), follow_after, true);
  if (stored.room_left || !stored.status.ok) {
    report("followed into a store: room left over, or a failure", mode, {}, {});
  }
  if (stored.addresses != expected) {
    report("followed into a store", mode, stored.addresses, expected);
  }
  // Short buffers also in blocks of every single size.
  if (buffer.size() > 64) return;
  for (std::size_t block = 1; block < buffer.size(); ++block) {
    const support::pieces_result even = support::scan_in_pieces(
        buffer, mode, std::vector<std::size_t>(buffer.size() / block + 1, block));
    if (even.overran || even.addresses != expected) {
      report("even blocks", mode, even.addresses, expected);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string buffer(reinterpret_cast<const char*>(data), size);
  for (const bool strict : {false, true}) {
    for (const bool headers_only : {false, true}) compare(buffer, scan_mode{headers_only, strict});
  }
  return 0;
}
