#include "harvest/address_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "counting_memory.h"
#include "platform/console.h"

namespace addrsieve {
namespace {

using lines = std::vector<std::string>;

class recording_display final : public display {
 public:
  lines shown;
  void display_line(std::string_view text) override { shown.emplace_back(text); }
};

class recording_output final : public standard_output {
 public:
  lines written;
  void stdout_line(std::string_view text) override { written.emplace_back(text); }
  io_status finish() override { return io_status::success(); }
};

// Hands out memory until a budget of successful calls is spent.
class budget_memory final : public counting_memory {
 public:
  explicit budget_memory(int calls_allowed) { calls_left = calls_allowed; }
};

const std::string closing = "Outputting list of emails to STDIO now:";

TEST(address_list, shows_new_addresses_once_and_lists_them_sorted) {
  recording_display screen;
  recording_output out;
  address_list list(screen);
  for (const char* address : {"user@example.com", "2user@example.com", "user.x@example.com",
                              "user@example.com", "user@example.co", "a@b.c\xc8", "a@b.cz"}) {
    list.add_address(address);
  }
  EXPECT_EQ(list.stored_count(), 6);
  list.final_report(out);
  EXPECT_EQ(screen.shown, (lines{"  user@example.com", "  2user@example.com", "  user.x@example.com",
                                 "  user@example.co", "  a@b.c\xc8", "  a@b.cz", "", closing}));
  // Digits before letters, "." (46) before "@" (64), a prefix before its
  // extensions, bytes above 127 after ASCII.
  EXPECT_EQ(out.written, (lines{"2user@example.com", "a@b.cz", "a@b.c\xc8", "user.x@example.com",
                                "user@example.co", "user@example.com"}));
}

// A display with nowhere to show lines: the list skips building them, and
// must still keep, count and write every address as before.
class silent_display final : public display {
 public:
  int calls = 0;
  void display_line(std::string_view) override { ++calls; }
  bool shows_lines() const noexcept override { return false; }
};

TEST(address_list, keeps_and_writes_the_same_list_when_nothing_is_shown) {
  silent_display screen;
  recording_output out;
  address_list list(screen);
  for (const char* address : {"b@c.de", "a@c.de", "b@c.de"}) list.add_address(address);
  const std::string_view group[] = {"c@c.de", "a@c.de", "c@c.de"};
  list.add_addresses(group, 3);
  EXPECT_EQ(list.stored_count(), 3);
  list.final_report(out);
  EXPECT_EQ(screen.calls, 2);  // the empty row and the closing line only
  EXPECT_EQ(out.written, (lines{"a@c.de", "b@c.de", "c@c.de"}));
}

TEST(address_list, repeats_are_byte_exact) {
  recording_display screen;
  recording_output out;
  address_list list(screen);
  list.add_address("a@b.cd");
  list.add_address("A@b.cd");  // the scanner lower-cases; the list compares bytes
  list.add_address(std::string("a@b.cd\0", 7));
  list.add_address("a@b.cd");
  // The empty text has no bytes to index, and repeats all the same.
  list.add_address("");
  list.add_address("");
  list.final_report(out);
  EXPECT_EQ(out.written, (lines{"", "A@b.cd", "a@b.cd", std::string("a@b.cd\0", 7)}));
  EXPECT_EQ(list.stored_count(), 4);
}

TEST(address_list, empty_report) {
  recording_display screen;
  recording_output out;
  address_list list(screen);
  list.final_report(out);
  EXPECT_EQ(screen.shown, (lines{"", closing}));
  EXPECT_TRUE(out.written.empty());
}

TEST(address_list, grows_past_every_multiple_of_1024) {
  recording_display screen;
  recording_output out;
  address_list list(screen);
  std::set<std::string> expected;
  std::mt19937 random(7);
  // Enough addresses to grow the list and its index many times over, each
  // offered twice.
  for (int i = 0; i < 100000; ++i) {
    const std::string address = "u" + std::to_string(random()) + "@example.com";
    list.add_address(address);
    list.add_address(address);
    expected.insert(address);
    if (i == 1023) {
      EXPECT_EQ(list.stored_count(), 1024);
    }
  }
  EXPECT_EQ(screen.shown.size(), expected.size());
  // Offered again, long after: each is found in the grown index.
  for (const std::string& address : expected) list.add_address(address);
  EXPECT_EQ(static_cast<std::size_t>(list.stored_count()), expected.size());
  EXPECT_EQ(screen.shown.size(), expected.size());
  list.final_report(out);
  EXPECT_EQ(out.written, lines(expected.begin(), expected.end()));
  EXPECT_FALSE(list.out_of_memory());
}

TEST(address_list, every_address_is_found_again_after_the_index_grows) {
  // Each list doubles its index three times; how the slots lie when it
  // does (a run of them pushed past the last home into the tail, say)
  // varies with each list's own hash key, so many lists meet many
  // arrangements.
  std::vector<std::string> addresses;
  for (int i = 0; i < 12000; ++i) addresses.push_back("a" + std::to_string(i) + "@b.cd");
  for (int list_number = 0; list_number < 40; ++list_number) {
    SCOPED_TRACE(list_number);
    recording_display screen;
    address_list list(screen);
    for (const std::string& address : addresses) list.add_address(address);
    for (const std::string& address : addresses) list.add_address(address);
    ASSERT_EQ(list.stored_count(), 12000);
  }
}

TEST(address_list, groups_give_what_single_additions_give) {
  // Repeats inside a group, across groups, and a group that makes the list
  // and its index grow.
  std::vector<std::string> addresses;
  std::mt19937 random(5);
  for (int i = 0; i < 5000; ++i) addresses.push_back("u" + std::to_string(random() % 3000) + "@b.cd");
  for (const std::size_t group : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{40},
                                  std::size_t{5000}}) {
    SCOPED_TRACE(group);
    recording_display one_screen, group_screen;
    recording_output one_out, group_out;
    address_list one(one_screen), grouped(group_screen);
    for (const std::string& address : addresses) one.add_address(address);
    for (std::size_t start = 0; start < addresses.size(); start += group) {
      std::vector<std::string_view> views(addresses.begin() + static_cast<std::ptrdiff_t>(start),
                                          addresses.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(start + group, addresses.size())));
      grouped.add_addresses(views.data(), views.size());
    }
    EXPECT_EQ(grouped.stored_count(), one.stored_count());
    EXPECT_EQ(group_screen.shown, one_screen.shown);
    one.final_report(one_out);
    grouped.final_report(group_out);
    EXPECT_EQ(group_out.written, one_out.written);
  }
}

