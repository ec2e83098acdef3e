#pragma once
// The sort of a string list's entries by keys: each entry's first bytes as
// numbers, sorted by radix on one thread (and made on two for a long span).
// The sharing of a long span's sort between two threads: piece_sort.h.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include "storage/stored_entry.h"
#include "storage/string_list.h"

namespace addrsieve::list_storage {

// A sort key: a slot's first bytes as big-endian numbers (zero past the
// end) and its place in the span being sorted, so that most comparisons of
// the sort are integer compares instead of a visit to each string's bytes.
// Two kinds, alike to the sort. A wide key holds 12 bytes in 16: four keys
// to a cache line, and fewer strings alike in all the bytes a key holds
// (names often share 8). A lean key holds 8 bytes in 12, for a list of
// millions of short strings, which it sorts in not much more memory than
// their slots and strings take.
struct wide_key {
  static constexpr std::size_t prefix = 12;
  std::uint64_t first_eight;
  std::uint32_t next_four;
  std::uint32_t place;

  static wide_key make(std::uint64_t head, std::uint32_t next, std::uint32_t place) noexcept {
    return {head, next, place};
  }
  std::uint64_t head() const noexcept { return first_eight; }  // the first 8 bytes
  std::uint32_t next() const noexcept { return next_four; }    // the 4 after them
};

struct lean_key {
  static constexpr std::size_t prefix = 8;
  std::uint32_t high;
  std::uint32_t low;
  std::uint32_t place;

  static lean_key make(std::uint64_t head, std::uint32_t, std::uint32_t place) noexcept {
    return {static_cast<std::uint32_t>(head >> 32), static_cast<std::uint32_t>(head), place};
  }
  std::uint64_t head() const noexcept { return std::uint64_t{high} << 32 | low; }
  std::uint32_t next() const noexcept { return 0; }
};

// Bytes offset..offset+width-1 of entry's text as a big-endian number, the
// bytes past its end read as zero.
inline std::uint64_t big_endian_at(const unsigned char* text, std::size_t length,
                                   std::size_t offset, std::size_t width) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = offset; i < offset + width; ++i) {
    value = (value << 8) | (i < length ? text[i] : 0u);
  }
  return value;
}

// The same for a fixed width wholly inside the text: a form the compiler
// turns into one load and a byte swap.
template <std::size_t width>
std::uint64_t big_endian_within(const unsigned char* text) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | text[i];
  return value;
}

// The key of an entry for the bytes of its string from offset on.
template <typename key>
key key_of(const unsigned char* entry, std::uint32_t place, std::size_t offset) noexcept {
  const auto [text, length] = parts_of(entry);
  constexpr std::size_t more = key::prefix - 8;  // bytes after the first 8
  if (offset + key::prefix <= length) {
    return key::make(big_endian_within<8>(text + offset),
                     static_cast<std::uint32_t>(big_endian_within<more>(text + offset + 8)),
                     place);
  }
  return key::make(big_endian_at(text, length, offset, 8),
                   static_cast<std::uint32_t>(big_endian_at(text, length, offset + 8, more)),
                   place);
}

template <typename key>
bool same_prefix(const key& left, const key& right) noexcept {
  return left.head() == right.head() && left.next() == right.next();
}

template <typename key>
bool prefix_less(const key& left, const key& right) noexcept {
  return left.head() != right.head() ? left.head() < right.head() : left.next() < right.next();
}

// The order of entry_less for two keys of the span whose strings are alike
// before offset and whose numbers hold the bytes from there. Equal numbers
// mean equal bytes up to offset + key::prefix, counting the zeros past a
// short string's end; a short string is then a beginning of the other, and
// the lengths decide.
template <typename key>
struct key_order {
  unsigned char* const* span;  // the span's handles, by place
  std::size_t offset;

  bool operator()(const key& left, const key& right) const noexcept {
    if (!same_prefix(left, right)) return prefix_less(left, right);
    return entry_less(span[left.place], span[right.place], offset + key::prefix);
  }
};

// entry_less as a type of its own: std::sort then calls it directly, where
// a function pointer would cost an indirect call per comparison.
inline constexpr auto by_entry = [](const unsigned char* left, const unsigned char* right) {
  return entry_less(left, right);
};

// The byte of a key that a radix pass at depth looks at.
template <typename key>
unsigned digit_of(const key& k, unsigned depth) noexcept {
  const std::uint64_t bits =
      depth < 8 ? k.head() >> (56 - 8 * depth) : std::uint64_t{k.next()} >> (24 - 8 * (depth - 8));
  return static_cast<unsigned>(bits) & 0xFFu;
}

using bucket_sizes = std::size_t[256];

// The first byte at which keys whose numbers differ from each other's in
// the bits given are not all alike; key::prefix when they are.
template <typename key>
unsigned difference_at(std::uint64_t head_bits, std::uint32_t next_bits) noexcept {
  if (head_bits != 0) return static_cast<unsigned>(std::countl_zero(head_bits)) / 8;
  if (next_bits != 0) return 8 + static_cast<unsigned>(std::countl_zero(next_bits)) / 8;
  return key::prefix;
}

