#include "storage/string_list.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>

namespace addrsieve {
namespace {

constexpr std::size_t length_bytes = sizeof(std::size_t);

// The byte size of a slot block of count slots of slot_bytes each, or 0 when
// it would not fit in a std::size_t (count is always at least 1).
std::size_t block_size(std::int64_t count, std::size_t slot_bytes) noexcept {
  const auto slots = static_cast<std::uint64_t>(count);
  if (slots > std::numeric_limits<std::size_t>::max() / slot_bytes) return 0;
  return static_cast<std::size_t>(slots) * slot_bytes;
}

// The length stored at the head of a string block; 0 for an empty slot.
std::size_t length_of(const unsigned char* entry) noexcept {
  if (entry == nullptr) return 0;
  std::size_t length;
  std::memcpy(&length, entry, length_bytes);
  return length;
}

// Unsigned byte order: the first differing byte decides, else the shorter
// (a prefix of the other) comes first. An empty slot is the empty string.
bool entry_less(const unsigned char* left, const unsigned char* right) noexcept {
  const std::size_t left_length = length_of(left);
  const std::size_t right_length = length_of(right);
  const std::size_t common = std::min(left_length, right_length);
  if (common != 0) {
    const int order = std::memcmp(left + length_bytes, right + length_bytes, common);
    if (order != 0) return order < 0;
  }
  return left_length < right_length;
}

// A slot's handle with its first 16 bytes as two big-endian numbers (zero
// past the end), so that most comparisons of the sort are two integer
// compares instead of a visit to each string's bytes.
struct sort_key {
  std::uint64_t head;
  std::uint64_t next;
  unsigned char* entry;
};

std::uint64_t big_endian_at(const unsigned char* entry, std::size_t length,
                            std::size_t offset) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = offset; i < offset + 8; ++i) {
    value = (value << 8) | (i < length ? entry[length_bytes + i] : 0u);
  }
  return value;
}

sort_key key_of(unsigned char* entry) noexcept {
  const std::size_t length = length_of(entry);
  return {big_endian_at(entry, length, 0), big_endian_at(entry, length, 8), entry};
}

// The order of entry_less for two keys. Equal numbers mean equal first 16
// bytes, counting the zeros past a short string's end; a short string is
// then a beginning of the other, and the lengths decide.
bool key_less(const sort_key& left, const sort_key& right) noexcept {
  if (left.head != right.head) return left.head < right.head;
  if (left.next != right.next) return left.next < right.next;
  const std::size_t left_length = length_of(left.entry);
  const std::size_t right_length = length_of(right.entry);
  const std::size_t common = std::min(left_length, right_length);
  if (common > 16) {
    const int order = std::memcmp(left.entry + length_bytes + 16, right.entry + length_bytes + 16,
                                  common - 16);
    if (order != 0) return order < 0;
  }
  return left_length < right_length;
}

// entry_less and key_less as types of their own: std::sort then calls them
// directly, where a function pointer would cost an indirect call per
// comparison.
constexpr auto by_entry = [](const unsigned char* left, const unsigned char* right) {
  return entry_less(left, right);
};
constexpr auto by_key = [](const sort_key& left, const sort_key& right) {
  return key_less(left, right);
};

// The byte of a key's first eight that a radix pass at depth looks at.
unsigned digit_of(const sort_key& key, unsigned depth) noexcept {
  return static_cast<unsigned>(key.head >> (56 - 8 * depth)) & 0xFFu;
}

using bucket_sizes = std::size_t[256];

// Spreads keys in place into 256 buckets, in order of the byte at depth,
// and gives each bucket's size. False when they all share one bucket (and
// nothing moved).
bool spread(sort_key* keys, std::size_t count, unsigned depth, bucket_sizes& sizes) noexcept {
  std::fill(std::begin(sizes), std::end(sizes), std::size_t{0});
  for (std::size_t i = 0; i < count; ++i) ++sizes[digit_of(keys[i], depth)];
  if (sizes[digit_of(keys[0], depth)] == count) return false;
  std::size_t next[256];  // where each bucket's next key goes
  std::size_t ends[256];
  std::size_t start = 0;
  for (unsigned d = 0; d < 256; ++d) {
    next[d] = start;
    start += sizes[d];
    ends[d] = start;
  }
  // Each key is swapped straight into its bucket; a bucket is done once
  // its next reaches its end.
  for (unsigned d = 0; d < 256; ++d) {
    while (next[d] < ends[d]) {
      sort_key held = keys[next[d]];
      unsigned to = digit_of(held, depth);
      while (to != d) {
        std::swap(held, keys[next[to]++]);
        to = digit_of(held, depth);
      }
      keys[next[d]++] = held;
    }
  }
  return true;
}

