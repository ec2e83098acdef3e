#include "storage/string_list.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace addrsieve {
namespace {

// The byte size of a slot block of count slots of slot_bytes each, or 0 when
// it would not fit in a std::size_t (count is always at least 1).
std::size_t block_size(std::int64_t count, std::size_t slot_bytes) noexcept {
  const auto slots = static_cast<std::uint64_t>(count);
  if (slots > std::numeric_limits<std::size_t>::max() / slot_bytes) return 0;
  return static_cast<std::size_t>(slots) * slot_bytes;
}

// A stored string's block starts with its length in groups of 7 bits, the
// lowest first, each byte's top bit set when another group follows (one
// byte up to 127), and its bytes come right after: a short address costs
// hardly more than its bytes.
std::size_t length_bytes_for(std::size_t length) noexcept {
  std::size_t bytes = 1;
  for (; length >= 0x80; length >>= 7) ++bytes;
  return bytes;
}

void put_length(unsigned char* at, std::size_t length) noexcept {
  for (; length >= 0x80; length >>= 7) *at++ = static_cast<unsigned char>(length | 0x80);
  *at = static_cast<unsigned char>(length);
}

// The text and length a slot's handle holds; none for an empty slot.
struct entry_parts {
  const unsigned char* text;
  std::size_t length;
};

entry_parts parts_of(const unsigned char* entry) noexcept {
  if (entry == nullptr) return {nullptr, 0};
  if (entry[0] < 0x80) return {entry + 1, entry[0]};
  std::size_t length = 0;
  unsigned shift = 0;
  const unsigned char* at = entry;
  for (;; shift += 7) {
    const unsigned char group = *at++;
    length |= std::size_t{group & 0x7Fu} << shift;
    if (group < 0x80) break;
  }
  return {at, length};
}

// The string a slot's handle holds; empty for an empty slot.
std::string_view text_of(const unsigned char* entry) noexcept {
  const entry_parts parts = parts_of(entry);
  return {reinterpret_cast<const char*>(parts.text), parts.length};
}

// Unsigned byte order: the first differing byte decides, else the shorter
// (a prefix of the other) comes first. An empty slot is the empty string.
// For entries known to be alike in their first `known` bytes (counting the
// zeros past a short string's end), the comparison starts there.
bool entry_less(const unsigned char* left, const unsigned char* right,
                std::size_t known = 0) noexcept {
  const entry_parts l = parts_of(left);
  const entry_parts r = parts_of(right);
  const std::size_t common = std::min(l.length, r.length);
  if (common > known) {
    const int order = std::memcmp(l.text + known, r.text + known, common - known);
    if (order != 0) return order < 0;
  }
  return l.length < r.length;
}

// A sort key: a slot's first bytes as big-endian numbers (zero past the
// end) and its place in the run being sorted, so that most comparisons of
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
std::uint64_t big_endian_at(const unsigned char* text, std::size_t length, std::size_t offset,
                            std::size_t width) noexcept {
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

// The order of entry_less for two keys of the run whose strings are alike
// before offset and whose numbers hold the bytes from there. Equal numbers
// mean equal bytes up to offset + key::prefix, counting the zeros past a
// short string's end; a short string is then a beginning of the other, and
// the lengths decide.
template <typename key>
struct key_order {
  unsigned char* const* run;  // the run's handles, by place
  std::size_t offset;

  bool operator()(const key& left, const key& right) const noexcept {
    if (!same_prefix(left, right)) return prefix_less(left, right);
    return entry_less(run[left.place], run[right.place], offset + key::prefix);
  }
};

// entry_less as a type of its own: std::sort then calls it directly, where
// a function pointer would cost an indirect call per comparison.
constexpr auto by_entry = [](const unsigned char* left, const unsigned char* right) {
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
void bucket_starts(const bucket_sizes& sizes, std::size_t (&starts)[257]) noexcept {
  starts[0] = 0;
  for (unsigned d = 0; d < 256; ++d) starts[d + 1] = starts[d] + sizes[d];
}

// Moves keys into 256 buckets, in order of the byte at depth, as counted
// in sizes. With scratch room for them all, each key is copied once to its
// bucket there, then the run is copied back: reads and writes run straight
// through memory. Else the keys are swapped into place, each put in its
// bucket and the key it displaces taken on from there, so that a long run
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

// What a radix sort of a run's keys works with. Each thread that sorts
// has scratch room of its own.
template <typename key>
struct key_sort {
  unsigned char* const* run;  // handles by place, for keys that tie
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
constexpr std::size_t reload_limit = 48;

// Most significant byte first: keys are spread by one byte, then each
// bucket by the next. A bucket of a long run outgrows the processor's cache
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
    std::sort(keys, keys + count, key_order<key>{run, offset});
    return;
  }
  // One pass that loads every string's next bytes: the loads do not wait
  // on each other, where comparisons would visit the strings one by one.
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = key_of<key>(run[keys[i].place], keys[i].place, further);
  }
  sort(keys, count, 0, further);
}

// Sorts by the keys' bytes alone, then each run of keys that tie on them by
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

constexpr std::size_t worth_a_thread = std::size_t{1} << 16;
// A long run's large pieces are split at most this many times, each into
// at most 256 pieces.
constexpr std::size_t most_splits = 64;

// Does work(from, to, half) for the two halves of count items, a long
// run's on two threads (half 0 on this one).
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

// The keys of a run's entries from their first byte on, in the run's order.
template <typename key>
void make_keys(unsigned char* const* run, key* keys, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = key_of<key>(run[i], static_cast<std::uint32_t>(i), 0);
  }
}