// The first depth, from depth on, at whose byte the keys are not all alike
// (key::prefix when all their bytes are), found in one pass however long
// the shared beginning: addresses often share one far beyond their first
// byte.
template <typename key>
unsigned first_difference(const key* keys, std::size_t count, unsigned depth) noexcept {
  std::uint64_t head_bits = 0;
  std::uint32_t next_bits = 0;
  for (std::size_t i = 1; i < count; ++i) {
    head_bits |= keys[i].head() ^ keys[0].head();
    next_bits |= keys[i].next() ^ keys[0].next();
  }
  return std::max(difference_at<key>(head_bits, next_bits), depth);
}

// Counts the keys per bucket of the byte at depth.
template <typename key>
void count_digits(const key* keys, std::size_t count, unsigned depth,
                  bucket_sizes& sizes) noexcept {
  std::fill(std::begin(sizes), std::end(sizes), std::size_t{0});
  for (std::size_t i = 0; i < count; ++i) ++sizes[digit_of(keys[i], depth)];
}

// Where each bucket of the sizes given starts, one after another from 0,
// and (in starts[256]) where the last one ends.
inline void bucket_starts(const bucket_sizes& sizes, std::size_t (&starts)[257]) noexcept {
  starts[0] = 0;
  for (unsigned d = 0; d < 256; ++d) starts[d + 1] = starts[d] + sizes[d];
}

// Moves keys into 256 buckets, in order of the byte at depth, as counted
// in sizes. With scratch room for them all, each key is copied once to its
// bucket there, then the span is copied back: reads and writes go straight
// through memory. Else the keys are swapped into place, each put in its
// bucket and the key it displaces taken on from there, so that a long span
// needs no room beside it.
template <typename key>
void spread(key* keys, std::size_t count, unsigned depth, const bucket_sizes& sizes, key* scratch,
            std::size_t scratch_room) noexcept {
  std::size_t next[257];
  bucket_starts(sizes, next);
  if (count <= scratch_room) {
    for (std::size_t i = 0; i < count; ++i) scratch[next[digit_of(keys[i], depth)]++] = keys[i];
    std::copy_n(scratch, count, keys);
    return;
  }
  std::size_t ends[257];
  bucket_starts(sizes, ends);
  for (unsigned d = 0; d < 256; ++d) {
    while (next[d] < ends[d + 1]) {
      key moving = keys[next[d]];
      for (unsigned home = digit_of(moving, depth); home != d; home = digit_of(moving, depth)) {
        std::swap(moving, keys[next[home]++]);
      }
      keys[next[d]++] = moving;
    }
  }
}

// What a radix sort of a span's keys works with. Each thread that sorts
// has scratch room of its own.
template <typename key>
struct key_sort {
  unsigned char* const* span;  // handles by place, for keys that tie
  key* scratch;
  std::size_t scratch_room;   // keys the scratch has room for

  // Sorts keys whose strings are alike before offset and whose numbers
  // hold the bytes from offset on, alike before depth too.
  void sort(key* keys, std::size_t count, unsigned depth, std::size_t offset) const noexcept;
  void sort_small(key* keys, std::size_t count, std::size_t offset) const noexcept;
  // Sorts keys alike in all their bytes from offset by the bytes after them.
  void sort_tied(key* keys, std::size_t count, std::size_t offset) const noexcept;
  // Sorts each bucket of keys spread at depth - 1.
  void sort_buckets(key* keys, const bucket_sizes& sizes, unsigned depth,
                    std::size_t offset) const noexcept;
};

// Keys that tie on this many leading bytes are ordered by comparing their
// strings; before that, by keys loaded again from further on.
inline constexpr std::size_t reload_limit = 48;

// Most significant byte first: keys are spread by one byte, then each
// bucket by the next. A bucket of a long span outgrows the processor's cache
// for a level or two only, where a comparison sort would wander over all of
// it at every level. Small buckets go to std::sort; keys alike in all their
// bytes are loaded again with the next ones.
template <typename key>
void key_sort<key>::sort(key* keys, std::size_t count, unsigned depth,
                         std::size_t offset) const noexcept {
  constexpr std::size_t small = 1024;
  if (count <= small) {
    sort_small(keys, count, offset);
    return;
  }
  depth = first_difference(keys, count, depth);
  if (depth == key::prefix) {
    sort_tied(keys, count, offset);
    return;
  }
  bucket_sizes sizes;
  count_digits(keys, count, depth, sizes);
  spread(keys, count, depth, sizes, scratch, scratch_room);
  sort_buckets(keys, sizes, depth + 1, offset);
}

template <typename key>
void key_sort<key>::sort_tied(key* keys, std::size_t count, std::size_t offset) const noexcept {
  const std::size_t further = offset + key::prefix;
  if (further >= reload_limit) {
    std::sort(keys, keys + count, key_order<key>{span, offset});
    return;
  }
  // One pass that loads every string's next bytes: the loads do not wait
  // on each other, where comparisons would visit the strings one by one.
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = key_of<key>(span[keys[i].place], keys[i].place, further);
  }
  sort(keys, count, 0, further);
}

