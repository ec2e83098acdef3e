/*
 * Checks the word-at-a-time address byte classes against the byte-string tables. Each of the 256
 * byte values is placed in turn at every place of an 11-byte string of 'a's. The run finders, the
 * capital test and both lowering routines must then agree with the delimiter set and lower_byte.
 */
#include "harvest/address_bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "harvest/scanner.h"
#include "text/bytes.h"

namespace addrsieve {
namespace {

using namespace address_bytes;

// Every byte value, at every place of an eight-byte step and past it,
// judged by the word-at-a-time classes as the byte-string operations'
// tables judge it: the delimiter set and lower_byte.
TEST(address_bytes, every_byte_value_as_the_tables_have_it) {
  const byte_set delimiters = build_delimiter_set();
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    const char c = static_cast<char>(byte);
    SCOPED_TRACE(value);
    const bool address_byte = !delimiters.contains(byte);
    EXPECT_EQ(address_mask(byte) != 0, address_byte);
    // Eleven places cover every place of an eight-byte step and three past it, so the tail after a
    // whole step is checked too.
    for (std::size_t place = 0; place < 11; ++place) {
      std::string text(11, 'a');
      text[place] = c;
      EXPECT_EQ(all_address_bytes(text.data(), text.size()), address_byte);
      // For a delimiter at place 3, the forward run from 0 ends at 3, and the backward run from
      // the end starts at 4.
      EXPECT_EQ(run_end(delimiters, text.data(), 0, text.size()), address_byte ? 11 : place);
      EXPECT_EQ(run_start(delimiters, text.data(), text.size(), 0), address_byte ? 0 : place + 1);
      EXPECT_EQ(long_run_end(text.data(), 0, text.size()), address_byte ? 11 : place);
      if (!address_byte) {
        std::string run = text;
        // A run holding a delimiter is refused.
        EXPECT_FALSE(lower_address_run(run.data(), run.size()));
        continue;
      }
      const bool capital = byte >= 'A' && byte <= 'Z';
      EXPECT_EQ(has_capitals(text.data(), text.size()), capital);
      std::string lowered(text.size(), '?');
      lower_address_bytes(text.data(), text.size(), lowered.data());
      std::string expected = text;
      // Only the byte at place may change when lowered, since 'a' is already lower case.
      expected[place] = static_cast<char>(lower_byte(byte));
      EXPECT_EQ(lowered, expected);
      std::string run = text;
      EXPECT_TRUE(lower_address_run(run.data(), run.size()));
      EXPECT_EQ(run, expected);
    }
  }
}

}  // namespace
}  // namespace addrsieve
