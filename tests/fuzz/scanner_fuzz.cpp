// The scanner, in both modes, against the plain step-by-step reference: the
// same addresses in the same order for every buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "harvest/scanner.h"
#include "reference_scanner.h"

namespace {

using addresses = std::vector<std::string>;

const addrsieve::byte_set delimiters = addrsieve::build_delimiter_set();

void compare(const std::string& buffer, bool headers_only) {
  addresses found;
  addrsieve::scan_buffer_for_addresses(
      buffer, headers_only, delimiters,
      [&found](std::string_view address) { found.emplace_back(address); });
  namespace literal = addrsieve::testing_support::literal;
  const addresses expected = literal::folded(literal::scan(buffer, headers_only));
  if (found == expected) return;
  std::fprintf(stderr, "headers_only=%d: %zu addresses found, %zu expected\n", headers_only ? 1 : 0,
               found.size(), expected.size());
  for (std::size_t i = 0; i < found.size() || i < expected.size(); ++i) {
    std::fprintf(stderr, "  %3zu found [%s] expected [%s]\n", i,
                 i < found.size() ? found[i].c_str() : "-", i < expected.size() ? expected[i].c_str() : "-");
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string buffer(reinterpret_cast<const char*>(data), size);
  compare(buffer, false);
  compare(buffer, true);
  return 0;
}
