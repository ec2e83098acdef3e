#pragma once
// Reading an open file at offsets, for the tests of both platforms' file
// services.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace addrsieve::testing_support {

// Between two sequential reads of the open file, whose bytes are `bytes`
// (300,000 or more), reads at offsets: each gives the bytes found there, as
// many as there are, and the sequential reads go on where they stopped.
inline void check_reads_at_offsets(input_files& files, const std::string& bytes) {
  ASSERT_GE(bytes.size(), 300000u);
  std::string sequential(bytes.size(), '?');
  std::uint64_t got = 0;
  ASSERT_TRUE(files.read_input(sequential.data(), 1000, got).ok);
  ASSERT_EQ(got, 1000u);
  const std::size_t size = bytes.size();
  const struct {
    std::uint64_t offset;
    std::size_t count;
    std::size_t expected;
  } rows[] = {
      {0, 10, 10},       {123456, 70000, 70000}, {size - 5, 10, 5},
      {size, 10, 0},     {size + 100, 10, 0},    {500, 0, 0},
      {1000, size, size - 1000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("offset " + std::to_string(row.offset) + ", count " + std::to_string(row.count));
    std::string fetched(row.count, '?');
    std::size_t arrived = 99;
    ASSERT_TRUE(files.read_at(row.offset, fetched.data(), row.count, arrived).ok);
    ASSERT_EQ(arrived, row.expected);
    const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(row.offset, size));
    EXPECT_TRUE(fetched.substr(0, arrived) == bytes.substr(from, arrived));
  }
  ASSERT_TRUE(files.read_input(sequential.data() + 1000, size - 1000, got).ok);
  EXPECT_EQ(got, size - 1000);
  EXPECT_TRUE(sequential == bytes);
  files.close_input();
  char byte = 0;
  std::size_t arrived = 0;
  EXPECT_FALSE(files.read_at(0, &byte, 1, arrived).ok) << "no file is open";
}

}  // namespace addrsieve::testing_support
