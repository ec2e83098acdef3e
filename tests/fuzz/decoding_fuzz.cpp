// Fuzz target for the decoding of "/decode": gzip members whole, cut or
// with bytes changed, UTF-16 text and any bytes at all, read in random
// pieces. It must never crash or hang; a whole stream gives its text, and a
// cut one (or one whose read fails) a beginning of its text and a failure.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/decoded_input.h"
#include "unwrap/mime_parts.h"
#include "unwrap/pdf_text.h"
#include "bytes_input.h"
#include "gzip_support.h"

namespace {

using addrsieve::decoded_input;
using addrsieve::io_status;
using addrsieve::testing_support::bytes_input;

void fail(const char* what) {
  std::fprintf(stderr, "decoding: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int kind = input.ConsumeIntegralInRange(0, 4);
  std::string text = input.ConsumeRandomLengthString(4096);
  const std::size_t members = input.ConsumeIntegralInRange<std::size_t>(1, 3);
  const std::size_t cut = input.ConsumeIntegral<std::size_t>();
  bytes_input source;
  source.standard_input = input.ConsumeBool();
  // A gzip member's text that starts with a UTF-16 byte-order mark is read
  // as UTF-16: its decoded bytes are not the text then.
  // So is a text that is itself a gzip stream, a zip, a PDF or mail: its
  // layers are opened in turn.
  const std::string_view start = std::string_view(text).substr(0, 4);
  const bool marked_utf16 = (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') ||
                                                  (text[0] == '\xFE' && text[1] == '\xFF') ||
                                                  (text[0] == '\x1F' && text[1] == '\x8B'))) ||
                            start == std::string_view("PK\x03\x04", 4) ||
                            start == std::string_view("PK\x05\x06", 4) ||
                            addrsieve::looks_like_pdf(text.substr(0, 512)) ||
                            addrsieve::looks_like_mail(text.substr(0, 512));
  bool whole = false;    // the decoded text must be text
  bool prefix = false;   // the decoded text must begin text
  switch (kind) {
    case 0: {  // members, whole
      for (std::size_t i = 0, at = 0; i < members; ++i) {
        const std::size_t part = i + 1 == members ? text.size() - at : (text.size() - at) / 2;
        source.bytes += addrsieve::testing_support::gzip_member(std::string_view(text).substr(at, part));
        at += part;
      }
      whole = !marked_utf16;
      break;
    }
    case 1: {  // one member, cut short or its read failing
      source.bytes = addrsieve::testing_support::gzip_member(text);
      const std::size_t at = cut % source.bytes.size();
      if (input.ConsumeBool()) {
        source.bytes.resize(at);
      } else {
        source.fail_at = at;
      }
      prefix = !marked_utf16;
      break;
    }
    case 2: {  // one member with bytes changed
      source.bytes = addrsieve::testing_support::gzip_member(text);
      while (input.remaining_bytes() > 1) {
        const std::size_t at = input.ConsumeIntegral<std::size_t>() % source.bytes.size();
        source.bytes[at] = static_cast<char>(input.ConsumeIntegral<std::uint8_t>());
      }
      break;
    }
    case 3: {  // ASCII as UTF-16
      for (char& c : text) c = static_cast<char>(c & 0x7F);
      source.bytes = addrsieve::testing_support::utf16_text(text, input.ConsumeBool());
      whole = true;
      break;
    }
    default:  // anything
      source.bytes = text;
      break;
  }
  decoded_input decoded(source);
  io_status status = source.standard_input ? decoded.open_standard_input() : decoded.open_input("f");
  addrsieve::unwrap_step found;
  if (status.ok && decoded.next_text(found) &&
      found.what == addrsieve::unwrap_step::kind::problem) {
    status = found.why;
  }
  // A read that fails before the gzip header's first two bytes are in
  // leaves the input untold: the byte before the fault is handed out as it
  // is.
  const bool gzip = source.bytes.size() >= 2 && source.fail_at >= 2 &&
                    source.bytes[0] == '\x1F' && source.bytes[1] == '\x8B';
  std::string out;
  std::vector<char> buffer(1 << 16);
  for (std::size_t reads = 0; status.ok; ++reads) {
    if (reads > (std::size_t{1} << 20)) fail("the reads do not end");
    // Read sizes from the input's own bytes: small ones, and every third
    // one large.
    const std::size_t pick = size == 0 ? 0 : data[reads % size];
    const std::size_t step = 1 + pick % 97 * (reads % 3 == 0 ? 600 : 1);
    std::uint64_t got = 0;
    status = decoded.read_input(buffer.data(), std::min(step, buffer.size()), got);
    if (got > std::min(step, buffer.size())) fail("a read gave more than asked");
    out.append(buffer.data(), static_cast<std::size_t>(got));
    if (out.size() > (std::size_t{64} << 20)) fail("the output does not end");
    if (got < std::min(step, buffer.size())) break;
  }
  if (whole && (!status.ok || out != text)) fail("a whole stream did not give its text");
  if (whole && !decoded.damage_after_end().ok) fail("a whole stream was told damaged");
  // (A member cut to less than its header's first two bytes is no gzip.)
  if (prefix && gzip &&
      (out.size() > text.size() || text.compare(0, out.size(), out) != 0)) {
    fail("a cut stream gave what its text does not begin with");
  }
  decoded.close_input();
  return 0;
}