// The keys of a long run's entries, each made straight into its bucket by
// the first byte at which the entries' first bytes are not all alike: two
// passes over the strings (which mostly lie in the run's order), each half
// of the run on a thread of its own. The first counts, for each byte a key
// holds, the keys per bucket, and finds the first byte that differs; the
// second makes the keys, the first half's first in each bucket. No room
// beside the keys is needed. Returns that byte's depth (key::prefix when
// the entries share all the bytes, with the keys in the run's order) and
// the sizes of its buckets.
template <typename key>
unsigned make_keys_in_buckets(unsigned char* const* run, key* keys, std::size_t count,
                              bucket_sizes& sizes) noexcept {
  struct half_counts {
    std::uint64_t head_bits = 0;  // bits in which some key differs from the first
    std::uint32_t next_bits = 0;
    std::size_t sizes[key::prefix][256] = {};
  };
  half_counts halves[2];
  const key first = key_of<key>(run[0], 0, 0);
  in_halves(count, [&](std::size_t from, std::size_t to, int half) {
    half_counts& counts = halves[half];
    for (std::size_t i = from; i < to; ++i) {
      const key k = key_of<key>(run[i], 0, 0);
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
    make_keys(run, keys, count);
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
      const key k = key_of<key>(run[i], static_cast<std::uint32_t>(i), 0);
      keys[next[half][digit_of(k, depth)]++] = k;
    }
  });
  return depth;
}

// Hands the entries of keys[from..to) to visit in order, each string asked
// for a few keys ahead (and its handle further ahead): they lie scattered.
template <typename key>
void visit_keys(const key* keys, std::size_t from, std::size_t to,
                unsigned char* const* run, const string_list::entry_visitor& visit) {
  constexpr std::size_t ahead = 16;
  for (std::size_t i = from; i < to; ++i) {
    if (i + 2 * ahead < to) __builtin_prefetch(&run[keys[i + 2 * ahead].place]);
    if (i + ahead < to) __builtin_prefetch(run[keys[i + ahead].place]);
    visit(text_of(run[keys[i].place]));
  }
}

// The pieces of a long run's keys, in the order of their keys, shared out
// between two threads: each piece is claimed in order by whichever thread
// is free, and either sorted whole or, when it is large, split by one more
// byte into pieces of its own, so that the threads share the work evenly
// however unevenly the keys fall into buckets (addresses that nearly all
// begin "u1", "u2" or "u3", say). The thread that hands the entries over
// takes each piece as soon as it is sorted.
class piece_queue {
 public:
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  struct piece {
    std::size_t start;
    std::size_t count;
    unsigned depth;  // the piece's keys are alike before this byte
  };
  enum class state { waiting, claimed, sorted, split };
  // A piece claimed for work: at is none when there was none to claim.
  struct claim {
    std::size_t at;
    piece part;
    bool may_split;  // there is room for 256 more pieces
  };
  // How a piece stands, and the piece after it in order (after a split
  // piece, the first of its own).
  struct view {
    state is;
    piece part;
    std::size_t next;
    bool done() const noexcept { return is == state::sorted || is == state::split; }
  };

