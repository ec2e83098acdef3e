// The scanner, in both modes, against the plain step-by-step reference: the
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

const addrsieve::byte_set delimiters = addrsieve::build_delimiter_set();

void report(const char* how, bool headers_only, const addresses& found, const addresses& expected) {
  std::fprintf(stderr, "%s, headers_only=%d: %zu addresses found, %zu expected\n", how,
               headers_only ? 1 : 0, found.size(), expected.size());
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

void compare(const std::string& buffer, bool headers_only) {
  addresses found;
  addrsieve::scan_buffer_for_addresses(
      buffer, headers_only, delimiters,
      [&found](std::string_view address) { found.emplace_back(address); });
  namespace literal = addrsieve::testing_support::literal;
  const addresses expected = literal::folded(literal::scan(buffer, headers_only));
  if (found != expected) report("one piece", headers_only, found, expected);

  namespace support = addrsieve::testing_support;
  const support::pieces_result in_blocks =
      support::scan_in_pieces(buffer, headers_only, random_cuts(buffer));
  if (in_blocks.overran) report("blocks: more bytes claimed than given", headers_only, {}, {});
  if (in_blocks.addresses != expected) report("blocks", headers_only, in_blocks.addresses, expected);
  // The same cuts, with runs longer than a few bytes followed.
  const std::size_t follow_after = buffer.size() % 17;
  const support::pieces_result followed =
      support::scan_in_pieces(buffer, headers_only, random_cuts(buffer), follow_after);
  if (followed.overran || !followed.status.ok ||
      followed.most_kept > std::max<std::size_t>(follow_after, 4)) {
    report("followed: more bytes claimed or kept than allowed, or a failure", headers_only, {}, {});
  }
  if (followed.addresses != expected) {
    report("followed", headers_only, followed.addresses, expected);
  }
  // And fetched into room that the receiver provides.
  const support::pieces_result stored =
      support::scan_in_pieces(buffer, headers_only, random_cuts(buffer), follow_after, true);
  if (stored.room_left || !stored.status.ok) {
    report("followed into a store: room left over, or a failure", headers_only, {}, {});
  }
  if (stored.addresses != expected) {
    report("followed into a store", headers_only, stored.addresses, expected);
  }
  // Short buffers also in blocks of every single size.
  if (buffer.size() > 64) return;
  for (std::size_t block = 1; block < buffer.size(); ++block) {
    const support::pieces_result even = support::scan_in_pieces(
        buffer, headers_only, std::vector<std::size_t>(buffer.size() / block + 1, block));
    if (even.overran || even.addresses != expected) {
      report("even blocks", headers_only, even.addresses, expected);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string buffer(reinterpret_cast<const char*>(data), size);
  compare(buffer, false);
  compare(buffer, true);
  return 0;
}
