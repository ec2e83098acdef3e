#include "storage/string_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "counting_memory.h"
#include "storage/memory.h"
#include "storage/pool_memory.h"

namespace addrsieve {
namespace {

using namespace std::string_literals;
using strings = std::vector<std::string>;

constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();

// The counting heap, made to fail also on every reallocate, or above a
// request size.
class test_memory final : public counting_memory {
 public:
  bool fail_reallocate = false;
  std::size_t size_limit = std::numeric_limits<std::size_t>::max();
  std::size_t largest_request = 0;
  std::size_t largest_granted = 0;

 private:
  bool admit(std::size_t bytes, bool resizing) noexcept override {
    largest_request = std::max(largest_request, bytes);
    if (bytes > size_limit) {
      ++calls;
      return false;
    }
    const bool granted = counting_memory::admit(bytes, resizing) && !(resizing && fail_reallocate);
    if (granted) largest_granted = std::max(largest_granted, bytes);
    return granted;
  }
};

// A distinct entry per number, holding a NUL and a byte above 127.
std::string text_for(std::int64_t number) { return "e" + std::to_string(number) + "\0\xC8"s; }

// Stores values into consecutive slots from first.
void store_all(string_list& list, std::int32_t first, const strings& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(list.set_entry(first + static_cast<std::int32_t>(i), values[i]), list_status::ok);
  }
}

// The entries of slots first..first + count - 1, copied out.
strings read_all(const string_list& list, std::int32_t first, std::int64_t count) {
  strings values;
  for (std::int64_t i = 0; i < count; ++i) {
    values.emplace_back(list.entry_at(static_cast<std::int32_t>(first + i)));
  }
  return values;
}

// What a list looks like from outside, down to where each entry's bytes
// live, so that a call that must change nothing can be checked.
struct list_state {
  std::int32_t first_index;
  std::int32_t last_index;
  std::int64_t slot_count;
  std::vector<std::string_view> entries;