  // Room for the pieces of a first spread and of `splits` splits; false
  // when there is no memory for them.
  bool make_room(std::size_t splits) noexcept {
    capacity_ = 256 * (splits + 1);
    entries_.reset(new (std::nothrow) entry[capacity_]);
    return entries_ != nullptr;
  }
  // The buckets of a spread at depth - 1, in order, become the first
  // pieces.
  void start(const bucket_sizes& sizes, unsigned depth) noexcept {
    first_ = add_buckets(0, sizes, depth, none);
    claim_from_ = first_;
  }
  std::size_t first() const noexcept { return first_; }

  // The first waiting piece, now claimed, if there is one (and the work
  // was not stopped).
  claim try_claim() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return take_first_waiting();
  }
  // The same, but while a claimed piece may still be split into new ones,
  // waits for them: none only when nothing is left to claim.
  claim claim_or_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const claim taken = take_first_waiting();
      if (taken.at != none || stopped_ || working_ == 0) return taken;
      changed_.wait(lock);
    }
  }
  void mark_sorted(std::size_t at) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      entries_[at].is = state::sorted;
      --working_;
    }
    changed_.notify_all();
  }
  // A claimed piece, spread by the byte at depth - 1 into buckets of the
  // sizes given, becomes those buckets, each a waiting piece in its place.
  void split(std::size_t at, const bucket_sizes& sizes, unsigned depth) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      entry& parent = entries_[at];
      parent.next = add_buckets(parent.part.start, sizes, depth, parent.next);
      parent.is = state::split;
      // The pieces lie in the order of their keys. The new ones are the
      // first waiting ones unless a piece before them still waits.
      if (claim_from_ == none || entries_[claim_from_].part.start > parent.part.start) {
        claim_from_ = parent.next;
      }
      --working_;
    }
    changed_.notify_all();
  }
  view look(std::size_t at) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return view_of(at);
  }
  // For the thread that hands the entries over: the piece at `at`, once it
  // is sorted or split.
  view wait_until_done(std::size_t at) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, at] { return view_of(at).done(); });
    return view_of(at);
  }
  // Nothing is claimed from now on.
  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  struct entry {
    piece part;
    state is;
    std::size_t next;  // none after the last
  };

  view view_of(std::size_t at) const noexcept {
    return {entries_[at].is, entries_[at].part, entries_[at].next};
  }
  claim take_first_waiting() noexcept {
    if (stopped_) return {none, {}, false};
    while (claim_from_ != none && entries_[claim_from_].is != state::waiting) {
      claim_from_ = entries_[claim_from_].next;
    }
    if (claim_from_ == none) return {none, {}, false};
    const std::size_t taken = claim_from_;
    entries_[taken].is = state::claimed;
    claim_from_ = entries_[taken].next;
    ++working_;
    return {taken, entries_[taken].part, size_ + 256 <= capacity_};
  }
  // Adds the non-empty buckets of keys from start on as waiting pieces,
  // linked in order and followed by `then`; returns the first.
  std::size_t add_buckets(std::size_t start, const bucket_sizes& sizes, unsigned depth,
                          std::size_t then) noexcept {
    std::size_t first = then;
    std::size_t* link = &first;
    for (unsigned d = 0; d < 256; ++d) {
      if (sizes[d] == 0) continue;
      entries_[size_] = {{start, sizes[d], depth}, state::waiting, then};
      *link = size_;
      link = &entries_[size_].next;
      ++size_;
      start += sizes[d];
    }
    return first;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<entry[]> entries_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t first_ = none;
  std::size_t claim_from_ = none;  // no piece before it in order is waiting
  std::size_t working_ = 0;        // pieces claimed and not yet sorted or split
  bool stopped_ = false;
};

