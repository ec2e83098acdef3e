// Fuzz target for the text of PDF files: any bytes, or a PDF built from
// fuzzed content streams (deflated, or not, and then changed or cut), read
// in reads of sizes taken from the bytes, one at a time and whole, with
// raw failing part way or not. It must never crash, hang or grow without
// bound; the read sizes must not change what comes out.

#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gzip_support.h"
#include "unwrap/pdf_text.h"
#include "unwrap/zip_members.h"
#include "zip_support.h"

namespace {

using addrsieve::io_status;
using addrsieve::pdf_text;
using addrsieve::testing_support::deflated;
using addrsieve::testing_support::string_source;

void fail(const char* what) {
  std::fprintf(stderr, "pdf: %s\n", what);
  std::abort();
}

struct pdf_read {
  std::string text;
  std::string failure;  // of the read that failed
  std::string damage;
};

// Reads the text in reads whose sizes piece(i) gives.
template <typename Pieces>
pdf_read read_all(const std::string& pdf, std::size_t fail_at, Pieces piece) {
  string_source raw(pdf);
  raw.fail_at = fail_at;
  pdf_text reader(raw);
  pdf_read out;
  std::vector<char> buffer;
  for (std::size_t i = 0;; ++i) {
    const std::size_t size = piece(i);
    buffer.resize(size);
    std::size_t got = 0;
    const io_status status = reader.read(buffer.data(), size, got);
    if (got > size) fail("a read gave more than was asked");
    out.text.append(buffer.data(), got);
    if (!status.ok) {
      out.failure = status.reason;
      if (reader.read(buffer.data(), size, got).ok || got != 0) {
        fail("a failed read was not the last");
      }
      return out;
    }
    if (got < size) break;
  }
  std::size_t got = 0;
  if (!reader.read(buffer.data(), 16, got).ok || got != 0) fail("the text's end was not the end");
  out.damage = reader.damage_after_end().reason;
  return out;
}

// A PDF of content streams built from the bytes.
std::string built_pdf(FuzzedDataProvider& data) {
  std::string pdf = "%PDF-1.7\n";
  for (int object = 1; data.remaining_bytes() > 0 && object < 12; ++object) {
    const std::string content = data.ConsumeRandomLengthString(4096);
    const int kind = data.ConsumeIntegralInRange(0, 3);
    std::string stream = content;
    std::string dict = "/Length " + std::to_string(content.size());
    if (kind == 0 || kind == 1) {
      stream = deflated(content, kind == 0 ? MAX_WBITS : -MAX_WBITS);
      dict += " /Filter /FlateDecode";
    } else if (kind == 2) {
      dict += " /Filter /DCTDecode";
    }
    pdf += std::to_string(object) + " 0 obj\n<< " + dict + " >>\nstream\n" + stream +
           "\nendstream\nendobj\n";
  }
  // Then changed and cut as the bytes say.
  const std::size_t changes = data.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < changes && !pdf.empty(); ++i) {
    pdf[data.ConsumeIntegralInRange<std::size_t>(0, pdf.size() - 1)] =
        static_cast<char>(data.ConsumeIntegral<unsigned char>());
  }
  if (data.ConsumeBool()) pdf.resize(data.ConsumeIntegralInRange<std::size_t>(0, pdf.size()));
  return pdf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const bool build = data.ConsumeBool();
  const std::size_t first = data.ConsumeIntegralInRange<std::size_t>(1, 70000);
  const std::size_t second = data.ConsumeIntegralInRange<std::size_t>(1, 300);
  const bool failing = data.ConsumeBool();
  const std::size_t fail_at = data.ConsumeIntegral<std::uint32_t>();
  const std::string pdf = build ? built_pdf(data) : data.ConsumeRemainingBytesAsString();
  (void)addrsieve::looks_like_pdf(pdf);
  const std::size_t fails = failing ? fail_at % (pdf.size() + 1) : std::string::npos;

  const pdf_read whole = read_all(pdf, fails, [](std::size_t) { return std::size_t{1} << 20; });
  const auto mixed = [first, second](std::size_t i) { return i % 2 == 0 ? first : second; };
  const pdf_read other = read_all(pdf, fails, mixed);
  if (other.text != whole.text) fail("reads of other sizes gave another text");
  if (other.failure != whole.failure || other.damage != whole.damage) {
    fail("reads of other sizes told of another end");
  }
  if (whole.text.size() <= 20000) {
    const pdf_read single = read_all(pdf, fails, [](std::size_t) { return std::size_t{1}; });
    if (single.text != whole.text) fail("single bytes gave another text");
  }
  // Each stream gives at most its bytes times the ratio or its free bytes
  // and a read's worth past them, its text shown no more than that, and a
  // few line breaks; streams need 7 bytes ("stream" and a line end).
  const std::size_t streams = pdf.size() / 7 + 1;
  const std::size_t bound = 2 * (pdf.size() * addrsieve::zip_max_inflate_ratio +
                                 streams * (addrsieve::zip_ratio_free_bytes + 65536 + 8));
  if (whole.text.size() > bound) fail("the text is longer than its bound");
  return 0;
}