  static list_state of(const string_list& list) {
    list_state state{list.first_index(), list.last_index(), list.slot_count(), {}};
    for (std::int64_t i = 0; i < list.slot_count(); ++i) {
      state.entries.push_back(list.entry_at(static_cast<std::int32_t>(list.first_index() + i)));
    }
    return state;
  }
};

void expect_state(const string_list& list, const list_state& expected) {
  EXPECT_EQ(list.first_index(), expected.first_index);
  EXPECT_EQ(list.last_index(), expected.last_index);
  ASSERT_EQ(list.slot_count(), expected.slot_count);
  for (std::size_t i = 0; i < expected.entries.size(); ++i) {
    const std::string_view entry = list.entry_at(list.first_index() + static_cast<std::int32_t>(i));
    EXPECT_EQ(entry.data(), expected.entries[i].data()) << "slot " << i;
    EXPECT_EQ(entry.size(), expected.entries[i].size()) << "slot " << i;
  }
}

// ---------------------------------------------------------------- creating

TEST(string_list_create, new_list_has_every_slot_empty) {
  string_list list;
  ASSERT_EQ(list.create_list(1, 1024), list_status::ok);
  EXPECT_TRUE(list.created());
  EXPECT_EQ(list.first_index(), 1);
  EXPECT_EQ(list.last_index(), 1024);
  EXPECT_EQ(list.slot_count(), 1024);
  for (std::int32_t i = 0; i <= 1025; ++i) EXPECT_TRUE(list.entry_at(i).empty()) << i;
}

TEST(string_list_create, uncreated_list_has_no_slots) {
  string_list list;
  EXPECT_FALSE(list.created());
  EXPECT_EQ(list.slot_count(), 0);
  EXPECT_TRUE(list.entry_at(0).empty());
  EXPECT_TRUE(list.entry_at(1).empty());
  EXPECT_EQ(list.set_entry(1, "a"), list_status::index_range);
  EXPECT_EQ(list.sort_list(1, 0), list_status::index_range);
  EXPECT_EQ(list.sort_list(0, 1), list_status::index_range);
}

TEST(string_list_create, second_create_leaves_the_list_alone) {
  string_list list;
  ASSERT_EQ(list.create_list(1, 10), list_status::ok);
  ASSERT_EQ(list.set_entry(10, "kept"), list_status::ok);
  EXPECT_EQ(list.create_list(-3, 3), list_status::ok);
  EXPECT_EQ(list.first_index(), 1);
  EXPECT_EQ(list.last_index(), 10);
  EXPECT_EQ(list.entry_at(10), "kept");
}

TEST(string_list_create, ranges) {
  struct range_case {
    std::int32_t first, last;
    list_status status;
    std::int64_t slots;
  };
  const range_case cases[] = {
      {-5, 10, list_status::ok, 16},
      {7, 7, list_status::ok, 1},
      {int32_max, int32_max, list_status::ok, 1},
      {int32_min, int32_min + 2, list_status::ok, 3},
      {5, 4, list_status::index_range, 0},
      {int32_max, int32_min, list_status::index_range, 0},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    string_list list;
    ASSERT_EQ(list.create_list(c.first, c.last), c.status);
    EXPECT_EQ(list.created(), c.status == list_status::ok);
    EXPECT_EQ(list.slot_count(), c.slots);
    if (c.status != list_status::ok) continue;
    EXPECT_EQ(list.first_index(), c.first);
    EXPECT_EQ(list.last_index(), c.last);
    ASSERT_EQ(list.set_entry(c.last, "x"), list_status::ok);
    EXPECT_EQ(list.entry_at(c.last), "x");
  }
}

TEST(string_list_create, huge_ranges_fail_without_wrapping) {
  // 2^32 and 2^31 slots: far too big for the capped memory; the size asked
  // for must be the real one, not one wrapped round to something small.
  const std::int32_t lasts[] = {int32_max, -1};
  for (const std::int32_t last : lasts) {
    SCOPED_TRACE(last);
    test_memory mem;
    mem.size_limit = 1 << 20;
    string_list list(mem);
    const list_status status = list.create_list(int32_min, last);
    EXPECT_TRUE(status == list_status::out_of_memory || status == list_status::index_range);
    EXPECT_FALSE(list.created());
    if constexpr (sizeof(std::size_t) >= 8) {
      if (mem.calls != 0) {
        EXPECT_GE(mem.largest_request, std::size_t{1} << 31);
      }
    }
    EXPECT_EQ(mem.live, 0);
  }
}

TEST(string_list_create, failed_allocation_leaves_list_uncreated) {
  test_memory mem;
  mem.calls_left = 0;
  string_list list(mem);
  EXPECT_EQ(list.create_list(1, 1024), list_status::out_of_memory);
  EXPECT_FALSE(list.created());
  mem.calls_left = -1;
  EXPECT_EQ(list.create_list(1, 1024), list_status::ok);
  EXPECT_EQ(list.slot_count(), 1024);
}

// ---------------------------------------------------------------- growing

// A 1024-slot list (from 1) with every slot holding text_for(index).
class string_list_grow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(list.create_list(1, 1024), list_status::ok);
    for (std::int32_t i = 1; i <= 1024; ++i) ASSERT_EQ(list.set_entry(i, text_for(i)), list_status::ok);
  }
  test_memory mem;
  string_list list{mem};
};

TEST_F(string_list_grow, keeps_entries_in_place_and_adds_empty_slots) {
  const list_state before = list_state::of(list);
  ASSERT_EQ(list.grow_list(1, 2048), list_status::ok);
  EXPECT_EQ(list.last_index(), 2048);
  EXPECT_EQ(list.slot_count(), 2048);
  for (std::int32_t i = 1; i <= 1024; ++i) {
    // Same bytes at the same address: the strings were not copied.
    EXPECT_EQ(list.entry_at(i).data(), before.entries[static_cast<std::size_t>(i - 1)].data());
    EXPECT_EQ(list.entry_at(i), text_for(i));
  }
  for (std::int32_t i = 1025; i <= 2048; ++i) EXPECT_TRUE(list.entry_at(i).empty()) << i;
  EXPECT_EQ(mem.live, 1025);  // the slot block and 1024 strings
}

TEST_F(string_list_grow, to_the_current_last_index_changes_nothing) {
  const list_state before = list_state::of(list);
  const int calls = mem.calls;
  EXPECT_EQ(list.grow_list(1, 1024), list_status::ok);
  expect_state(list, before);
  EXPECT_EQ(mem.calls, calls);
}

TEST_F(string_list_grow, bad_ranges_leave_the_list_unchanged) {
  struct range_case {
    std::int32_t first, new_last;
  };
  const range_case cases[] = {{2, 2048}, {0, 2048}, {1, 0}, {1, int32_min}, {int32_max, int32_max}};
  const list_state before = list_state::of(list);
  for (const range_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.new_last));
    EXPECT_EQ(list.grow_list(c.first, c.new_last), list_status::index_range);
    expect_state(list, before);
  }
}