// Sorts by the keys' bytes alone, then each group of keys that tie on them by
// the bytes after: a string is visited only when its key ties.
template <typename key>
void key_sort<key>::sort_small(key* keys, std::size_t count, std::size_t offset) const noexcept {
  if (count < 2) return;
  std::sort(keys, keys + count,
            [](const key& left, const key& right) { return prefix_less(left, right); });
  for (std::size_t i = 0; i + 1 < count;) {
    std::size_t end = i + 1;
    while (end < count && same_prefix(keys[end], keys[i])) ++end;
    if (end - i > 1) sort_tied(keys + i, end - i, offset);
    i = end;
  }
}

template <typename key>
void key_sort<key>::sort_buckets(key* keys, const bucket_sizes& sizes, unsigned depth,
                                 std::size_t offset) const noexcept {
  for (unsigned d = 0; d < 256; ++d) {
    sort(keys, sizes[d], depth, offset);
    keys += sizes[d];
  }
}

inline constexpr std::size_t worth_a_thread = std::size_t{1} << 16;
// A long span's large pieces are split at most this many times, each into
// at most 256 pieces.
inline constexpr std::size_t most_splits = 64;

// Does work(from, to, half) for the two halves of count items, a long
// span's on two threads (half 0 on this one).
template <typename work_on_half>
void in_halves(std::size_t count, const work_on_half& work) noexcept {
  std::thread helper;
  if (count >= worth_a_thread) {
    try {
      helper = std::thread([&work, count] { work(count / 2, count, 1); });
    } catch (const std::system_error&) {
      // No second thread: this one does both halves.
    }
  }
  if (helper.joinable()) {
    work(0, count / 2, 0);
    helper.join();
  } else {
    work(0, count / 2, 0);
    work(count / 2, count, 1);
  }
}

// The keys of a span's entries from their first byte on, in the span's order.
template <typename key>
void make_keys(unsigned char* const* span, key* keys, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = key_of<key>(span[i], static_cast<std::uint32_t>(i), 0);
  }
}

// The keys of a long span's entries, each made straight into its bucket by
// the first byte at which the entries' first bytes are not all alike: two
// passes over the strings (which mostly lie in the span's order), each half
// of the span on a thread of its own. The first counts, for each byte a key
// holds, the keys per bucket, and finds the first byte that differs; the
// second makes the keys, the first half's first in each bucket. No room
// beside the keys is needed. Returns that byte's depth (key::prefix when
// the entries share all the bytes, with the keys in the span's order) and
// the sizes of its buckets.
template <typename key>
unsigned make_keys_in_buckets(unsigned char* const* span, key* keys, std::size_t count,
                              bucket_sizes& sizes) noexcept {
  struct half_counts {
    std::uint64_t head_bits = 0;  // bits in which some key differs from the first
    std::uint32_t next_bits = 0;
    std::size_t sizes[key::prefix][256] = {};
  };
  half_counts halves[2];
  const key first = key_of<key>(span[0], 0, 0);
  in_halves(count, [&](std::size_t from, std::size_t to, int half) {
    half_counts& counts = halves[half];
    for (std::size_t i = from; i < to; ++i) {
      const key k = key_of<key>(span[i], 0, 0);
      counts.head_bits |= k.head() ^ first.head();
      counts.next_bits |= k.next() ^ first.next();
      for (unsigned depth = 0; depth < key::prefix; ++depth) {
        ++counts.sizes[depth][digit_of(k, depth)];
      }
    }
  });
  const unsigned depth = difference_at<key>(halves[0].head_bits | halves[1].head_bits,
                                            halves[0].next_bits | halves[1].next_bits);
  if (depth == key::prefix) {
    make_keys(span, keys, count);
    return depth;
  }
  for (unsigned d = 0; d < 256; ++d) {
    sizes[d] = halves[0].sizes[depth][d] + halves[1].sizes[depth][d];
  }
  std::size_t starts[257];
  bucket_starts(sizes, starts);
  std::size_t next[2][256];  // where each half's next key of each bucket goes
  for (unsigned d = 0; d < 256; ++d) {
    next[0][d] = starts[d];
    next[1][d] = starts[d] + halves[0].sizes[depth][d];
  }
  in_halves(count, [&](std::size_t from, std::size_t to, int half) {
    for (std::size_t i = from; i < to; ++i) {
      const key k = key_of<key>(span[i], static_cast<std::uint32_t>(i), 0);
      keys[next[half][digit_of(k, depth)]++] = k;
    }
  });
  return depth;
}

// Hands the entries of keys[from..to) to visit in order, each string asked
// for a few keys ahead (and its handle further ahead): they lie scattered.
template <typename key>
void visit_keys(const key* keys, std::size_t from, std::size_t to,
                unsigned char* const* span, const string_list::entry_visitor& visit) {
  constexpr std::size_t ahead = 16;
  for (std::size_t i = from; i < to; ++i) {
    if (i + 2 * ahead < to) __builtin_prefetch(&span[keys[i + 2 * ahead].place]);
    if (i + ahead < to) __builtin_prefetch(span[keys[i + ahead].place]);
    visit(text_of(span[keys[i].place]));
  }
}

}  // namespace addrsieve::list_storage