void radix_sort(sort_key* keys, std::size_t count, unsigned depth) noexcept;

// Sorts buckets first..last-1 of keys spread at depth - 1.
void sort_buckets(sort_key* keys, const bucket_sizes& sizes, unsigned first, unsigned last,
                  unsigned depth) noexcept {
  for (unsigned d = 0; d < first; ++d) keys += sizes[d];
  for (unsigned d = first; d < last; ++d) {
    radix_sort(keys, sizes[d], depth);
    keys += sizes[d];
  }
}

// Most significant byte first, on head (which key_less compares first):
// keys are spread by one byte, then each bucket by the next. A bucket of a
// long run outgrows the processor's cache for a level or two only, where a
// comparison sort would wander over all of it at every level. Small
// buckets, and keys whose first eight bytes are all equal, go to std::sort.
void radix_sort(sort_key* keys, std::size_t count, unsigned depth) noexcept {
  constexpr std::size_t small = 64;
  bucket_sizes sizes;
  for (; count > small && depth < 8; ++depth) {
    if (spread(keys, count, depth, sizes)) {
      sort_buckets(keys, sizes, 0, 256, depth + 1);
      return;
    }
  }
  std::sort(keys, keys + count, by_key);
}

// Sorts keys and writes their handles to out in order. A long run is first
// spread by its leading bytes; a second thread then sorts the buckets that
// make up about the first half while this one sorts the rest.
void sort_keys(sort_key* keys, std::size_t count, unsigned char** out) noexcept {
  constexpr std::size_t worth_a_thread = std::size_t{1} << 16;
  unsigned depth = 0;
  bucket_sizes sizes;
  if (count >= worth_a_thread) {
    while (depth < 8 && !spread(keys, count, depth, sizes)) ++depth;
  }
  if (count < worth_a_thread || depth == 8) {
    radix_sort(keys, count, depth);
  } else {
    unsigned split = 0;
    std::size_t first_half = 0;
    while (split < 256 && first_half + sizes[split] <= count / 2) first_half += sizes[split++];
    if (split == 0) split = 1;  // one bucket holds more than half
    std::thread helper;
    try {
      helper = std::thread([keys, &sizes, split, depth] {
        sort_buckets(keys, sizes, 0, split, depth + 1);
      });
    } catch (const std::system_error&) {
      // No second thread: sort on this one alone.
    }
    sort_buckets(keys, sizes, helper.joinable() ? split : 0, 256, depth + 1);
    if (helper.joinable()) helper.join();
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = keys[i].entry;
}

}  // namespace

string_list::string_list(memory& mem) noexcept : memory_(mem) {}

string_list::~string_list() {
  for (std::int64_t i = 0; i < slot_count_; ++i) memory_.release(slots_[i]);
  memory_.release(slots_);
}

std::int64_t string_list::position_of(std::int32_t index) const noexcept {
  if (!created() || index < first_index_ || index > last_index_) return -1;
  return std::int64_t{index} - first_index_;
}

list_status string_list::create_list(std::int32_t first_index, std::int32_t last_index) noexcept {
  if (created()) return list_status::ok;
  if (last_index < first_index) return list_status::index_range;
  // In 64 bits: INT32_MIN..INT32_MAX holds 2^32 slots.
  const std::int64_t count = std::int64_t{last_index} - first_index + 1;
  const std::size_t bytes = block_size(count, sizeof(handle));
  if (bytes == 0) return list_status::index_range;
  auto* block = static_cast<handle*>(memory_.allocate(bytes));
  if (block == nullptr) return list_status::out_of_memory;
  std::fill_n(block, count, nullptr);
  slots_ = block;
  capacity_ = count;
  first_index_ = first_index;
  last_index_ = last_index;
  slot_count_ = count;
  return list_status::ok;
}