TEST_F(string_list_grow, failed_resize_leaves_the_list_unchanged) {
  struct failure_case {
    const char* name;
    int calls_left;
    bool fail_reallocate;
    std::int32_t new_last;
    list_status expected;
  };
  // 2^31 - 1 slots: a block the capped memory refuses, or, with 32-bit
  // sizes, one whose size cannot even be expressed.
  const list_status beyond_reach =
      sizeof(std::size_t) >= 8 ? list_status::out_of_memory : list_status::index_range;
  const failure_case cases[] = {
      {"reallocate refused", -1, true, 2048, list_status::out_of_memory},
      {"no memory at all, growing", 0, false, 2048, list_status::out_of_memory},
      {"beyond the memory, growing to the top", -1, false, int32_max, beyond_reach},
  };
  const list_state before = list_state::of(list);
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    mem.calls_left = c.calls_left;
    mem.fail_reallocate = c.fail_reallocate;
    mem.size_limit = 1 << 20;
    EXPECT_EQ(list.grow_list(1, c.new_last), c.expected);
    expect_state(list, before);
    EXPECT_EQ(mem.live, 1025);
  }
  mem.calls_left = -1;
  mem.fail_reallocate = false;
  ASSERT_EQ(list.grow_list(1, 2048), list_status::ok);
  EXPECT_EQ(list.entry_at(1024), text_for(1024));
}

TEST_F(string_list_grow, growing_step_by_step_resizes_the_block_now_and_then) {
  // 200 steps of 1024 slots: resizing the block at every step would copy
  // it over and over, quadratic in the list's length.
  const int calls = mem.calls;
  for (std::int32_t last = 2048; last <= 1024 * 200; last += 1024) {
    ASSERT_EQ(list.grow_list(1, last), list_status::ok);
    ASSERT_EQ(list.slot_count(), last);
    ASSERT_TRUE(list.entry_at(last).empty());
    ASSERT_EQ(list.set_entry(last, "x"), list_status::ok);
  }
  EXPECT_LT(mem.calls - calls, 200 + 20);  // one per string, a few for the block
  EXPECT_EQ(list.entry_at(1024), text_for(1024));
  // Shrinking and growing again still gives empty slots.
  ASSERT_EQ(list.grow_list(1, 3000), list_status::ok);
  ASSERT_EQ(list.grow_list(1, 5000), list_status::ok);
  for (std::int32_t i = 3001; i <= 5000; ++i) ASSERT_TRUE(list.entry_at(i).empty()) << i;
}

TEST_F(string_list_grow, shrinking_releases_the_dropped_entries) {
  const list_state before = list_state::of(list);
  ASSERT_EQ(list.grow_list(1, 4), list_status::ok);
  EXPECT_EQ(list.last_index(), 4);
  EXPECT_EQ(list.slot_count(), 4);
  EXPECT_EQ(mem.live, 5);  // the slot block and 4 strings
  for (std::int32_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(list.entry_at(i).data(), before.entries[static_cast<std::size_t>(i - 1)].data());
  }
  EXPECT_TRUE(list.entry_at(5).empty());
  // Growing back must give empty slots, not the dropped handles.
  ASSERT_EQ(list.grow_list(1, 1024), list_status::ok);
  for (std::int32_t i = 5; i <= 1024; ++i) EXPECT_TRUE(list.entry_at(i).empty()) << i;
  EXPECT_EQ(list.entry_at(4), text_for(4));
}

TEST_F(string_list_grow, failed_shrink_keeps_every_entry) {
  // Shrinking may or may not need memory; if it fails, nothing may be lost.
  const list_state before = list_state::of(list);
  mem.calls_left = 0;
  const list_status status = list.grow_list(1, 4);
  if (status == list_status::ok) {
    EXPECT_EQ(list.last_index(), 4);
    EXPECT_EQ(mem.live, 5);
  } else {
    EXPECT_EQ(status, list_status::out_of_memory);
    expect_state(list, before);
    EXPECT_EQ(list.entry_at(1024), text_for(1024));
    EXPECT_EQ(mem.live, 1025);
  }
}

TEST(string_list_grow_other, uncreated_list_is_created) {
  string_list list;
  ASSERT_EQ(list.grow_list(-5, 10), list_status::ok);
  EXPECT_TRUE(list.created());
  EXPECT_EQ(list.first_index(), -5);
  EXPECT_EQ(list.last_index(), 10);
  EXPECT_TRUE(list.entry_at(-5).empty());
  string_list inverted;
  EXPECT_EQ(inverted.grow_list(10, -5), list_status::index_range);
  EXPECT_FALSE(inverted.created());
}

