#include "harvest/address_hash.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace addrsieve {
namespace {

TEST(address_hash, pieces_hash_as_the_whole_does) {
  // Sizes around the lanes' start and their blocks; pieces in whole blocks,
  // out of step with them, a byte at a time, or none handed over at all.
  const std::uint64_t key = 0x0123456789ABCDEFull;
  for (const std::size_t size : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 95u, 96u, 97u, 300u, 4099u}) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
    const std::uint64_t whole = address_hash::of(text, key);
    for (const std::size_t piece : {0u, 1u, 31u, 32u, 33u, 64u, 100000u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
      address_hash::streaming_hash streaming;
      streaming.start(size, key);
      for (std::size_t at = 0; piece != 0 && at < size; at += piece) {
        streaming.take(std::string_view(text).substr(at, piece));
      }
      EXPECT_EQ(streaming.finish(text, key), whole);
      // Used again for another address, it starts afresh.
      streaming.start(size, key);
      EXPECT_EQ(streaming.finish(text, key), whole);
    }
  }
}

TEST(address_hash, tells_apart_what_differs_in_one_byte_length_or_key) {
  const std::uint64_t key = 42;
  const std::string base(200, 'x');
  const std::uint64_t hash = address_hash::of(base, key);
  EXPECT_NE(address_hash::of(base, key + 1), hash);
  EXPECT_NE(address_hash::of(base.substr(0, 199), key), hash);
  for (const std::size_t at : {0u, 7u, 31u, 63u, 64u, 150u, 199u}) {
    std::string changed = base;
    changed[at] = 'y';
    EXPECT_NE(address_hash::of(changed, key), hash) << at;
  }
  // Trailing zero bytes count: "a" and "a\0" are different addresses.
  EXPECT_NE(address_hash::of(std::string_view("a", 1), key),
            address_hash::of(std::string_view("a\0", 2), key));
}

}  // namespace
}  // namespace addrsieve
