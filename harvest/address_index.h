#pragma once
// The address list's index: which stored entry holds an address, found by
// the address's hash without visiting the bytes of other entries.
//
// An open-addressing table of 8-byte slots, each an entry's number (0 for a
// free slot) and its 32-bit hash. A hash's home slot lies in proportion to
// the hash, (hash * homes) >> 32, so the table can have any number of
// homes; the slots are kept in ascending order of hash, each entry at its
// home or, when that is taken, as close after it as the order allows. Past
// the last home a tail of slots takes what goes past the end: nothing wraps
// around. Kept in that order, the table
// - tells a missing hash as soon as it meets a larger one, and
// - grows in place by any step: with more homes every entry moves up or
//   stays, so the entries can be moved from the top down within the
//   resized block, and no second table is ever needed beside the first.
// Its memory then stays in proportion to the entries: at most 70 % of the
// homes are filled, and a large table grows by a quarter at a time.

#include <cstddef>
#include <cstdint>

#include "storage/memory.h"

namespace addrsieve {

class address_index {
 public:
  explicit address_index(memory& mem) noexcept : memory_(mem) {}
  address_index(const address_index&) = delete;
  address_index& operator=(const address_index&) = delete;
  ~address_index() { memory_.release(slots_); }

  // Empties the index and makes room for `entries` entries without
  // growing; the old block goes back first. False when the memory can't be
  // had: the index then has no block at all until the next reset.
  bool reset(std::size_t entries) noexcept;
  bool ready() const noexcept { return slots_ != nullptr; }
  std::size_t count() const noexcept { return count_; }

  // Where hash was found, or would go: entry is the number of the entry
  // found, 0 for none.
  struct place {
    std::size_t at;
    std::uint32_t entry;
  };
  // The entry of hash for which is_entry(number) is true, else where an
  // entry of hash goes. The index must be ready.
  template <typename predicate>
  place find(std::uint32_t hash, const predicate& is_entry) const {
    std::size_t at = first_not_below(hash);
    for (; at < slot_count_ && slots_[at].entry != 0 && slots_[at].hash == hash; ++at) {
      if (is_entry(slots_[at].entry)) return {at, slots_[at].entry};
    }
    return {at, 0};
  }

  // find, trying first the place of hint, from first_place_of for the same
  // hash (the entries may have moved since).
  template <typename predicate>
  place find(std::uint32_t hash, const predicate& is_entry, place hint) const {
    if (hint.entry != 0 && hint.at < slot_count_ && slots_[hint.at].entry == hint.entry &&
        slots_[hint.at].hash == hash && is_entry(hint.entry)) {
      return hint;
    }
    return find(hash, is_entry);
  }

  // For a caller that looks up many hashes in a row, ahead of each: a hint
  // to load the cache lines of hash's home, and (once they are in) the
  // first place from there that holds hash, entry 0 for none. Nothing
  // changes; an index without a block has no entries.
  void prefetch_home(std::uint32_t hash) const noexcept {
    if (slots_ == nullptr) return;
    // An entry often lies a slot or a few past its home, across the end of
    // the home's cache line.
    __builtin_prefetch(slots_ + home(hash));
    __builtin_prefetch(slots_ + home(hash) + 4);
  }
  place first_place_of(std::uint32_t hash) const noexcept {
    if (slots_ == nullptr) return {0, 0};
    const std::size_t at = first_not_below(hash);
    return {at, at < slot_count_ && slots_[at].hash == hash ? slots_[at].entry : 0};
  }

  // Puts entry (not 0) in for hash, at the place find gave for that hash
  // with nothing put in since, then grows the index when it is too full.
  // False when it had to grow and could not; the entry is then in unless
  // there was no room for it at all.
  bool insert(std::size_t at, std::uint32_t hash, std::uint32_t entry) noexcept;

  // Hands the index's block (of bytes bytes; nullptr for none) over to the
  // caller, for other use, and leaves the index without one.
  struct block {
    void* start;
    std::size_t bytes;
  };
  block take_block() noexcept;

 private:
  struct slot {
    std::uint32_t hash;
    std::uint32_t entry;
  };

  // A hash's home in a table of `homes` homes.
  static std::size_t home_in(std::uint32_t hash, std::size_t homes) noexcept {
    return static_cast<std::size_t>((std::uint64_t{hash} * homes) >> 32);
  }
  std::size_t home(std::uint32_t hash) const noexcept { return home_in(hash, homes_); }
  // The first free slot from `from` on; slot_count_ when the cluster of taken
  // slots reaches the end.
  std::size_t first_free(std::size_t from) const noexcept {
    while (from < slot_count_ && slots_[from].entry != 0) ++from;
    return from;
  }
  // The first slot from hash's home that is free or holds a hash not below
  // hash: where the entries of hash begin, if there are any.
  std::size_t first_not_below(std::uint32_t hash) const noexcept {
    std::size_t at = home(hash);
    while (at < slot_count_ && slots_[at].entry != 0 && slots_[at].hash < hash) ++at;
    return at;
  }
  // Grows to more homes; false (the index as it was) when memory is short.
  bool grow() noexcept;
  bool grow_to(std::size_t homes) noexcept;

  memory& memory_;
  slot* slots_ = nullptr;
  std::size_t homes_ = 0;
  std::size_t slot_count_ = 0;  // the homes and the tail
  std::size_t count_ = 0;
};

}  // namespace addrsieve