TEST(string_list_grow_other, negative_first_index_keeps_entries) {
  string_list list;
  ASSERT_EQ(list.create_list(-5, 10), list_status::ok);
  ASSERT_EQ(list.set_entry(-5, "first"), list_status::ok);
  ASSERT_EQ(list.set_entry(10, "last"), list_status::ok);
  ASSERT_EQ(list.grow_list(-5, 1000), list_status::ok);
  EXPECT_EQ(list.slot_count(), 1006);
  EXPECT_EQ(list.entry_at(-5), "first");
  EXPECT_EQ(list.entry_at(10), "last");
  EXPECT_TRUE(list.entry_at(1000).empty());
}

// ---------------------------------------------------------------- entries

TEST(string_list_entry, stores_its_own_copy_of_any_bytes) {
  const strings values = {"a", "a\0b"s, "\0"s, "\xC8\xFF\x80"s, std::string(1000, '\xC8') + "\0z"s};
  string_list list;
  ASSERT_EQ(list.create_list(-2, 10), list_status::ok);
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    std::string source = values[i];
    const auto index = static_cast<std::int32_t>(i) - 2;
    ASSERT_EQ(list.set_entry(index, source), list_status::ok);
    std::fill(source.begin(), source.end(), 'x');
    EXPECT_EQ(list.entry_at(index), values[i]);
    EXPECT_NE(list.entry_at(index).data(), source.data());
  }
}

TEST(string_list_entry, replacing_releases_the_old_entry) {
  test_memory mem;
  string_list list(mem);
  ASSERT_EQ(list.create_list(1, 4), list_status::ok);
  ASSERT_EQ(list.set_entry(2, "old"), list_status::ok);
  EXPECT_EQ(mem.live, 2);
  ASSERT_EQ(list.set_entry(2, "new entry"), list_status::ok);
  EXPECT_EQ(list.entry_at(2), "new entry");
  EXPECT_EQ(mem.live, 2);
  // The empty string empties the slot.
  ASSERT_EQ(list.set_entry(2, ""), list_status::ok);
  EXPECT_TRUE(list.entry_at(2).empty());
  EXPECT_EQ(mem.live, 1);
}

TEST(string_list_entry, may_be_set_from_a_view_into_the_list) {
  string_list list;
  ASSERT_EQ(list.create_list(1, 2), list_status::ok);
  ASSERT_EQ(list.set_entry(1, "abcdef"), list_status::ok);
  ASSERT_EQ(list.set_entry(2, list.entry_at(1)), list_status::ok);
  ASSERT_EQ(list.set_entry(1, list.entry_at(1).substr(2)), list_status::ok);
  EXPECT_EQ(list.entry_at(1), "cdef");
  EXPECT_EQ(list.entry_at(2), "abcdef");
}

TEST(string_list_entry, failed_copy_leaves_the_slot_unchanged) {
  test_memory mem;
  string_list list(mem);
  ASSERT_EQ(list.create_list(1, 2), list_status::ok);
  ASSERT_EQ(list.set_entry(1, "kept"), list_status::ok);
  mem.calls_left = 0;
  EXPECT_EQ(list.set_entry(1, "lost"), list_status::out_of_memory);
  EXPECT_EQ(list.set_entry(2, "lost"), list_status::out_of_memory);
  EXPECT_EQ(list.entry_at(1), "kept");
  EXPECT_TRUE(list.entry_at(2).empty());
  EXPECT_EQ(mem.live, 2);
}

TEST(string_list_entry, indexes_outside_the_list) {
  string_list list;
  ASSERT_EQ(list.create_list(1, 1024), list_status::ok);
  for (const std::int32_t index : {0, 1025, -1, int32_min, int32_max}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(list.set_entry(index, "x"), list_status::index_range);
    EXPECT_TRUE(list.entry_at(index).empty());
  }
}

TEST(string_list_entry, prepared_entries_hold_what_the_caller_writes) {
  test_memory mem;
  string_list list(mem);
  ASSERT_EQ(list.create_list(1, 3), list_status::ok);
  ASSERT_EQ(list.set_entry(2, "old"), list_status::ok);
  char* room = list.prepare_entry(2, 4);
  ASSERT_NE(room, nullptr);
  std::memcpy(room, "a\0b\xFF", 4);
  EXPECT_EQ(list.entry_at(2), "a\0b\xFF"s);
  EXPECT_EQ(list.entry_at(2).data(), room);
  EXPECT_EQ(mem.live, 2);  // the old entry went back
  // Nothing changes for size 0, an index outside the list, or no memory.
  EXPECT_EQ(list.prepare_entry(2, 0), nullptr);
  EXPECT_EQ(list.prepare_entry(4, 1), nullptr);
  mem.calls_left = 0;
  EXPECT_EQ(list.prepare_entry(2, 1), nullptr);
  EXPECT_EQ(list.entry_at(2), "a\0b\xFF"s);
  EXPECT_EQ(mem.live, 2);
}

