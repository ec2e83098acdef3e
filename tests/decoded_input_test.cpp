#include "app/decoded_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bytes_input.h"
#include "gzip_support.h"

namespace addrsieve {
namespace {

using testing_support::bytes_input;
using testing_support::gzip_member;
using testing_support::utf16_text;
using encoding = decoded_input::encoding;

struct decoding {
  encoding found = encoding::plain;
  std::string text;
  io_status status;
};

// Opens the input, tells its encoding and reads it to its end (or its
// failure) in reads of `step` bytes, each full but the last.
decoding decode_all(bytes_input& input, std::size_t step) {
  decoded_input decoded(input);
  decoding result;
  result.status = input.standard_input ? decoded.open_standard_input() : decoded.open_input("f");
  if (result.status.ok) result.status = decoded.find_encoding(result.found);
  std::string buffer(step, '\0');
  while (result.status.ok) {
    std::uint64_t got = 0;
    result.status = decoded.read_input(buffer.data(), step, got);
    result.text.append(buffer, 0, static_cast<std::size_t>(got));
    if (got < step) break;
  }
  decoded.close_input();
  return result;
}

TEST(decoded_input, tells_the_encoding_and_decodes_in_reads_of_any_size) {
  const std::string text = "From: ann@example.org\r\n" + std::string(300000, 'x') + " bob@example.net";
  struct row {
    std::string name, bytes;
    encoding found;
  };
  const row rows[] = {
      {"plain", text, encoding::plain},
      {"gzip", gzip_member(text), encoding::gzip},
      {"two members", gzip_member(text.substr(0, 1000)) + gzip_member(text.substr(1000)),
       encoding::gzip},
      {"padded", gzip_member(text) + std::string(1000, '\0'), encoding::gzip},
      {"utf-16le", utf16_text(text, false), encoding::utf16_le},
      {"utf-16be", utf16_text(text, true), encoding::utf16_be},
  };
  for (const row& r : rows) {
    for (const bool standard_input : {false, true}) {
      for (const std::size_t step : {1u, 7u, 4096u, 1u << 20}) {
        if (step == 1 && r.bytes.size() > 2000000) continue;
        SCOPED_TRACE(r.name + (standard_input ? " from standard input" : "") + ", reads of " +
                     std::to_string(step));
        bytes_input input;
        input.bytes = r.bytes;
        input.standard_input = standard_input;
        const decoding result = decode_all(input, step);
        EXPECT_TRUE(result.status.ok) << result.status.reason;
        EXPECT_EQ(result.found, r.found);
        EXPECT_TRUE(result.text == text) << result.text.size() << " bytes";
      }
    }
  }
}

TEST(decoded_input, short_inputs_are_plain) {
  for (const std::string bytes : {"", "\x1F", "\xFF", "ab"}) {
    bytes_input input;
    input.bytes = bytes;
    const decoding result = decode_all(input, 16);
    EXPECT_TRUE(result.status.ok);
    EXPECT_EQ(result.found, encoding::plain);
    EXPECT_EQ(result.text, bytes);
  }
}

TEST(decoded_input, a_plain_file_is_still_a_file) {
  bytes_input input;
  input.bytes = "plain text with a@b.cd";
  decoded_input decoded(input);
  ASSERT_TRUE(decoded.open_input("f").ok);
  encoding found = encoding::gzip;
  ASSERT_TRUE(decoded.find_encoding(found).ok);
  EXPECT_EQ(found, encoding::plain);
  std::uint64_t length = 0;
  ASSERT_TRUE(decoded.input_length(length).ok);
  EXPECT_EQ(length, input.bytes.size());
  char some[4];
  std::size_t got = 0;
  ASSERT_TRUE(decoded.read_at(18, some, 4, got).ok);
  EXPECT_EQ(std::string(some, got), "b.cd");
}

TEST(decoded_input, faults_keep_what_was_decoded_before_them) {
  const std::string text = std::string(200000, 'a') + " first@example.com " + std::string(200000, 'b');
  const std::string member = gzip_member(text);
  std::string damaged = member;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  std::string bad_check = member;
  bad_check[bad_check.size() - 6] = static_cast<char>(bad_check[bad_check.size() - 6] ^ 1);
  struct row {
    std::string name, bytes;
    std::size_t fail_at;
    std::string reason_start;
    // Bytes decoded from a damaged stream before its damage shows may be
    // wrong; otherwise what comes out before the fault is the text's start.
    bool exact = true;
  };
  const row rows[] = {
      {"damaged", damaged, std::string::npos, "the compressed data is damaged (", false},
      {"a wrong check value", bad_check, std::string::npos, "the compressed data is damaged ("},
      {"cut short", member.substr(0, member.size() - 10), std::string::npos,
       "the compressed data ends early"},
      {"a header only", member.substr(0, 2), std::string::npos, "the compressed data ends early"},
      {"other bytes after padding", member + std::string(8, '\0') + "x", std::string::npos,
       "the compressed data is followed by other bytes"},
      {"no member after a member", member + "trailing text", std::string::npos,
       "the compressed data is damaged ("},
      {"a read failing", member, member.size() / 2, "Input/output error"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bytes_input input;
    input.bytes = r.bytes;
    input.fail_at = r.fail_at;
    const decoding result = decode_all(input, 4096);
    EXPECT_FALSE(result.status.ok);
    EXPECT_EQ(result.status.reason.rfind(r.reason_start, 0), 0u) << result.status.reason;
    if (r.exact) {
      EXPECT_LE(result.text.size(), text.size());
      EXPECT_EQ(text.compare(0, result.text.size(), result.text), 0);
    }
  }
  // A fault late in the stream keeps the address before it.
  bytes_input late;
  late.bytes = member.substr(0, member.size() - 10);
  const decoding cut = decode_all(late, 4096);
  EXPECT_NE(cut.text.find("first@example.com"), std::string::npos);
}

}  // namespace
}  // namespace addrsieve
