// Fuzz target for the text of markup: any bytes, fed whole, in pieces of
// lengths read from the bytes themselves and a byte at a time, give the
// same text; each feed's output stays within its bound; a reader that read
// other markup before reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "unwrap/markup_text.h"

namespace {

using addrsieve::markup_text;

// Bytes a feed may give beyond its own (held from the feeds before), and
// the held values of inline tags, let out at most once a feed.
constexpr std::size_t carried_bytes = 64;
constexpr std::size_t held_values = 4096;

void fail(const char* what) {
  std::fprintf(stderr, "markup: %s\n", what);
  std::abort();
}

// The text of markup fed in pieces; piece(i) is the length of the i-th.
template <typename Pieces>
std::string text_of(markup_text& reader, std::string_view markup, Pieces piece) {
  std::string out;
  for (std::size_t at = 0, i = 0; at < markup.size(); ++i) {
    const std::string_view part = markup.substr(at, piece(i));
    const std::size_t before = out.size();
    reader.feed(part, out);
    if (out.size() - before > part.size() + carried_bytes + held_values) {
      fail("a feed gave more than its bound");
    }
    at += part.size();
  }
  const std::size_t before = out.size();
  reader.finish(out);
  if (out.size() - before > carried_bytes + held_values) fail("finish gave more than its bound");
  if (out.size() > markup.size()) fail("the text is longer than the markup");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view markup(reinterpret_cast<const char*>(data), size);
  (void)addrsieve::looks_like_markup(markup.substr(0, addrsieve::markup_head_bytes));

  markup_text reader;
  const std::string whole = text_of(reader, markup, [size](std::size_t) { return size; });
  // Piece lengths from the bytes: mostly short, every third one long (only
  // asked for while bytes are left).
  const auto fuzzed = [data, size](std::size_t i) {
    const std::size_t pick = data[(i * 7 + 3) % size];
    return 1 + pick % 31 * (i % 3 == 0 ? 97 : 1);
  };
  const auto single = [](std::size_t) { return std::size_t{1}; };
  if (text_of(reader, markup, fuzzed) != whole) fail("pieces gave another text");
  if (size <= 8192 && text_of(reader, markup, single) != whole) {
    fail("single bytes gave another text");
  }
  // A fresh reader and one used before (and finished part way) agree.
  markup_text used;
  (void)text_of(used, markup.substr(0, size / 2), fuzzed);
  if (text_of(used, markup, fuzzed) != whole) fail("a reader used before gave another text");
  return 0;
}
