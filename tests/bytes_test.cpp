/*
 * Checks the byte-string helpers of text/bytes.h against tables of rows. Each row runs under
 * SCOPED_TRACE with shown(), so a failing row names its input. A seeded random cross-check then
 * compares them with the plain-loop versions in reference_bytes.h, and all 256 byte values are
 * lowered against reference_lower. Positions are 1-based and 0 means none. A negative start s in a
 * text of length n stands for n + 1 + s, and searches from it run backward. NUL and bytes above
 * 127 appear throughout as ordinary bytes.
 */
#include "text/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "reference_bytes.h"
#include "reference_lower.h"

namespace addrsieve {
namespace {

using namespace std::string_literals;
namespace naive = testing_support::naive;

// The type's limits, used as starts and lengths to check the answers at both edges of text_pos's
// range.
constexpr text_pos min_pos = std::numeric_limits<text_pos>::min();
constexpr text_pos max_pos = std::numeric_limits<text_pos>::max();

// Bytes outside printable ASCII shown as \xNN, so traces stay readable.
std::string shown(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Only 32 to 126 pass through as they are; control bytes, 127 and everything from 128 up are
    // escaped, so byte 10 becomes \x0a from its high and low four bits.
    if (b >= 32 && b < 127) {
      out += c;
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out + "\"";
}

// Every byte value once, in order, so index b holds byte b; the lowering and byte_set tests index
// by that.
std::string all_bytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// One search case: expected is the 1-based position found, or 0 for none.
struct search_row {
  text_pos start;
  std::string text, pattern;
  text_pos expected;
};

std::string trace_of(const search_row& r) {
  return "start=" + std::to_string(r.start) + " text=" + shown(r.text) + " pattern=" + shown(r.pattern);
}

TEST(find_text, forward_and_backward) {
  const std::string t = "abcabc";
  // Backward example: -2 in "abcabc" stands for 5, and a match must end at or before it, so "bc"
  // at 5 (ending at 6) is passed over and 2 is found; forward, the start itself is the first
  // position tried.
  const search_row rows[] = {
      {1, t, "bc", 2},
      {3, t, "bc", 5},
      {6, t, "bc", 0},   // a match must lie wholly inside the text
      {7, t, "c", 0},    // start past the end
      {1, t, "abcabcx", 0},
      {-1, t, "bc", 5},  // match ends at the last byte
      {-2, t, "bc", 2},  // the match at 5 would end past position 5
      {-6, t, "a", 1},
      {-7, t, "a", 0},   // before the first byte
      {-4, t, "c", 3},
      {-3, t, "abcabc", 0},  // effective position shorter than the pattern
      {-1, t, "abcabc", 1},
      {0, t, "a", 0},
      {0, t, "", 0},
      {1, "", "a", 0},
      {1, "", "", 0},
      {-1, "", "", 0},
      // Empty pattern: the start itself, or its effective position.
      {9, "abc", "", 9},
      {-1, "abc", "", 3},
      {-3, "abc", "", 1},
      {-4, "abc", "", 0},
      // Line breaks, searched backward from before the "@".
      {-2, "x\r\ny@z", "\r\n", 2},
      {-5, "x\r\ny@z", "\r\n", 0},
      // NUL is an ordinary byte in text and pattern.
      {1, "a\0b\0c"s, "\0c"s, 4},
      {-2, "a\0b\0c"s, "\0"s, 4},
      {1, "a\0b"s, "a\0c"s, 0},
      {1, "ab\0"s, "b"s, 2},
      // A failing first-byte candidate must not stop the search.
      {1, "aab", "ab", 2},
      {-1, "abab", "ba", 2},
  };
  for (const search_row& r : rows) {
    SCOPED_TRACE(trace_of(r));
    EXPECT_EQ(find_text(r.start, r.text, r.pattern), r.expected);
  }
}

TEST(find_text, extreme_starts) {
  const std::string t = "abcabc";  // len 6
  // At max_pos a forward search finds nothing in the 6-byte text, but an empty pattern still
  // returns the start unchanged; min_pos stands before the first byte, so it yields 0 with any
  // pattern.
  const search_row rows[] = {
      {max_pos, t, "a", 0},
      {min_pos, t, "a", 0},
      {max_pos, t, "", max_pos},
      {min_pos, t, "", 0},
      {7, t, "", 7},
      {-7, t, "", 0},
      {-6, t, "", 1},
      {min_pos, "", "", 0},
      {max_pos, "", "a", 0},
  };
  for (const search_row& r : rows) {
    SCOPED_TRACE(trace_of(r));
    EXPECT_EQ(find_text(r.start, r.text, r.pattern), r.expected);
  }
}

TEST(find_any, string_and_byte_set_forms_agree_with_rules) {
  // In this address "@" is at 4 and "." at 12, so a start of 5 passes the "@" and 13 lies beyond
  // the only ".".
  const std::string mail = "joe@example.com";
  // Here "pattern" is the set.
  const search_row rows[] = {
      {1, mail, "@.", 4},
      {5, mail, "@.", 12},
      {5, mail, ".@.@", 12},  // order and repeats don't matter
      {13, mail, "@.", 0},
      {16, mail, "@.", 0},
      {-2, "a b@c", " ", 2},  // the byte at the effective position is tested
      {-4, "a b@c", " ", 2},
      {-5, "a b@c", " ", 0},
      {-6, "a b@c", " ", 0},
      {-1, "a b@c", "@ ", 4},
      {1, "ab\0c"s, "\0"s, 3},
      {-1, "\0ab"s, "\0"s, 1},
      {0, mail, "@", 0},
      {1, "", "@", 0},
      {1, "", "", 0},
      // Empty set: the start itself, or its effective position.
      {3, "abc", "", 3},
      {9, "abc", "", 9},
      {-1, "abc", "", 3},
      {-4, "abc", "", 0},
      {max_pos, "abc", "", max_pos},
      {min_pos, "abc", "", 0},
      {max_pos, "abc", "c", 0},
      {min_pos, "abc", "a", 0},
      {4, "abc", "abc", 0},
      {-3, "abc", "abc", 1},
  };
  for (const search_row& r : rows) {
    SCOPED_TRACE(trace_of(r));
    EXPECT_EQ(find_any(r.start, r.text, r.pattern), r.expected);
    // The string form and the byte_set form must give the same answer on every row, sets with
    // repeats and NUL included.
    EXPECT_EQ(find_any(r.start, r.text, byte_set::of(r.pattern)), r.expected);
  }
}

TEST(mid_text, slices) {
  const std::string m = "abcdef";
  struct row {
    text_pos start, length;
    std::string expected;
  };
  // A negative length n becomes len + n, counted from the whole text, and goes to the end if still
  // negative; a start of 0 or one before the first byte gives an empty slice, and a length past
  // the end is cut to what remains.
  const row rows[] = {
      {2, 3, "bcd"},
      {5, 10, "ef"},     // fewer when the text ends first
      {7, 1, ""},
      {0, 3, ""},
      {1, 0, ""},
      {-2, 5, "ef"},
      {-6, 2, "ab"},     // -len is the first byte
      {-7, 2, ""},
      {1, -1, "abcde"},  // length becomes len - 1
      {2, -1, "bcdef"},  // counted from the whole length, not from start
      {1, -6, ""},       // length becomes 0
      {1, -10, "abcdef"},  // still negative: to the end
      {6, 1, "f"},
      {max_pos, 1, ""},
      {min_pos, 1, ""},
      {1, max_pos, "abcdef"},
      {6, max_pos, "f"},
      {-1, max_pos, "f"},
      {3, min_pos, "cdef"},
      {min_pos, min_pos, ""},
      {max_pos, max_pos, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("start=" + std::to_string(r.start) + " length=" + std::to_string(r.length));
    EXPECT_EQ(mid_text(m, r.start, r.length), r.expected);
  }
  // Empty text gives an empty slice whatever the arguments, and the NUL at position 2 comes back
  // as a one-byte slice.
  EXPECT_EQ(mid_text("", 1, 1), "");
  EXPECT_EQ(mid_text("", -1, -1), "");
  EXPECT_EQ(mid_text("a\0b"s, 2, 1), "\0"s);

  // The result views the argument's bytes rather than a copy.
  const std::string_view part = mid_text(m, 3, 2);
  // Position 3 is index 2, so a view begins at m.data() + 2; a copy would point into its own
  // buffer.
  EXPECT_EQ(part.data(), m.data() + 2);
}

TEST(lower_text, known_texts) {
  struct row {
    std::string text, expected;
  };
  // Each expected text is the input with reference_lower's mapping applied byte by byte; the
  // length stays the same and a NUL inside is carried through.
  const row rows[] = {
      {"Joe.Bloggs@EXAMPLE.com", "joe.bloggs@example.com"},
      {"@[`{", "@[`{"},  // 64, 91, 96, 123 sit next to the letter ranges
      {"\x8e\xc4\0Z"s, "\x84\xc4\0z"s},  // 142 -> 132; 196 stays; NUL kept
      {"", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(shown(r.text));
    EXPECT_EQ(lower_text(r.text), r.expected);
  }
}

TEST(lower_text, every_byte_value) {
  const std::string bytes = all_bytes();
  const std::string lowered = lower_text(bytes);
  // Lowering must keep the length, since the loop below indexes the result by byte value.
  ASSERT_EQ(lowered.size(), 256U);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    EXPECT_EQ(lower_byte(static_cast<unsigned char>(b)), testing_support::reference_lower(static_cast<unsigned char>(b)));
    EXPECT_EQ(static_cast<unsigned char>(lowered[static_cast<std::size_t>(b)]), testing_support::reference_lower(static_cast<unsigned char>(b)));
  }
  // lower_byte must also work in a constant expression.
  static_assert(lower_byte('Q') == 'q');
}

TEST(byte_set, membership) {
  EXPECT_TRUE(byte_set().empty());
  EXPECT_TRUE(byte_set::of("").empty());

  struct row {
    std::string members;
  };
  // Rows cover NUL, high bytes, all 256 values and a repeated member, each checked against every
  // byte by a plain string search.
  const row rows[] = {{"@."}, {"\0"s}, {"\xff\x80 "}, {all_bytes()}, {"aaa"}};
  for (const row& r : rows) {
    SCOPED_TRACE(shown(r.members));
    const byte_set set = byte_set::of(r.members);
    EXPECT_FALSE(set.empty());
    for (int b = 0; b < 256; ++b) {
      const bool expected = r.members.find(static_cast<char>(b)) != std::string::npos;
      EXPECT_EQ(set.contains(static_cast<unsigned char>(b)), expected) << "byte " << b;
    }
  }

  byte_set set;
  // Both end values must be members, one inserted twice, while their neighbours 1 and 254 stay
  // out.
  set.insert(0);
  set.insert(255);
  set.insert(255);
  EXPECT_FALSE(set.empty());
  EXPECT_TRUE(set.contains(0));
  EXPECT_TRUE(set.contains(255));
  EXPECT_FALSE(set.contains(1));
  EXPECT_FALSE(set.contains(254));
}

TEST(remove_any, deletes_set_bytes) {
  struct row {
    std::string text, set, expected;
  };
  // The literal is split as "\xff" "a\xff" so the a is not read as part of the hex escape;
  // repeated set bytes such as the two 0s change nothing.
  const row rows[] = {
      {"1.5", ".01234567890", ""},
      {"joe.2b", ".01234567890", "joeb"},
      {"joe", "", "joe"},
      {"", "abc", ""},
      {"a\0b\0"s, "\0"s, "ab"},
      {"\xff" "a\xff", "\xff", "a"},
      {"abc", "xyz", "abc"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("text=" + shown(r.text) + " set=" + shown(r.set));
    EXPECT_EQ(remove_any(r.text, r.set), r.expected);
  }
}

TEST(char_of, low_eight_bits) {
  struct row {
    std::int64_t code;
    std::string expected;
  };
  // Codes keep their low eight bits, so 256 + 66 gives B and -2 gives 0xfe; -1 alone gives an
  // empty string, although -257, with the same low byte, gives 0xff.
  const row rows[] = {
      {65, "A"},
      {0, "\0"s},
      {-1, ""},
      {256 + 66, "B"},
      {255, "\xff"},
      {-2, "\xfe"},
      {-257, "\xff"},
      {-256, "\0"s},
      {std::numeric_limits<std::int64_t>::min(), "\0"s},
      {std::numeric_limits<std::int64_t>::max(), "\xff"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("code=" + std::to_string(r.code));
    EXPECT_EQ(char_of(r.code), r.expected);
  }
}

TEST(text_equal, byte_exact) {
  struct row {
    std::string a, b;
    bool expected;
  };
  // Bytes alone decide: case, a trailing NUL, or one byte differing after a NUL each make two
  // texts unequal.
  const row rows[] = {
      {"", "", true},
      {"a", "A", false},
      {"ab", "ab\0"s, false},
      {"", "\0"s, false},
      {"a\0b"s, "a\0b"s, true},
      {"a\0b"s, "a\0c"s, false},
      {"\xe9", "\xe9", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(shown(r.a) + " vs " + shown(r.b));
    // Each pair is checked in both orders, so the comparison must not depend on argument order.
    EXPECT_EQ(text_equal(r.a, r.b), r.expected);
    EXPECT_EQ(text_equal(r.b, r.a), r.expected);
  }
}

TEST(bytes_cross_check, searches_and_slices_match_plain_loops) {
  // A fixed seed draws the same 3000 cases on every run, so a failure can be replayed.
  std::mt19937 random(20240607);
  // Three symbols, one of them NUL, make matches, near misses and embedded NULs common in short
  // texts.
  const std::string alphabet = "ab\0"s;
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const auto random_text = [&](int max_length) {
    std::string s;
    for (int n = pick(0, max_length); n > 0; --n) {
      s += alphabet[static_cast<std::size_t>(pick(0, static_cast<int>(alphabet.size()) - 1))];
    }
    return s;
  };

  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(8);
    const std::string probe = random_text(3);
    const int len = static_cast<int>(text.size());
    // Starts and lengths reach three past either end of the text, covering negative forms and both
    // out-of-range sides; the probe may be empty.
    const text_pos start = pick(-len - 3, len + 3);
    const text_pos length = pick(-len - 3, len + 3);
    SCOPED_TRACE("text=" + shown(text) + " probe=" + shown(probe) + " start=" +
                 std::to_string(start) + " length=" + std::to_string(length));

    // ASSERT stops at the first disagreement, so the trace shows only that case.
    ASSERT_EQ(find_text(start, text, probe), naive::find_text(start, text, probe));
    ASSERT_EQ(find_any(start, text, probe), naive::find_any(start, text, probe));
    ASSERT_EQ(find_any(start, text, byte_set::of(probe)), naive::find_any(start, text, probe));
    ASSERT_EQ(mid_text(text, start, length), naive::mid_text(text, start, length));
  }
}

}  // namespace
}  // namespace addrsieve
