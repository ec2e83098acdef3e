#include "platform/pages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace addrsieve {
namespace {

TEST(prepare_pages, leaves_every_byte_as_it_was) {
  // Pages written already and pages never written, whole and in part, and
  // ranges too small to hold a whole page: the hint changes no byte.
  constexpr std::size_t size = std::size_t{4} << 20;
  const std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
  constexpr std::size_t written = size / 2;
  for (std::size_t i = 0; i < written; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
  const std::vector<std::pair<std::size_t, std::size_t>> ranges = {
      {0, size}, {1, written}, {written - 3, 5}, {12345, 0}, {written + 17, 100000},
  };
  for (const auto& [start, bytes] : ranges) prepare_pages(block.get() + start, bytes);
  for (std::size_t i = 0; i < written; ++i) {
    ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
  }
  // The rest is writable as before.
  for (std::size_t i = written; i < size; ++i) block[i] = 0x5A;
  EXPECT_EQ(block[size - 1], 0x5A);
}

}  // namespace
}  // namespace addrsieve
