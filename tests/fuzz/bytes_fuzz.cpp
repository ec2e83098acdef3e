// The byte-string operations against plain loops, for any text, pattern,
// start and length: near the text's edges most of the time, anywhere in
// the 64-bit range otherwise.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reference_bytes.h"
#include "text/bytes.h"

namespace {

namespace naive = addrsieve::testing_support::naive;
using addrsieve::text_pos;

template <typename T>
void expect_equal(const char* what, const T& actual, const T& expected) {
  if (actual == expected) return;
  std::fprintf(stderr, "%s differs from the plain loop\n", what);
  std::abort();
}

// A start or length: mostly within a few bytes of the text, sometimes any
// 64-bit value (the extremes included).
text_pos pick_position(FuzzedDataProvider& input, text_pos len) {
  if (input.ConsumeBool()) return input.ConsumeIntegral<text_pos>();
  return input.ConsumeIntegralInRange<text_pos>(-len - 3, len + 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string probe = input.ConsumeRandomLengthString(16);
  const std::string text = input.ConsumeRandomLengthString();
  const auto len = static_cast<text_pos>(text.size());
  const text_pos start = pick_position(input, len);
  const text_pos length = pick_position(input, len);
  const auto code = input.ConsumeIntegral<std::int64_t>();

  expect_equal("find_text", addrsieve::find_text(start, text, probe), naive::find_text(start, text, probe));
  const text_pos any = naive::find_any(start, text, probe);
  expect_equal("find_any", addrsieve::find_any(start, text, probe), any);
  expect_equal("find_any (byte_set)", addrsieve::find_any(start, text, addrsieve::byte_set::of(probe)), any);
  expect_equal("mid_text", std::string(addrsieve::mid_text(text, start, length)),
               naive::mid_text(text, start, length));
  expect_equal("lower_text", addrsieve::lower_text(text), naive::lower_text(text));
  expect_equal("remove_any", addrsieve::remove_any(text, probe), naive::remove_any(text, probe));
  expect_equal("char_of", addrsieve::char_of(code), naive::char_of(code));
  expect_equal("text_equal", addrsieve::text_equal(text, probe), naive::text_equal(text, probe));
  expect_equal("text_equal (same)", addrsieve::text_equal(text, text), true);
  return 0;
}
