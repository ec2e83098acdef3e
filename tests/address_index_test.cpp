#include "harvest/address_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "counting_memory.h"

namespace addrsieve {
namespace {

// Keys stand for addresses: key k is entry k + 1, and its hash comes from
// the case's spread, several keys often sharing one.
struct keyed_index {
  address_index index;
  std::vector<std::uint32_t> hashes;  // by key

  keyed_index(memory& mem, std::vector<std::uint32_t> key_hashes)
      : index(mem), hashes(std::move(key_hashes)) {}

  address_index::place find(std::size_t key) const {
    const auto wanted = static_cast<std::uint32_t>(key + 1);
    return index.find(hashes[key], [wanted](std::uint32_t entry) { return entry == wanted; });
  }
  bool insert(std::size_t key) {
    const address_index::place place = find(key);
    EXPECT_EQ(place.entry, 0u) << "key " << key << " found before it went in";
    return index.insert(place.at, hashes[key], static_cast<std::uint32_t>(key + 1));
  }
};

struct spread_case {
  const char* name;
  std::function<std::uint32_t(std::mt19937&, std::size_t key)> hash;
};

TEST(address_index, finds_every_entry_and_nothing_else_however_the_hashes_lie) {
  // Half the keys go in (in random order), the other half stay out; the
  // spreads make long runs of taken slots, runs off the last home into the
  // tail, and many entries of one hash, across many times of growing.
  const spread_case cases[] = {
      {"even",
       [](std::mt19937& random, std::size_t) { return static_cast<std::uint32_t>(random()); }},
      {"all at the first home", [](std::mt19937& random, std::size_t) { return random() % 4096u; }},
      {"all at the last home",
       [](std::mt19937& random, std::size_t) { return 0xFFFFFFFFu - random() % 4096u; }},
      {"seven hashes", [](std::mt19937&, std::size_t key) { return 0x24924924u * (key % 7); }},
      {"pairs sharing a hash",
       [](std::mt19937&, std::size_t key) {
         return static_cast<std::uint32_t>(key / 2 * 2654435761u);
       }},
  };
  for (const spread_case& spread : cases) {
    SCOPED_TRACE(spread.name);
    std::mt19937 random(11);
    const std::size_t keys = 12000;
    std::vector<std::uint32_t> hashes(keys);
    for (std::size_t key = 0; key < keys; ++key) hashes[key] = spread.hash(random, key);
    counting_memory mem;
    keyed_index table(mem, hashes);
    ASSERT_TRUE(table.index.reset(0));
    std::vector<std::size_t> order(keys);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), random);
    // Hints taken halfway in: by the end most entries have moved (runs
    // shift up, the index grows), and a hint may name another entry of the
    // same hash.
    std::vector<address_index::place> hints(keys);
    for (std::size_t i = 0; i < keys / 2; ++i) {
      if (i == keys / 4) {
        for (std::size_t key = 0; key < keys; ++key) {
          hints[key] = table.index.first_place_of(hashes[key]);
        }
      }
      ASSERT_TRUE(table.insert(order[i]));
    }
    EXPECT_EQ(table.index.count(), keys / 2);
    for (std::size_t i = 0; i < keys; ++i) {
      const std::size_t key = order[i];
      const std::uint32_t expected = i < keys / 2 ? static_cast<std::uint32_t>(key + 1) : 0;
      ASSERT_EQ(table.find(key).entry, expected) << "key " << key;
      const auto wanted = static_cast<std::uint32_t>(key + 1);
      const auto is_key = [wanted](std::uint32_t entry) { return entry == wanted; };
      ASSERT_EQ(table.index.find(hashes[key], is_key, hints[key]).entry, expected) << "key " << key;
      if (expected != 0) {
        EXPECT_NE(table.index.first_place_of(hashes[key]).entry, 0u);
      }
    }
  }
}

TEST(address_index, memory_stays_in_proportion_to_the_entries) {
  counting_memory mem;
  address_index index(mem);
  // Sized for a count up front: its homes and a small tail, no more.
  const std::size_t entries = 300000;
  ASSERT_TRUE(index.reset(entries));
  const address_index::block sized = index.take_block();
  const double per_entry = static_cast<double>(sized.bytes) / entries;
  EXPECT_GT(per_entry, 8 / 0.7);
  EXPECT_LT(per_entry, 8 / 0.7 * 1.01);
  mem.release(sized.start);

  // Grown one entry at a time past 4 M homes, where it grows by a quarter:
  // right after each step it is at least 0.7 / 1.25 full.
  std::mt19937 random(5);
  ASSERT_TRUE(index.reset(0));
  const std::size_t many = 3200000;
  for (std::uint32_t entry = 1; entry <= many; ++entry) {
    const auto hash = static_cast<std::uint32_t>(random());
    const address_index::place place = index.find(hash, [](std::uint32_t) { return false; });
    ASSERT_TRUE(index.insert(place.at, hash, entry));
  }
  const address_index::block grown = index.take_block();
  EXPECT_LT(static_cast<double>(grown.bytes) / many, 8 / 0.7 * 1.25 * 1.01);
  mem.release(grown.start);
  EXPECT_EQ(mem.live, 0);
}

TEST(address_index, an_index_that_cannot_grow_keeps_its_entries) {
  counting_memory mem;
  keyed_index table(mem, {});
  std::mt19937 random(3);
  for (int key = 0; key < 10000; ++key) {
    table.hashes.push_back(static_cast<std::uint32_t>(random()));
  }
  ASSERT_TRUE(table.index.reset(0));
  // Growing takes two calls (a small block of notes, then the resize):
  // each fails in turn.
  for (const int calls_left : {0, 1}) {
    SCOPED_TRACE(calls_left);
    ASSERT_TRUE(table.index.reset(0));
    std::size_t key = 0;
    while (table.index.count() < 2000) ASSERT_TRUE(table.insert(key++));
    mem.calls_left = calls_left;
    bool refused = false;
    while (!refused && key < 10000) refused = !table.insert(key++);
    mem.calls_left = -1;
    ASSERT_TRUE(refused);
    // The entry that made it grow went in; so did every one before it.
    for (std::size_t k = 0; k < key; ++k) ASSERT_EQ(table.find(k).entry, k + 1) << "key " << k;
    // It grows with the next entry once memory is there.
    EXPECT_TRUE(table.insert(key));
  }
  EXPECT_EQ(mem.live, 1);
}

TEST(address_index, without_memory_it_has_no_block_and_says_so) {
  counting_memory mem;
  address_index index(mem);
  mem.calls_left = 0;
  EXPECT_FALSE(index.reset(10));
  EXPECT_FALSE(index.ready());
  EXPECT_EQ(index.first_place_of(42).entry, 0u);
  EXPECT_EQ(index.take_block().start, nullptr);
  mem.calls_left = -1;
  EXPECT_TRUE(index.reset(10));
  EXPECT_TRUE(index.ready());
}

}  // namespace
}  // namespace addrsieve
