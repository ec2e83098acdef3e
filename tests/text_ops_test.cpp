/*
 * Checks four byte-level text helpers against tables of input and expected output, each row run
 * under a trace that names its input so a failure points at its row. remove_text is expected to
 * drop non-overlapping matches left to right, trim_spaces and trim_any to strip only the ends, and
 * format_grouped to put a comma before each group of three digits, sign kept.
 */
#include "app/text_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace addrsieve {
namespace {

using namespace std::string_literals;

TEST(text_ops, remove_text) {
  struct row {
    std::string text, pattern, expected;
  };
  const row rows[] = {
      {"aaaa", "aa", ""},
      {"aaa", "aa", "a"},                  // left to right, no overlap
      {"/he/headersaders", "/headers", "/headers"},  // one pass only
      {"x/headersy.txt", "/headers", "xy.txt"},
      {"/headers *.txt /headers", "/headers", " *.txt "},
      {"/HEADERS", "/headers", "/HEADERS"},  // case-sensitive
      {"", "/headers", ""},
      {"abc", "", "abc"},
      {"ab", "abc", "ab"},                   // text shorter than pattern
      {"a\0b\0"s, "\0"s, "ab"},              // NUL is an ordinary byte
  };
  for (const row& r : rows) {
    SCOPED_TRACE("text=" + r.text + " pattern=" + r.pattern);
    // One pass: in "/he/headersaders" the single match of "/headers" is removed and the "/headers"
    // left behind is not searched again.
    EXPECT_EQ(remove_text(r.text, r.pattern), r.expected);
  }
}

TEST(text_ops, trim_spaces_strips_only_byte_32) {
  struct row {
    std::string text, expected;
  };
  const row rows[] = {
      {"  a b  ", "a b"},
      {"\t  a  ", "\t  a"},  // a leading tab stops the trimming
      {"a\r\n ", "a\r\n"},
      {"\0 a"s, "\0 a"s},
      {"    ", ""},
      {"", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("text=[" + r.text + "]");
    // Only byte 32 counts, so in "\t  a  " the tab ends the leading trim and the spaces after it
    // stay.
    EXPECT_EQ(trim_spaces(r.text), r.expected);
  }
}

TEST(text_ops, trim_any_strips_runs_of_set_bytes) {
  struct row {
    std::string text, set, expected;
  };
  const row rows[] = {
      {"\"my mail.txt\"", "\" ", "my mail.txt"},
      {" \" \"a\"b\" \" ", "\" ", "a\"b"},  // set bytes inside stay
      {"\"\" \"", "\" ", ""},
      {"abc", "", "abc"},
      {"", "\" ", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("text=[" + r.text + "]");
    // The set bytes are stripped as runs from each end only, so " \" \"a\"b\" \" " keeps the inner
    // quote in a"b.
    EXPECT_EQ(trim_any(r.text, r.set), r.expected);
  }
}

TEST(text_ops, format_grouped) {
  struct row {
    std::int64_t number;
    std::string expected;
  };
  const row rows[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {65536, "65,536"},
      {1234567, "1,234,567"},
      {2147483647, "2,147,483,647"},
      {5368709120, "5,368,709,120"},  // a 5 GiB file
      {-1234, "-1,234"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  // The minimum's magnitude, 9,223,372,036,854,775,808, is one more than the int64 maximum, so
  // this row checks that the digits come out right without negating the value.
  for (const row& r : rows) {
    SCOPED_TRACE(r.number);
    EXPECT_EQ(format_grouped(r.number), r.expected);
  }
}

}  // namespace
}  // namespace addrsieve
