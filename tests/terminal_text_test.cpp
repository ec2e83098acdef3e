#include "platform/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace addrsieve {
namespace {

using namespace std::string_literals;

TEST(terminal_text, printable_length) {
  struct row {
    std::string text;
    std::size_t expected;
  };
  const row rows[] = {
      {"", 0},
      {"a", 1},
      {" ~", 1},
      {"\x1b[2J", 0},  // escape
      {"\x7f", 0},
      {"\0"s, 0},
      {"\t", 0},
      {"\n", 0},
      {"\xc3\xa9x", 2},           // U+00E9
      {"\xc2\xa0", 2},            // U+00A0, the first after the C1 controls
      {"\xc2\x9b", 0},            // U+009B, the 8-bit CSI
      {"\xc2\x80", 0},            // U+0080
      {"\x9b", 0},                // a raw 8-bit CSI byte
      {"\xc0\xaf", 0},            // overlong "/"
      {"\xc1\xbf", 0},            // overlong
      {"\xe0\x80\xaf", 0},        // overlong, three bytes
      {"\xe0\xa0\x80", 3},        // U+0800
      {"\xe2\x82\xac", 3},        // U+20AC
      {"\xed\x9f\xbf", 3},        // U+D7FF
      {"\xed\xa0\x80", 0},        // a surrogate
      {"\xef\xbf\xbd", 3},        // U+FFFD
      {"\xf0\x8f\xbf\xbf", 0},    // overlong, four bytes
      {"\xf0\x90\x80\x80", 4},    // U+10000
      {"\xf4\x8f\xbf\xbf", 4},    // U+10FFFF
      {"\xf4\x90\x80\x80", 0},    // past U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"\xff", 0},
      {"\xc3", 0},                // cut short by the end of the text
      {"\xe2\x82", 0},
      {"\xe2\x82x", 0},           // cut short by another byte
      {"\xc3\xc3\xa9", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.text));
    EXPECT_EQ(printable_length(r.text), r.expected);
  }
}

}  // namespace
}  // namespace addrsieve