TEST(address_list, reserved_addresses_are_kept_once_like_added_ones) {
  // Long enough for the pool to take its room from the memory service.
  const std::string long_address = std::string(100000, 'x') + "@b.cd";
  counting_memory memory;
  recording_display screen, plain_screen;
  recording_output out, plain_out;
  address_list list(screen, memory), plain(plain_screen);
  const auto reserve_and_add = [&list](const std::string& address) {
    char* room = list.reserve_address(address.size());
    ASSERT_NE(room, nullptr);
    std::copy(address.begin(), address.end(), room);
    list.add_reserved({room, address.size()});
  };
  list.add_address("a@b.cd");
  plain.add_address("a@b.cd");
  const long before = memory.live;
  reserve_and_add(long_address);
  plain.add_address(long_address);
  const long with_it = memory.live;
  EXPECT_GT(with_it, before);
  // Repeats, found by either way in, give their room back.
  reserve_and_add(long_address);
  reserve_and_add("a@b.cd");
  list.add_address(long_address);
  EXPECT_EQ(memory.live, with_it);
  ASSERT_NE(list.reserve_address(long_address.size()), nullptr);
  list.discard_reserved();
  EXPECT_EQ(memory.live, with_it);
  EXPECT_EQ(list.reserve_address(0), nullptr);
  reserve_and_add("z@b.cd");
  plain.add_address("z@b.cd");
  EXPECT_EQ(list.stored_count(), 3);
  EXPECT_EQ(screen.shown, plain_screen.shown);
  // No room once memory is short, nor after the list has stopped storing.
  memory.calls_left = 0;
  EXPECT_EQ(list.reserve_address(long_address.size()), nullptr);
  memory.calls_left = -1;
  list.note_out_of_memory();
  EXPECT_EQ(list.reserve_address(1), nullptr);
  list.final_report(out);
  plain.final_report(plain_out);
  EXPECT_EQ(out.written, plain_out.written);
}