// Makes the keys of a run's entries, sorts them, and hands the entries to
// visit (when given) in order. scratch has room for scratch_room keys for
// each of two threads. A long run's keys are made straight into buckets by
// their leading bytes; then this thread and a second one take the buckets
// in order as pieces of work, one each at a time, a large one split into
// smaller pieces first, and this one hands each piece over as soon as it
// is sorted, so that handing over overlaps the sorting of the pieces after
// it.
template <typename key>
void sort_keys(unsigned char* const* run, key* keys, std::size_t count, key* scratch,
               std::size_t scratch_room, const string_list::entry_visitor* visit) {
  const key_sort<key> sorters[2] = {{run, scratch, scratch_room},
                                    {run, scratch + scratch_room, scratch_room}};
  bucket_sizes sizes;
  unsigned depth = 0;
  if (count < worth_a_thread) {
    make_keys(run, keys, count);
  } else {
    depth = make_keys_in_buckets(run, keys, count, sizes);
  }
  // A short run, one whose entries share all the bytes a key holds, or
  // one without memory for the queue of pieces is sorted on this thread.
  piece_queue queue;
  if (count < worth_a_thread || depth == key::prefix || !queue.make_room(most_splits)) {
    sorters[0].sort(keys, count, depth, 0);
    if (visit != nullptr) visit_keys(keys, 0, count, run, *visit);
    return;
  }
  queue.start(sizes, depth + 1);
  // Pieces larger than this are split rather than sorted whole.
  const std::size_t split_above = std::max(count / 32, worth_a_thread);
  const auto work_on = [&](const piece_queue::claim& taken, const key_sort<key>& sorter) {
    const piece_queue::piece& part = taken.part;
    key* const first = keys + part.start;
    if (part.count > split_above && taken.may_split) {
      const unsigned split_depth = first_difference(first, part.count, part.depth);
      if (split_depth < key::prefix) {
        bucket_sizes parts;
        count_digits(first, part.count, split_depth, parts);
        spread(first, part.count, split_depth, parts, sorter.scratch, sorter.scratch_room);
        queue.split(taken.at, parts, split_depth + 1);
        return;
      }
    }
    sorter.sort(first, part.count, part.depth, 0);
    queue.mark_sorted(taken.at);
  };
  // However this ends (visit may throw), the helper stops claiming pieces
  // and is waited for.
  struct helper_thread {
    piece_queue& queue;
    std::thread thread;
    ~helper_thread() {
      queue.stop();
      if (thread.joinable()) thread.join();
    }
  } helper{queue, {}};
  try {
    helper.thread = std::thread([&queue, &work_on, &sorters] {
      for (piece_queue::claim taken = queue.claim_or_wait(); taken.at != piece_queue::none;
           taken = queue.claim_or_wait()) {
        work_on(taken, sorters[1]);
      }
    });
  } catch (const std::system_error&) {
    // No second thread: this one does every piece.
  }
  for (std::size_t out = queue.first(); out != piece_queue::none;) {
    piece_queue::view now = queue.look(out);
    if (!now.done()) {
      if (const piece_queue::claim taken = queue.try_claim(); taken.at != piece_queue::none) {
        work_on(taken, sorters[0]);
        continue;
      }
      now = queue.wait_until_done(out);  // the helper is working on it
    }
    if (now.is == piece_queue::state::sorted && visit != nullptr) {
      visit_keys(keys, now.part.start, now.part.start + now.part.count, run, *visit);
    }
    out = now.next;
  }
}

// Puts the handles of a run in the order of its sorted keys: each key's
// handle is gathered into the key's own first 8 bytes (its place lies
// after them), then copied back in order. The gathering loads do not wait
// on each other, where following the permutation's cycles would visit one
// slot after another.
template <typename key>
void reorder_run(unsigned char** run, key* keys, std::size_t count) noexcept {
  static_assert(offsetof(key, place) >= sizeof(unsigned char*));
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&keys[i], &run[keys[i].place], sizeof(unsigned char*));
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&run[i], &keys[i], sizeof(unsigned char*));
  }
}

// Sorts a run with keys of the kind given, and a little scratch room for
// each of two threads, from scratch_memory, and hands its entries to visit
// (when given) in order; reorder: the handles end up in order too. false,
// with nothing done, when there is no memory for the keys.
template <typename key>
bool sort_with_keys(unsigned char** run, std::size_t count, const string_list::entry_visitor* visit,
                    memory& scratch_memory, bool reorder) {
  constexpr std::size_t most_scratch = std::size_t{1} << 18;  // keys per thread
  const std::size_t scratch_room = std::min(count, most_scratch);
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(key) - 2 * scratch_room) {
    return false;
  }
  auto* keys = static_cast<key*>(scratch_memory.allocate((count + 2 * scratch_room) * sizeof(key)));
  if (keys == nullptr) return false;
  // The keys go back to the memory service however this ends.
  struct release_keys {
    memory& service;
    key* keys;
    ~release_keys() { service.release(keys); }
  } release{scratch_memory, keys};
  sort_keys(run, keys, count, keys + count, scratch_room, visit);
  if (reorder) reorder_run(run, keys, count);
  return true;
}

}  // namespace