list_status string_list::grow_list(std::int32_t first_index, std::int32_t new_last_index) noexcept {
  if (!created()) return create_list(first_index, new_last_index);
  if (first_index != first_index_ || new_last_index < first_index) return list_status::index_range;
  const std::int64_t new_count = std::int64_t{new_last_index} - first_index + 1;
  if (new_count == slot_count_) return list_status::ok;
  const std::size_t bytes = block_size(new_count, sizeof(handle));
  if (bytes == 0) return list_status::index_range;

  if (new_count > slot_count_) {
    if (new_count > capacity_) {
      // Room for half as many again: a list enlarged a step at a time (the
      // address list adds 1024 slots per step) is then copied only now and
      // then. Only the handles move; the strings stay where they are.
      const std::int64_t roomy = std::max(new_count, capacity_ + capacity_ / 2);
      const std::size_t roomy_bytes = block_size(roomy, sizeof(handle));
      std::int64_t capacity = roomy;
      auto* grown = roomy_bytes == 0
                        ? nullptr
                        : static_cast<handle*>(memory_.reallocate(slots_, roomy_bytes));
      if (grown == nullptr && roomy > new_count) {
        capacity = new_count;
        grown = static_cast<handle*>(memory_.reallocate(slots_, bytes));
      }
      if (grown == nullptr) return list_status::out_of_memory;
      slots_ = grown;
      capacity_ = capacity;
    }
    std::fill(slots_ + slot_count_, slots_ + new_count, nullptr);
  } else {
    // Shrinking: the dropped strings may only be released once the smaller
    // block is certain, and a reallocate would cut their handles off before
    // that is known. So the kept handles go to a fresh block first.
    auto* kept = static_cast<handle*>(memory_.allocate(bytes));
    if (kept == nullptr) return list_status::out_of_memory;
    std::copy_n(slots_, new_count, kept);
    for (std::int64_t i = new_count; i < slot_count_; ++i) memory_.release(slots_[i]);
    memory_.release(slots_);
    slots_ = kept;
    capacity_ = new_count;
  }
  last_index_ = new_last_index;
  slot_count_ = new_count;
  return list_status::ok;
}

std::string_view string_list::entry_at(std::int32_t index) const noexcept {
  const std::int64_t position = position_of(index);
  if (position < 0) return {};
  const unsigned char* entry = slots_[position];
  if (entry == nullptr) return {};
  return {reinterpret_cast<const char*>(entry + length_bytes), length_of(entry)};
}

list_status string_list::set_entry(std::int32_t index, std::string_view text) noexcept {
  const std::int64_t position = position_of(index);
  if (position < 0) return list_status::index_range;
  handle copy = nullptr;
  if (!text.empty()) {
    // The copy is made before the old entry goes: text may view that entry.
    if (text.size() > std::numeric_limits<std::size_t>::max() - length_bytes) {
      return list_status::out_of_memory;
    }
    copy = static_cast<handle>(memory_.allocate(length_bytes + text.size()));
    if (copy == nullptr) return list_status::out_of_memory;
    const std::size_t length = text.size();
    std::memcpy(copy, &length, length_bytes);
    std::memcpy(copy + length_bytes, text.data(), length);
  }
  memory_.release(slots_[position]);
  slots_[position] = copy;
  return list_status::ok;
}

list_status string_list::sort_list(std::int32_t first, std::int32_t count) noexcept {
  const std::int64_t start = position_of(first);
  if (start < 0) return list_status::index_range;
  if (count < 0) return list_status::bad_count;
  const std::int64_t end = count == 0 ? slot_count_ : start + count;
  if (end > slot_count_) return list_status::bad_count;
  // Introsort: O(n log n) at worst, bounded depth. On keys when there is
  // memory for them, else in place on the handles.
  const auto count_of_run = static_cast<std::size_t>(end - start);
  auto* keys = count_of_run > std::numeric_limits<std::size_t>::max() / sizeof(sort_key)
                   ? nullptr
                   : static_cast<sort_key*>(memory_.allocate(count_of_run * sizeof(sort_key)));
  if (keys == nullptr) {
    std::sort(slots_ + start, slots_ + end, by_entry);
    return list_status::ok;
  }
  handle* const run = slots_ + start;
  for (std::size_t i = 0; i < count_of_run; ++i) keys[i] = key_of(run[i]);
  sort_keys(keys, count_of_run, run);
  memory_.release(keys);
  return list_status::ok;
}

}  // namespace addrsieve