TEST(string_list_entry, lengths_of_every_width_read_back_from_packed_blocks) {
  // A length takes one byte up to 127, two up to 16383, three up to
  // 2097151, ...; the blocks come from a pool that packs strings end to
  // end, unaligned. Set or prepared, each reads back whole, and the sort
  // orders them (a prefix first). The longest are too long to pool: the
  // list gives them back to the pool's parent when it ends.
  counting_memory parent;
  {
    pool_memory pool(parent);
    string_list list(pool);
    const std::size_t sizes[] = {1, 127, 128, 129, 16383, 16384, 2097151, 2097152};
    const auto count = static_cast<std::int32_t>(2 * std::size(sizes));
    ASSERT_EQ(list.create_list(1, count), list_status::ok);
    strings expected;
    std::int32_t index = 1;
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(size);
      std::string text(size, 'a');
      text.back() = 'b';
      ASSERT_EQ(list.set_entry(index++, text), list_status::ok);
      expected.push_back(text);
      text.back() = 'c';
      char* room = list.prepare_entry(index, size);
      ASSERT_NE(room, nullptr);
      std::memcpy(room, text.data(), size);
      EXPECT_EQ(list.entry_at(index++), text);
      expected.push_back(text);
      EXPECT_EQ(list.entry_at(index - 2).size(), size);
    }
    ASSERT_EQ(list.sort_list(1, count), list_status::ok);
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(read_all(list, 1, count) == expected);
  }
  EXPECT_EQ(parent.live, 0);
}

// ---------------------------------------------------------------- sorting

TEST(string_list_sort, orders_by_unsigned_bytes) {
  struct order_case {
    const char* name;
    strings input, sorted;
  };
  const order_case cases[] = {
      {"case matters, capitals first", {"b", "a", "ab", "B"}, {"B", "a", "ab", "b"}},
      {"byte 200 after 'z'", {"a\xC8", "az", "ay"}, {"ay", "az", "a\xC8"}},
      {"digits, letters, then high bytes",
       {"\x80", "a", "\x7F", "A", "9"},
       {"9", "A", "a", "\x7F", "\x80"}},
      {"NUL like any byte", {"a\x01", "a\0b"s, "a", "a\0"s}, {"a", "a\0"s, "a\0b"s, "a\x01"}},
      {"prefix first", {"abcd", "abc", "ab"}, {"ab", "abc", "abcd"}},
      {"past the first 16 bytes",
       {"0123456789abcdefZ", "0123456789abcdef", "0123456789abcdef\0"s, "0123456789abcdefA",
        "0123456789abcde", "0123456789abcdeg", "0123456789abcde\0"s, "0123456789abcdefA\0"s},
       {"0123456789abcde", "0123456789abcde\0"s, "0123456789abcdef", "0123456789abcdef\0"s,
        "0123456789abcdefA", "0123456789abcdefA\0"s, "0123456789abcdefZ", "0123456789abcdeg"}},
      {"empty slots first", {"x", "", "w", ""}, {"", "", "w", "x"}},
      {"one slot", {"only"}, {"only"}},
      {"already sorted", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
  };
  for (const std::int32_t first : {1, -5}) {
    for (const order_case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", list from " + std::to_string(first));
      string_list list;
      ASSERT_EQ(list.create_list(first, first + 15), list_status::ok);
      store_all(list, first, c.input);
      const auto count = static_cast<std::int32_t>(c.input.size());
      ASSERT_EQ(list.sort_list(first, count), list_status::ok);
      EXPECT_EQ(read_all(list, first, count), c.sorted);
      for (std::int32_t i = first + count; i <= list.last_index(); ++i) EXPECT_TRUE(list.entry_at(i).empty());
    }
  }
}