string_list::string_list(memory& mem) noexcept : memory_(mem) {}

string_list::~string_list() {
  if (memory_.releases_each_block(slots_)) {
    for (std::int64_t i = 0; i < slot_count_; ++i) memory_.release(slots_[i]);
  }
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
  return text_of(slots_[position]);
}

void string_list::prefetch_slot(std::int32_t index) const noexcept {
  const std::int64_t position = position_of(index);
  if (position >= 0) __builtin_prefetch(slots_ + position);
}

void string_list::prefetch_entry(std::int32_t index) const noexcept {
  const std::int64_t position = position_of(index);
  if (position < 0 || slots_[position] == nullptr) return;
  // The length and a short string's bytes; those often cross into the
  // next cache line.
  __builtin_prefetch(slots_[position]);
  __builtin_prefetch(slots_[position] + 63);
}

string_list::handle string_list::new_entry(std::size_t size, unsigned char*& text) noexcept {
  const std::size_t length_bytes = length_bytes_for(size);
  if (size > std::numeric_limits<std::size_t>::max() - length_bytes) return nullptr;
  auto* entry = static_cast<handle>(memory_.allocate_bytes(length_bytes + size));
  if (entry == nullptr) return nullptr;
  put_length(entry, size);
  text = entry + length_bytes;
  return entry;
}

list_status string_list::set_entry(std::int32_t index, std::string_view text) noexcept {
  const std::int64_t position = position_of(index);
  if (position < 0) return list_status::index_range;
  handle copy = nullptr;
  if (!text.empty()) {
    // The copy is made before the old entry goes: text may view that entry.
    unsigned char* bytes = nullptr;
    copy = new_entry(text.size(), bytes);
    if (copy == nullptr) return list_status::out_of_memory;
    std::memcpy(bytes, text.data(), text.size());
  }
  memory_.release(slots_[position]);
  slots_[position] = copy;
  return list_status::ok;
}

char* string_list::prepare_entry(std::int32_t index, std::size_t size) noexcept {
  const std::int64_t position = position_of(index);
  if (position < 0 || size == 0) return nullptr;
  unsigned char* bytes = nullptr;
  const handle entry = new_entry(size, bytes);
  if (entry == nullptr) return nullptr;
  memory_.release(slots_[position]);
  slots_[position] = entry;
  return reinterpret_cast<char*>(bytes);
}

list_status string_list::sort_list(std::int32_t first, std::int32_t count) noexcept {
  // Without a visitor nothing in the sort throws.
  return sort_run(first, count, nullptr, memory_);
}

list_status string_list::sort_list(std::int32_t first, std::int32_t count,
                                   const entry_visitor& visit, memory* scratch) {
  return sort_run(first, count, &visit, scratch != nullptr ? *scratch : memory_);
}

list_status string_list::visit_in_order(std::int32_t first, std::int32_t count,
                                        const entry_visitor& visit, memory* scratch) {
  return sort_run(first, count, &visit, scratch != nullptr ? *scratch : memory_, false);
}

list_status string_list::sort_run(std::int32_t first, std::int32_t count,
                                  const entry_visitor* visit, memory& scratch_memory,
                                  bool reorder) {
  const std::int64_t start = position_of(first);
  if (start < 0) return list_status::index_range;
  if (count < 0) return list_status::bad_count;
  const std::int64_t end = count == 0 ? slot_count_ : start + count;
  if (end > slot_count_) return list_status::bad_count;
  const auto count_of_run = static_cast<std::size_t>(end - start);
  handle* const run = slots_ + start;
  // Wide keys for up to 4 M entries (64 MiB of them), lean ones beyond,
  // when there is memory for them; else introsort on the handles in place
  // (O(n log n) at worst either way).
  constexpr std::size_t wide_keys_up_to = std::size_t{1} << 22;
  if (count_of_run <= wide_keys_up_to &&
      sort_with_keys<wide_key>(run, count_of_run, visit, scratch_memory, reorder)) {
    return list_status::ok;
  }
  if (sort_with_keys<lean_key>(run, count_of_run, visit, scratch_memory, reorder)) {
    return list_status::ok;
  }
  std::sort(run, run + count_of_run, by_entry);
  if (visit != nullptr) {
    for (std::size_t i = 0; i < count_of_run; ++i) (*visit)(text_of(run[i]));
  }
  return list_status::ok;
}

}  // namespace addrsieve