TEST(address_list, reserved_addresses_handed_over_in_pieces_are_the_same_addresses) {
  // However the room's bytes are handed over as they are filled (or not at
  // all), the address is the one add_address knows, and the other way round.
  struct row {
    std::size_t size;
    std::size_t piece;  // 0: none handed over
  };
  const row rows[] = {{63, 32}, {64, 0},   {64, 32},  {64, 64},    {100, 32}, {100, 7},
                      {1000, 96}, {1000, 1000}, {1000, 40}, {4101, 256}, {4101, 4101}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.size) + " in pieces of " + std::to_string(r.piece));
    std::string first(r.size, 'x'), second(r.size, 'y');
    first.back() = second.back() = 'z';
    recording_display screen;
    address_list list(screen);
    const auto reserve_and_add = [&list, &r](const std::string& address) {
      char* room = list.reserve_address(address.size());
      ASSERT_NE(room, nullptr);
      for (std::size_t done = 0; done < address.size();) {
        const std::size_t left = address.size() - done;
        const std::size_t piece = r.piece == 0 ? left : std::min(r.piece, left);
        std::copy_n(address.data() + done, piece, room + done);
        if (r.piece != 0) list.hash_reserved({room + done, piece});
        done += piece;
      }
      list.add_reserved({room, address.size()});
    };
    reserve_and_add(first);
    list.add_address(first);
    list.add_address(second);
    reserve_and_add(second);
    reserve_and_add(first);
    EXPECT_EQ(list.stored_count(), 2);
  }
}

// A list that shows nothing, once it holds 65536 addresses and has met
// almost no repeats, stores most new addresses unchecked (a sample is still
// checked); the sort drops the repeats among them.
std::vector<std::string> distinct_addresses(int count, int seed) {
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i) {
    addresses.push_back("u" + std::to_string(seed) + "." + std::to_string(i) + "@x.example");
  }
  return addresses;
}

lines sorted_lines(std::vector<std::string> addresses) {
  std::sort(addresses.begin(), addresses.end());
  return lines(addresses.begin(), addresses.end());
}

TEST(address_list, unchecked_repeats_are_listed_once) {
  // Rows: what follows the first 70000 addresses.
  struct row {
    const char* name;
    int repeated;      // earlier addresses offered again, in groups
    int more;          // then this many new ones
    bool count_exact;  // every repeat is bound to be found before the report
  };
  const row rows[] = {
      // A few repeats: most go by unchecked, and only the sort finds them.
      {"a few repeats", 40, 10000, false},
      // Many: the sample meets them, and the whole list is checked again.
      {"every address again", 70000, 10000, true},
  };
  const std::vector<std::string> first = distinct_addresses(70000, 1);
  const std::vector<std::string> later = distinct_addresses(10000, 2);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    silent_display screen;
    recording_output out;
    address_list list(screen);
    std::vector<std::string_view> views(first.begin(), first.end());
    list.add_addresses(views.data(), views.size());
    // In another order, so that the table of recent addresses misses them.
    std::vector<std::string_view> again;
    for (std::size_t i = 0; i < static_cast<std::size_t>(r.repeated); ++i) {
      again.push_back(first[(i * 7919) % first.size()]);
    }
    for (std::size_t start = 0; start < again.size(); start += 4096) {
      list.add_addresses(again.data() + start, std::min<std::size_t>(4096, again.size() - start));
    }
    for (const std::string& address : later) list.add_address(address);
    if (r.count_exact) {
      EXPECT_EQ(list.stored_count(), 80000);
    } else {
      EXPECT_GE(list.stored_count(), 80000);
    }
    std::vector<std::string> all = first;
    all.insert(all.end(), later.begin(), later.end());
    list.final_report(out);
    EXPECT_EQ(out.written, sorted_lines(all));
  }
}