TEST(string_list_sort, run_leaves_other_slots_untouched) {
  struct run_case {
    std::int32_t first, count;
  };
  const run_case cases[] = {{1, 3}, {500, 10}, {1023, 2}};
  for (const run_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.count));
    string_list list;
    ASSERT_EQ(list.create_list(1, 1024), list_status::ok);
    for (std::int32_t i = 1; i <= 1024; ++i) ASSERT_EQ(list.set_entry(i, text_for(2000 - i)), list_status::ok);
    const list_state before = list_state::of(list);
    ASSERT_EQ(list.sort_list(c.first, c.count), list_status::ok);
    strings expected = read_all(list, c.first, c.count);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read_all(list, c.first, c.count), expected);
    EXPECT_NE(list.entry_at(c.first), text_for(2000 - c.first));
    for (std::int32_t i = 1; i <= 1024; ++i) {
      if (i >= c.first && i < c.first + c.count) continue;
      EXPECT_EQ(list.entry_at(i).data(), before.entries[static_cast<std::size_t>(i - 1)].data()) << i;
    }
  }
}

TEST(string_list_sort, count_zero_runs_to_the_last_slot) {
  string_list list;
  ASSERT_EQ(list.create_list(-5, 4), list_status::ok);
  store_all(list, -5, {"z", "y", "c", "", "a", "", "", "b", "", ""});
  ASSERT_EQ(list.sort_list(-3, 0), list_status::ok);
  EXPECT_EQ(read_all(list, -5, 10), (strings{"z", "y", "", "", "", "", "", "a", "b", "c"}));
}

TEST(string_list_sort, bad_runs_sort_nothing) {
  struct bad_case {
    std::int32_t first, count;
    list_status status;
  };
  const bad_case cases[] = {
      {1, 11, list_status::bad_count},       {5, 7, list_status::bad_count},
      {10, 2, list_status::bad_count},       {10, int32_max, list_status::bad_count},
      {1, -1, list_status::bad_count},       {1, int32_min, list_status::bad_count},
      {0, 1, list_status::index_range},      {11, 1, list_status::index_range},
      {int32_min, 0, list_status::index_range}, {int32_max, 0, list_status::index_range},
  };
  string_list list;
  ASSERT_EQ(list.create_list(1, 10), list_status::ok);
  for (std::int32_t i = 1; i <= 10; ++i) ASSERT_EQ(list.set_entry(i, text_for(100 - i)), list_status::ok);
  const list_state before = list_state::of(list);
  for (const bad_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.count));
    EXPECT_EQ(list.sort_list(c.first, c.count), c.status);
    expect_state(list, before);
  }
}

TEST(string_list_sort, run_ending_at_the_top_index) {
  string_list list;
  ASSERT_EQ(list.create_list(int32_max - 3, int32_max), list_status::ok);
  store_all(list, int32_max - 3, {"d", "c", "b", "a"});
  EXPECT_EQ(list.sort_list(int32_max - 1, 3), list_status::bad_count);
  ASSERT_EQ(list.sort_list(int32_max - 1, 2), list_status::ok);
  EXPECT_EQ(read_all(list, int32_max - 3, 4), (strings{"d", "c", "a", "b"}));
}

// Musser's median-of-3 killer: drives a plain median-of-3 quicksort to
// quadratic time and linear recursion depth.
strings median_of_three_killer(std::size_t n) {
  const std::size_t k = n / 2;
  std::vector<std::size_t> numbers(2 * k);
  for (std::size_t i = 1; i <= k; ++i) {
    numbers[i - 1] = i % 2 == 1 ? i : k + i - 1;
    numbers[k + i - 1] = 2 * i;
  }
  strings values;
  for (const std::size_t number : numbers) {
    std::string text = std::to_string(number);
    values.push_back(std::string(8 - text.size(), '0') + text);
  }
  return values;
}

// n strings of 0 to longest bytes drawn from letters, by a generator seeded
// with seed.
strings strings_of(std::size_t n, unsigned seed, int longest, std::string_view letters) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> length(0, longest);
  std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 1);
  strings values(n);
  for (std::string& text : values) {
    text.resize(static_cast<std::size_t>(length(random)));
    for (char& c : text) c = letters[letter(random)];
  }
  return values;
}

