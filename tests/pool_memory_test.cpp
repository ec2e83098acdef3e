#include "storage/pool_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "counting_memory.h"

namespace addrsieve {
namespace {


TEST(pool_memory, small_blocks_are_distinct_aligned_and_come_from_few_chunks) {
  counting_memory parent;
  {
    pool_memory pool(parent);
    std::vector<unsigned char*> blocks;
    for (std::size_t i = 0; i < 100000; ++i) {
      const std::size_t size = i % 40;  // 0 included
      auto* block = static_cast<unsigned char*>(pool.allocate(size));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % pool_memory::alignment, 0u);
      std::memset(block, static_cast<int>(i & 0xFF), size);
      blocks.push_back(block);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::size_t size = i % 40;
      for (std::size_t b = 0; b < size; ++b) ASSERT_EQ(blocks[i][b], i & 0xFF) << i;
      pool.release(blocks[i]);  // a pooled block's bytes stay with the pool
    }
    EXPECT_LT(parent.calls, 40);
    EXPECT_GE(pool.chunk_bytes(), std::size_t{100000} * 16);  // average 20 bytes, rounded up
  }
  EXPECT_EQ(parent.live, 0);  // every chunk went back with the pool
}

TEST(pool_memory, blocks_of_bytes_lie_end_to_end_among_aligned_ones) {
  counting_memory parent;
  pool_memory pool(parent);
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  int apart = 0;  // blocks of bytes right after one that do not follow it
  unsigned char* after_bytes = nullptr;  // where the last block of bytes ended
  for (std::size_t i = 0; i < 50000; ++i) {
    const std::size_t size = i % 23;  // 0 included
    const bool bytes_only = i % 5 != 0;
    auto* block = static_cast<unsigned char*>(bytes_only ? pool.allocate_bytes(size)
                                                         : pool.allocate(size));
    ASSERT_NE(block, nullptr);
    if (!bytes_only) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % pool_memory::alignment, 0u);
    } else if (after_bytes != nullptr && block != after_bytes) {
      ++apart;
    }
    after_bytes = bytes_only ? block + std::max<std::size_t>(size, 1) : nullptr;
    std::memset(block, static_cast<int>(i & 0xFF), size);
    blocks.emplace_back(block, size);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (std::size_t b = 0; b < blocks[i].second; ++b) ASSERT_EQ(blocks[i].first[b], i & 0xFF) << i;
  }
  EXPECT_LT(apart, 40);  // only where a chunk ends
}

TEST(pool_memory, large_blocks_go_to_the_parent_and_back_at_once) {
  counting_memory parent;
  pool_memory pool(parent);
  // Releasing blocks one by one matters only while some are the parent's.
  EXPECT_FALSE(pool.releases_each_block());
  void* large = pool.allocate(1 << 16);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(parent.live, 1);
  EXPECT_TRUE(pool.releases_each_block());
  void* grown = pool.reallocate(large, 1 << 20);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(parent.live, 1);
  // Besides a block the caller will give back itself (found by its new
  // address), nothing needs it.
  EXPECT_FALSE(pool.releases_each_block(grown));
  pool.release(grown);
  EXPECT_EQ(parent.live, 0);
  EXPECT_FALSE(pool.releases_each_block());

  // Pooled and parent blocks given back in any order: only the parent's go
  // back to it, whether or not any of them are still out.
  void* small = pool.allocate(10);
  void* first = pool.allocate(5000);
  void* second = pool.allocate(5000);
  const long chunks = parent.live - 2;
  pool.release(small);
  EXPECT_EQ(parent.live, chunks + 2);
  pool.release(first);
  EXPECT_EQ(parent.live, chunks + 1);
  pool.release(pool.allocate(20));
  pool.release(second);
  pool.release(pool.allocate(20));
  EXPECT_EQ(parent.live, chunks);

  // More of the parent's blocks out than the pool knows by address, one of
  // them moved by a resize, given back out of order among pooled ones.
  std::vector<void*> parents;
  for (int i = 0; i < 7; ++i) parents.push_back(pool.allocate(5000));
  parents[5] = pool.reallocate(parents[5], 9000);
  EXPECT_EQ(parent.live, chunks + 7);
  for (const std::size_t i : {std::size_t{6}, std::size_t{0}, std::size_t{3}, std::size_t{5},
                              std::size_t{1}, std::size_t{4}, std::size_t{2}}) {
    EXPECT_TRUE(pool.releases_each_block());
    EXPECT_EQ(pool.releases_each_block(parents[i]), parent.live > chunks + 1);
    pool.release(pool.allocate(16));
    pool.release(parents[i]);
  }
  EXPECT_EQ(parent.live, chunks);
  EXPECT_FALSE(pool.releases_each_block());
}

TEST(pool_memory, reallocate_keeps_the_contents) {
  counting_memory parent;
  pool_memory pool(parent);
  for (const std::size_t new_size : {std::size_t{8}, std::size_t{100}, std::size_t{5000}}) {
    SCOPED_TRACE(new_size);
    auto* block = static_cast<char*>(pool.allocate(16));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "0123456789abcdef", 16);
    auto* moved = static_cast<char*>(pool.reallocate(block, new_size));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(std::memcmp(moved, "0123456789abcdef", std::min<std::size_t>(16, new_size)), 0);
    pool.release(moved);
  }
  void* fresh = pool.reallocate(nullptr, 10);
  EXPECT_NE(fresh, nullptr);
  pool.release(fresh);
  EXPECT_EQ(parent.live, 2);  // the pool's chunk list and one chunk
}

TEST(pool_memory, a_parent_out_of_memory_gives_nullptr_and_loses_nothing) {
  counting_memory parent;
  {
    pool_memory pool(parent);
    std::set<void*> blocks;
    parent.calls_left = 3;
    void* block = nullptr;
    while ((block = pool.allocate(24)) != nullptr) {
      EXPECT_TRUE(blocks.insert(block).second);
      ASSERT_LT(blocks.size(), 1u << 20);
    }
    EXPECT_GT(blocks.size(), 1000u);
    EXPECT_EQ(pool.allocate(1 << 16), nullptr);
    parent.calls_left = -1;
    EXPECT_NE(pool.allocate(24), nullptr);  // recovers once memory is back
  }
  EXPECT_EQ(parent.live, 0);
}

}  // namespace
}  // namespace addrsieve
