#pragma once
// A long span's key sort shared between two threads: the queue of pieces
// and the driver that makes the keys, sorts the pieces and hands the
// entries over in order; and the reordering of the handles after it.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "storage/key_sort.h"

namespace addrsieve::list_storage {

// The pieces of a long span's keys, in the order of their keys, shared out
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

// Makes the keys of a span's entries, sorts them, and hands the entries to
// visit (when given) in order. scratch has room for scratch_room keys for
// each of two threads. A long span's keys are made straight into buckets by
// their leading bytes; then this thread and a second one take the buckets
// in order as pieces of work, one each at a time, a large one split into
// smaller pieces first, and this one hands each piece over as soon as it
// is sorted, so that handing over overlaps the sorting of the pieces after
// it.
template <typename key>
void sort_keys(unsigned char* const* span, key* keys, std::size_t count, key* scratch,
               std::size_t scratch_room, const string_list::entry_visitor* visit) {
  const key_sort<key> sorters[2] = {{span, scratch, scratch_room},
                                    {span, scratch + scratch_room, scratch_room}};
  bucket_sizes sizes;
  unsigned depth = 0;
  if (count < worth_a_thread) {
    make_keys(span, keys, count);
  } else {
    depth = make_keys_in_buckets(span, keys, count, sizes);
  }
  // A short span, one whose entries share all the bytes a key holds, or
  // one without memory for the queue of pieces is sorted on this thread.
  piece_queue queue;
  if (count < worth_a_thread || depth == key::prefix || !queue.make_room(most_splits)) {
    sorters[0].sort(keys, count, depth, 0);
    if (visit != nullptr) visit_keys(keys, 0, count, span, *visit);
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
      visit_keys(keys, now.part.start, now.part.start + now.part.count, span, *visit);
    }
    out = now.next;
  }
}

// Puts the handles of a span in the order of its sorted keys: each key's
// handle is gathered into the key's own first 8 bytes (its place lies
// after them), then copied back in order. The gathering loads do not wait
// on each other, where following the permutation's cycles would visit one
// slot after another.
template <typename key>
void reorder_span(unsigned char** span, key* keys, std::size_t count) noexcept {
  static_assert(offsetof(key, place) >= sizeof(unsigned char*));
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&keys[i], &span[keys[i].place], sizeof(unsigned char*));
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&span[i], &keys[i], sizeof(unsigned char*));
  }
}

}  // namespace addrsieve::list_storage
