#include "app/decoded_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bytes_input.h"
#include "gzip_support.h"

#include <zlib.h>

namespace addrsieve {
namespace {

using testing_support::bytes_input;
using testing_support::gzip_member;
using testing_support::utf16_text;
struct decoding {
  bool is_file = false;  // read as the file it is, undecoded
  std::string text;
  io_status status;   // a failure, or the damage that ended the bytes
  bool cut = false;   // the bytes stopped with a failed read
};

// Opens the input, tells its encoding and reads it to its end (or its
// failure) in reads of `step` bytes, each full but the last.
decoding decode_all(bytes_input& input, std::size_t step) {
  decoded_input decoded(input);
  decoding result;
  result.status = input.standard_input ? decoded.open_standard_input() : decoded.open_input("f");
  unwrap_step found;
  if (result.status.ok && decoded.next_text(found) &&
      found.what == unwrap_step::kind::problem) {
    result.status = found.why;
  }
  result.is_file = decoded.text_is_file();
  std::string buffer(step, '\0');
  while (result.status.ok) {
    std::uint64_t got = 0;
    result.status = decoded.read_input(buffer.data(), step, got);
    result.text.append(buffer, 0, static_cast<std::size_t>(got));
    result.cut = !result.status.ok;
    if (got < step) break;
  }
  if (result.status.ok) result.status = decoded.damage_after_end();
  decoded.close_input();
  return result;
}

TEST(decoded_input, tells_the_encoding_and_decodes_in_reads_of_any_size) {
  // (Not mail: a first line that is a header field would make it one.)
  const std::string text = "Write to ann@example.org\r\n" + std::string(300000, 'x') + " bob@example.net";
  struct row {
    std::string name, bytes;
  };
  const row rows[] = {
      {"plain", text},
      {"gzip", gzip_member(text)},
      {"two members", gzip_member(text.substr(0, 1000)) + gzip_member(text.substr(1000))},
      {"padded", gzip_member(text) + std::string(1000, '\0')},
      {"utf-16le", utf16_text(text, false)},
      {"utf-16be", utf16_text(text, true)},
      // A compressed export: the gzip file's text is told like a file's.
      {"gzip of utf-16le", gzip_member(utf16_text(text, false))},
      {"gzip of utf-16be", gzip_member(utf16_text(text, true)) + std::string(8, '\0')},
      {"gzip of gzip", gzip_member(gzip_member(text))},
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
        // Only a plain file is read as the file it is.
        EXPECT_EQ(result.is_file, r.name == "plain" && !standard_input);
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
    EXPECT_TRUE(result.is_file);
    EXPECT_EQ(result.text, bytes);
  }
}

TEST(decoded_input, a_plain_file_is_still_a_file) {
  bytes_input input;
  input.bytes = "plain text with a@b.cd";
  decoded_input decoded(input);
  ASSERT_TRUE(decoded.open_input("f").ok);
  unwrap_step found;
  ASSERT_TRUE(decoded.next_text(found));
  EXPECT_EQ(found.what, unwrap_step::kind::text);
  EXPECT_TRUE(decoded.text_is_file());
  std::uint64_t length = 0;
  ASSERT_TRUE(decoded.input_length(length).ok);
  EXPECT_EQ(length, input.bytes.size());
  char some[4];
  std::size_t got = 0;
  ASSERT_TRUE(decoded.read_at(18, some, 4, got).ok);
  EXPECT_EQ(std::string(some, got), "b.cd");
}

TEST(decoded_input, whether_any_read_may_wait_is_its_files_to_say) {
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits);
    bytes_input input;
    input.reads_may_wait = waits;
    const decoded_input decoded(input);
    EXPECT_EQ(decoded.any_read_may_wait(), waits);
  }
}