// Any byte values, up to 12 bytes long.
strings random_strings(std::size_t n) {
  std::string every_byte(256, '\0');
  for (std::size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = static_cast<char>(i);
  return strings_of(n, 20240613, 12, every_byte);
}

// Strings of two letters, 0 to 24 bytes long: many share their first 8,
// 12 or 16 bytes and differ only after, or only in length.
strings two_letter_strings(std::size_t n) { return strings_of(n, 20261212, 24, "ab"); }

strings reversed_strings(std::size_t n) {
  strings values;
  for (std::size_t i = n; i > 0; --i) values.push_back(text_for(static_cast<std::int64_t>(i)));
  return values;
}

strings with_long_shared_prefix(strings values, std::size_t length = 20) {
  for (std::string& text : values) text = std::string(length, '\0') + text;
  return values;
}

TEST(string_list_sort, large_runs_match_a_reference_sort_with_either_kind_of_key_or_none) {
  struct large_case {
    const char* name;
    strings values;
  };
  const large_case cases[] = {
      {"random bytes", random_strings(100000)},
      {"reversed", reversed_strings(100000)},
      {"median-of-3 killer", median_of_three_killer(100000)},
      {"a long shared prefix", with_long_shared_prefix(random_strings(70000))},
      {"two letters", two_letter_strings(100000)},
      {"two letters after 40 shared bytes", with_long_shared_prefix(two_letter_strings(5000), 40)},
      // Buckets of about 300000 entries, more than the sort's scratch room
      // holds: their keys are swapped into place.
      {"two letters, buckets beyond the scratch room", two_letter_strings(600000)},
  };
  // Sort keys as the sort would have them; lean keys, for want of the
  // memory the first kind takes; or none at all, in place.
  enum class keys { first_choice, lean, none };
  for (const large_case& c : cases) {
    std::size_t first_choice_block = 0;  // the size of the first kind's block
    for (const keys kind : {keys::first_choice, keys::lean, keys::none}) {
      SCOPED_TRACE(std::string(c.name) + (kind == keys::first_choice ? " with sort keys"
                                          : kind == keys::lean       ? " with lean keys"
                                                                     : " in place"));
      test_memory mem;
      string_list list(mem);
      const auto count = static_cast<std::int32_t>(c.values.size());
      ASSERT_EQ(list.create_list(-5, count - 6), list_status::ok);
      store_all(list, -5, c.values);
      if (kind == keys::lean) mem.size_limit = first_choice_block - 1;
      if (kind == keys::none) mem.calls_left = 0;  // no memory at all
      const long live = mem.live;
      ASSERT_EQ(list.sort_list(-5, count), list_status::ok);
      EXPECT_EQ(mem.live, live);  // scratch memory is given back
      if (kind == keys::first_choice) first_choice_block = mem.largest_request;
      // Lean keys take 12 bytes each.
      if (kind == keys::lean) {
        EXPECT_GE(mem.largest_granted, 12 * c.values.size());
      }
      strings expected = c.values;
      std::sort(expected.begin(), expected.end());
      EXPECT_TRUE(read_all(list, -5, count) == expected);
    }
  }
}

TEST(string_list_sort, a_visitor_is_handed_the_sorted_entries_in_order) {
  // 100000 entries are sorted on two threads, each bucket handed over as
  // soon as it is sorted, while later ones are being sorted; 1000 on one.
  // In 300000, each bucket is large enough to be split further, and its
  // pieces again, while others are being sorted and handed over.
  // Scratch memory from the list's service, from a service of its own, or
  // none at all.
  // Either through visit_in_order, which leaves the list in some order of
  // its own entries, or (read back after it) through sort_list, which
  // sorts the list itself and has no scratch memory of its own.
  enum class scratch_from { list, own_service, nowhere };
  for (const bool sorts : {true, false})
  for (const std::size_t n : {std::size_t{1000}, std::size_t{100000}, std::size_t{300000}}) {
    for (const scratch_from from :
         {scratch_from::list, scratch_from::own_service, scratch_from::nowhere}) {
      SCOPED_TRACE(std::to_string(n) + (from == scratch_from::list          ? " with scratch memory"
                                        : from == scratch_from::own_service ? " with its own"
                                                                            : " in place") +
                   (sorts ? ", sort_list" : ", visit_in_order"));
      if (sorts && from == scratch_from::own_service) continue;
      const strings values = two_letter_strings(n);
      test_memory mem;
      test_memory scratch;
      string_list list(mem);
      const auto count = static_cast<std::int32_t>(n);
      ASSERT_EQ(list.create_list(1, count), list_status::ok);
      store_all(list, 1, values);
      if (from != scratch_from::list) mem.calls_left = 0;
      if (from == scratch_from::nowhere) scratch.calls_left = 0;
      const long live = mem.live;
      strings visited;
      const string_list::entry_visitor visit = [&](std::string_view entry) {
        visited.emplace_back(entry);
      };
      memory* const scratch_memory = from == scratch_from::list ? nullptr : &scratch;
      if (sorts) {
        ASSERT_EQ(list.sort_list(1, count), list_status::ok);
        for (std::int32_t i = 1; i <= count; ++i) visit(list.entry_at(i));
      } else {
        ASSERT_EQ(list.visit_in_order(1, count, visit, scratch_memory), list_status::ok);
      }
      EXPECT_EQ(mem.live, live);
      EXPECT_EQ(scratch.live, 0);
      // Scratch is asked for where it was said to come from.
      EXPECT_EQ(scratch.calls > 0, !sorts && from != scratch_from::list);
      strings expected = values;
      std::sort(expected.begin(), expected.end());
      EXPECT_TRUE(visited == expected);
      strings kept = read_all(list, 1, count);
      if (!sorts) std::sort(kept.begin(), kept.end());
      EXPECT_TRUE(kept == expected);  // the list itself sorted, or its entries all there
    }
  }
}

TEST(string_list_sort, a_visitor_that_throws_stops_the_sort_and_loses_nothing) {
  // Large enough that buckets are split while others are handed over.
  const strings values = two_letter_strings(300000);
  // Early, while later buckets are still being sorted or split, and past
  // the middle.
  for (const std::size_t throw_at : {std::size_t{10}, std::size_t{200000}}) {
    SCOPED_TRACE(throw_at);
    test_memory mem;
    string_list list(mem);
    const auto count = static_cast<std::int32_t>(values.size());
    ASSERT_EQ(list.create_list(1, count), list_status::ok);
    store_all(list, 1, values);
    const long live = mem.live;
    std::size_t visited = 0;
    EXPECT_THROW(list.visit_in_order(1, count,
                                     [&](std::string_view) {
                                       if (visited++ == throw_at) throw std::runtime_error("stop");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(mem.live, live);  // the keys were given back
    strings left = read_all(list, 1, count);
    strings expected = values;
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(left == expected);
  }
}

// ---------------------------------------------------------------- memory

TEST(spare_block_memory, serves_the_spare_once_then_the_parent) {
  test_memory parent;
  {
    void* spare = parent.allocate(64);
    spare_block_memory mem(parent, spare, 64);
    void* first = mem.allocate(64);
    void* second = mem.allocate(64);
    EXPECT_EQ(first, spare);
    EXPECT_NE(second, spare);
    EXPECT_EQ(parent.live, 2);
    mem.release(first);
    mem.release(second);
    EXPECT_EQ(parent.live, 0);
  }
  {
    // A larger request gets the spare resized, as a reallocate would.
    auto* spare = static_cast<char*>(parent.allocate(4));
    std::memcpy(spare, "abcd", 4);
    spare_block_memory mem(parent, spare, 4);
    auto* block = static_cast<char*>(mem.allocate(1 << 16));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string_view(block, 4), "abcd");
    EXPECT_EQ(parent.live, 1);
    mem.release(block);
  }
  {
    // A spare never handed out goes back with the service.
    spare_block_memory mem(parent, parent.allocate(64), 64);
    EXPECT_EQ(parent.live, 1);
  }
  EXPECT_EQ(parent.live, 0);
}

TEST(spare_block_memory, a_spare_that_cannot_grow_is_kept_for_later) {
  // The parent resizes nothing: a larger request gets a fresh block, and
  // the spare still serves a request it can hold.
  class no_resizing final : public counting_memory {
    bool admit(std::size_t, bool resizing) noexcept override { return !resizing; }
  } parent;
  void* spare = parent.allocate(64);
  spare_block_memory mem(parent, spare, 64);
  void* large = mem.allocate(1 << 16);
  ASSERT_NE(large, nullptr);
  EXPECT_NE(large, spare);
  EXPECT_EQ(mem.allocate(8), spare);
  mem.release(large);
  mem.release(spare);
  EXPECT_EQ(parent.live, 0);
}

TEST(system_memory, blocks_keep_their_contents_through_a_resize) {
  memory& mem = system_memory();
  auto* block = static_cast<char*>(mem.allocate(4));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcd", 4);
  auto* grown = static_cast<char*>(mem.reallocate(block, 1 << 16));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::string_view(grown, 4), "abcd");
  // A resize to 0 bytes still gives a block the caller owns (not a block
  // freed behind its back and reported as a failure).
  void* tiny = mem.reallocate(grown, 0);
  ASSERT_NE(tiny, nullptr);
  mem.release(tiny);
  void* empty = mem.allocate(0);
  EXPECT_NE(empty, nullptr);
  mem.release(empty);
  mem.release(nullptr);
}

}  // namespace
}  // namespace addrsieve