TEST(address_list, only_a_list_that_shows_nothing_and_meets_few_repeats_goes_unchecked) {
  // Whether repeats stored unchecked show: the count is exact only when
  // every address was checked.
  const std::vector<std::string> first = distinct_addresses(70000, 3);
  struct row {
    const char* name;
    bool shows;
    int early_repeats;  // repeats among the first addresses
    bool checks_every_address;
  };
  const row rows[] = {{"silent, no repeats", false, 0, false},
                      {"silent, many repeats", false, 5000, true},
                      {"shown, no repeats", true, 0, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    silent_display silent;
    recording_display shown;
    display& screen = r.shows ? static_cast<display&>(shown) : silent;
    address_list list(screen);
    for (int i = 0; i < 10000; ++i) {
      list.add_address(first[static_cast<std::size_t>(i)]);
      if (i < r.early_repeats) list.add_address(first[static_cast<std::size_t>(i / 2)]);
    }
    for (std::size_t i = 10000; i < first.size(); ++i) list.add_address(first[i]);
    // Repeats the sample mostly misses, far apart in the list.
    for (int i = 0; i < 60; ++i) list.add_address(first[static_cast<std::size_t>(i) * 1000]);
    if (r.checks_every_address) {
      EXPECT_EQ(list.stored_count(), 70000);
    } else {
      EXPECT_GT(list.stored_count(), 70000);
    }
    recording_output out;
    list.final_report(out);
    EXPECT_EQ(out.written, sorted_lines(first));
  }
}

TEST(address_list, long_addresses_are_always_checked) {
  silent_display screen;
  address_list list(screen);
  for (const std::string& address : distinct_addresses(70000, 4)) list.add_address(address);
  std::vector<std::string> long_ones;
  for (int i = 0; i < 50; ++i) {
    long_ones.push_back(std::string(300, 'l') + std::to_string(i) + "@b.cd");
  }
  // Between the rounds, enough others to push them out of the table of
  // recent addresses.
  const std::vector<std::string> others = distinct_addresses(3000, 5);
  for (int round = 0; round < 3; ++round) {
    for (const std::string& address : long_ones) list.add_address(address);
    for (std::size_t i = 0; i < 1000; ++i) {
      list.add_address(others[1000 * static_cast<std::size_t>(round) + i]);
    }
  }
  EXPECT_EQ(list.stored_count(), 73050);
}

// Fails every allocation of at least `large` bytes once armed.
class large_blocks_fail final : public counting_memory {
 public:
  bool armed = false;
  std::size_t large = std::size_t{1} << 20;

 protected:
  bool admit(std::size_t bytes, bool) noexcept override { return !armed || bytes < large; }
};

TEST(address_list, memory_running_out_while_going_back_to_checking_loses_nothing) {
  large_blocks_fail memory;
  // Below the new index's 800 KB, above the list's slots.
  memory.large = std::size_t{768} << 10;
  silent_display screen;
  recording_output out;
  address_list list(screen, memory);
  const std::vector<std::string> first = distinct_addresses(70000, 6);
  for (const std::string& address : first) list.add_address(address);
  // The repeats make the list index every address again, in a new index
  // that cannot be had.
  memory.armed = true;
  for (std::size_t i = 0; i < first.size(); i += 3) {
    list.add_address(first[(i * 7919) % first.size()]);
  }
  EXPECT_TRUE(list.out_of_memory());
  list.add_address("late@b.cd");
  list.final_report(out);
  EXPECT_EQ(out.written, sorted_lines(first));
}

TEST(address_list, out_of_memory_keeps_what_was_found) {
  // Memory runs out at each allocation in turn, until the budget suffices:
  // every failure point (list slots, index, string storage) is met once.
  const int addresses = 20000;
  int failures = 0;
  for (int budget = 0;; ++budget) {
    SCOPED_TRACE(budget);
    budget_memory memory(budget);
    recording_display screen;
    recording_output out;
    address_list list(screen, memory);
    for (int i = 0; i < addresses; ++i) list.add_address("a" + std::to_string(i) + "@b.cd");
    if (!list.out_of_memory()) {
      EXPECT_EQ(list.stored_count(), addresses);
      break;
    }
    ++failures;
    const auto stored = static_cast<std::size_t>(list.stored_count());
    EXPECT_LT(stored, static_cast<std::size_t>(addresses));
    // The error is shown once, right after the last address that was kept.
    ASSERT_EQ(screen.shown.size(), stored + 1);
    EXPECT_EQ(screen.shown.back(), "error: out of memory; the list holds the addresses found so far");
    list.add_address("late@b.cd");
    list.final_report(out);
    EXPECT_EQ(out.written.size(), stored);
  }
  EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace addrsieve
