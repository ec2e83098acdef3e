// Fuzz target for the parts of mail: any bytes, read in reads of fuzzed
// sizes, give the same stretches as read whole; stretches left part read
// are passed over to the same stretches after them; a read failure of the
// mail gives the stretches before it and a beginning of the one it cuts.
// Nothing crashes or loops, and what comes out is never longer than the
// mail.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "unwrap/mime_parts.h"
#include "zip_support.h"

namespace {

using addrsieve::io_status;
using addrsieve::mime_part;
using addrsieve::mime_parts;
using addrsieve::testing_support::string_source;

void fail(const char* what) {
  std::fprintf(stderr, "mime: %s\n", what);
  std::abort();
}

struct stretch {
  bool attachment = false;
  std::string name;
  std::string text;
  std::string failure;
};

struct mail_read {
  std::vector<stretch> stretches;
  std::string end;
  std::size_t bytes = 0;  // handed out in all
};

// Reads every stretch, the i-th read asking for size(i) bytes; at most
// `part` bytes of each stretch when part is not npos.
template <typename Sizes>
mail_read read_mail(const std::string& bytes, Sizes size, std::size_t part,
                    std::size_t fail_at = std::string::npos) {
  string_source source(bytes);
  source.fail_at = fail_at;
  const std::unique_ptr<mime_parts> mail = mime_parts::in_order(source);
  mail_read out;
  std::vector<char> buffer;
  std::size_t reads = 0;
  for (;;) {
    if (out.stretches.size() > bytes.size() + 1) fail("the stretches do not end");
    mime_part found;
    io_status why;
    if (mail->next(found, why) == mime_parts::step::ended) {
      out.end = why.reason;
      if (mail->next(found, why) != mime_parts::step::ended) fail("an ended mail goes on");
      return out;
    }
    if (!why.ok) fail("a stretch comes with a failure");
    if (!found.attachment && !found.name.empty()) fail("the mail's own text has a name");
    stretch s{found.attachment, found.name, {}, {}};
    for (;;) {
      const std::size_t ask = std::min(size(reads++), part - std::min(part, s.text.size()));
      if (ask == 0) break;
      buffer.resize(ask);
      std::size_t got = 0;
      const io_status status = mail->text().read(buffer.data(), ask, got);
      if (got > ask) fail("a read gave more than asked");
      s.text.append(buffer.data(), got);
      out.bytes += got;
      if (out.bytes > bytes.size()) fail("more came out than went in");
      if (!status.ok) {
        s.failure = status.reason;
        break;
      }
      if (got < ask) break;
    }
    out.stretches.push_back(std::move(s));
  }
}

bool same_stretch(const stretch& a, const stretch& b) {
  return a.attachment == b.attachment && a.name == b.name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::size_t> sizes(input.ConsumeIntegralInRange<std::size_t>(1, 8));
  for (std::size_t& s : sizes) s = input.ConsumeIntegralInRange<std::size_t>(1, 300);
  const std::size_t part = input.ConsumeIntegralInRange<std::size_t>(0, 200);
  const std::size_t fail_at = input.ConsumeIntegral<std::size_t>();
  const std::string mail = input.ConsumeRemainingBytesAsString();
  (void)addrsieve::looks_like_mail(std::string_view(mail).substr(0, 512));

  const auto whole = [](std::size_t) { return std::size_t{1} << 20; };
  const auto fuzzed = [&sizes](std::size_t i) { return sizes[i % sizes.size()]; };
  const mail_read a = read_mail(mail, whole, std::string::npos);
  if (!a.end.empty()) fail("a mail read whole failed");
  const mail_read b = read_mail(mail, fuzzed, std::string::npos);
  if (b.end != a.end || b.stretches.size() != a.stretches.size()) {
    fail("reads of other sizes gave other stretches");
  }
  for (std::size_t i = 0; i < a.stretches.size(); ++i) {
    if (!same_stretch(a.stretches[i], b.stretches[i]) ||
        a.stretches[i].text != b.stretches[i].text || !a.stretches[i].failure.empty() ||
        !b.stretches[i].failure.empty()) {
      fail("reads of other sizes gave other bytes");
    }
  }

  // Stretches left after their first bytes: the same ones follow.
  const mail_read c = read_mail(mail, fuzzed, part);
  if (c.stretches.size() != a.stretches.size()) fail("stretches left changed the rest");
  for (std::size_t i = 0; i < a.stretches.size(); ++i) {
    if (!same_stretch(a.stretches[i], c.stretches[i]) ||
        a.stretches[i].text.compare(0, part, c.stretches[i].text) != 0) {
      fail("stretches left changed the rest");
    }
  }

  // A failure of the mail's reads: the stretches before it whole, then a
  // beginning of the one it cuts.
  const std::size_t cut = mail.empty() ? 0 : fail_at % (mail.size() + 1);
  if (cut < mail.size()) {
    const mail_read d = read_mail(mail, fuzzed, std::string::npos, cut);
    if (d.end != "Input/output error") fail("a failure was not told");
    if (d.stretches.size() > a.stretches.size()) fail("a failure made more stretches");
    for (std::size_t i = 0; i < d.stretches.size(); ++i) {
      const stretch& got = d.stretches[i];
      const stretch& whole_one = a.stretches[i];
      const bool last = i + 1 == d.stretches.size();
      if (!same_stretch(got, whole_one)) fail("a failure changed the stretches before it");
      if (!last && (got.text != whole_one.text || !got.failure.empty())) {
        fail("a failure changed the bytes before it");
      }
      if (last && whole_one.text.compare(0, got.text.size(), got.text) != 0) {
        fail("a failure handed out bytes the mail does not give");
      }
    }
  }
  return 0;
}