TEST(decoded_input, faults_keep_what_was_decoded_before_them) {
  const std::string text = std::string(200000, 'a') + " first@example.com " + std::string(200000, 'b');
  const std::string member = gzip_member(text);
  std::string damaged = member;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  std::string bad_check = member;
  bad_check[bad_check.size() - 6] = static_cast<char>(bad_check[bad_check.size() - 6] ^ 1);
  // Letters that do not repeat, so that the second member gives text as
  // soon as its data begins.
  std::string more = " second@example.org ";
  for (unsigned seed = 1; more.size() < 3000;) {
    seed = seed * 1103515245u + 12345u;
    more += static_cast<char>('a' + (seed >> 16) % 26);
  }
  const std::string second = gzip_member(more);
  // How the bytes end: cut where the fault stands (a run open there may be
  // cut), or at the end of a whole text, the damage told afterwards.
  enum class ending { cut, whole, either };
  struct row {
    std::string name, bytes;
    std::size_t fail_at;
    std::string reason_start;
    ending end;
    // The text that comes out; when cut, it need only begin the text.
    std::string out = {};
    // Bytes decoded from a damaged stream before its damage shows may be
    // wrong; otherwise what comes out before the fault is the text's start.
    bool exact = true;
  };
  const std::size_t no_fault = std::string::npos;
  const row rows[] = {
      {"damaged", damaged, no_fault, "the compressed data is damaged (", ending::either, text,
       false},
      {"a wrong check value", bad_check, no_fault,
       "the compressed data is damaged (incorrect data check)", ending::whole, text},
      {"cut short in its data", member.substr(0, member.size() - 10), no_fault,
       "the compressed data ends early", ending::cut, text},
      {"a trailer cut short", member.substr(0, member.size() - 4), no_fault,
       "the compressed data ends early", ending::whole, text},
      {"a header only", member.substr(0, 2), no_fault, "the compressed data ends early",
       ending::whole, ""},
      {"other bytes after padding", member + std::string(8, '\0') + "x", no_fault,
       "the compressed data is followed by other bytes", ending::whole, text},
      {"no member after a member", member + "JUNK", no_fault,
       "the compressed data is damaged (incorrect header check)", ending::whole, text},
      {"a second member cut short", member + second.substr(0, second.size() - 12), no_fault,
       "the compressed data ends early", ending::cut, text + more},
      {"a second member's header cut short", member + second.substr(0, 5), no_fault,
       "the compressed data ends early", ending::whole, text},
      {"a read failing in the data", member, member.size() / 2, "Input/output error", ending::cut,
       text},
      {"a read failing after the data", member, member.size() - 3, "Input/output error",
       ending::whole, text},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const bool standard_input : {false, true}) {
      bytes_input input;
      input.bytes = r.bytes;
      input.fail_at = r.fail_at;
      input.standard_input = standard_input;
      const decoding result = decode_all(input, 4096);
      EXPECT_FALSE(result.status.ok);
      EXPECT_EQ(result.status.reason.rfind(r.reason_start, 0), 0u) << result.status.reason;
      if (r.end != ending::either) {
        EXPECT_EQ(result.cut, r.end == ending::cut);
      }
      if (!r.exact) continue;
      if (result.cut) {
        EXPECT_LT(result.text.size(), r.out.size());
        EXPECT_EQ(r.out.compare(0, result.text.size(), result.text), 0);
      } else {
        EXPECT_TRUE(result.text == r.out) << result.text.size() << " bytes";
      }
    }
  }
  // A fault late in the stream keeps the address before it.
  bytes_input late;
  late.bytes = member.substr(0, member.size() - 10);
  const decoding cut = decode_all(late, 4096);
  EXPECT_NE(cut.text.find("first@example.com"), std::string::npos);
}

TEST(decoded_input, a_cut_stream_gives_the_same_text_in_reads_of_any_size) {
  // Long matches: zlib may still hold text when the compressed bytes run
  // out, which small reads must get as large ones do.
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) {
    text += "line " + std::to_string(i % 50) + " of the same few, to@example.org\n";
  }
  const std::string member = gzip_member(text);
  for (const std::size_t cut : {member.size() / 3, member.size() / 2, member.size() - 12}) {
    SCOPED_TRACE(cut);
    bytes_input whole_reads;
    whole_reads.bytes = member.substr(0, cut);
    const decoding large = decode_all(whole_reads, 1u << 20);
    for (const std::size_t step : {1u, 3u, 4096u}) {
      SCOPED_TRACE(step);
      bytes_input input;
      input.bytes = whole_reads.bytes;
      const decoding small = decode_all(input, step);
      EXPECT_EQ(small.status.reason, large.status.reason);
      EXPECT_TRUE(small.text == large.text) << small.text.size() << " and " << large.text.size();
    }
  }
}

TEST(decoded_input, gzip_header_fields_are_passed_over) {
  // Extra field, name, comment and header check, as gzip may write them;
  // a header check that does not match is damage.
  const std::string body = gzip_member("name@example.org").substr(10);
  std::string header = {'\x1F', '\x8B', 8, 0x1E, 0, 0, 0, 0, 0, 3};
  header += std::string("\x03\x00xyz", 5) + "file.txt" + '\0' + "a comment" + '\0';
  const auto check = static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(header.data()),
                                                 static_cast<uInt>(header.size())));
  for (const bool right : {true, false}) {
    const unsigned stored = right ? check & 0xFFFF : (check + 1) & 0xFFFF;
    bytes_input input;
    input.bytes = header + static_cast<char>(stored & 0xFF) + static_cast<char>(stored >> 8) + body;
    const decoding result = decode_all(input, 64);
    EXPECT_FALSE(result.is_file);
    EXPECT_EQ(result.text, right ? "name@example.org" : "");
    EXPECT_EQ(result.status.reason,
              right ? "" : "the compressed data is damaged (header crc mismatch)");
  }
}

}  // namespace
}  // namespace addrsieve
