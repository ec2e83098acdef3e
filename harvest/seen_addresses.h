#pragma once
// Which addresses have been seen before: the set behind the address list.
//
// The set does not keep addresses of its own: it indexes the entries of the
// list's string_list by number, entry n being the nth address remembered,
// and compares with their stored bytes. An address is found by its hash
// (address_hash.h) in
// - a small table of addresses met lately, by hash: mail repeats an address
//   within a few lines (Return-Path and From, To and Delivered-To), and
//   this table stays in the processor's cache where the index cannot;
// - the index of every remembered entry (address_index.h).
//
// Sampling. When nobody sees the addresses as they are found (may_sample),
// the order they are found in does not matter, only the final list: once
// the list is large and has met almost no repeats, most new addresses are
// taken unchecked, without a visit to the index, and the final sort drops
// the repeats among them. A sample of the addresses, chosen by hash, is
// still checked: it shows how many repeats go by unchecked, and as soon as
// that is more than a few, the whole list is indexed and checked from then
// on. So the repeats stored stay few, and the list's memory stays in
// proportion to its different addresses.

#include <array>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "harvest/address_hash.h"
#include "harvest/address_index.h"
#include "storage/memory.h"
#include "storage/string_list.h"

namespace addrsieve {

class seen_addresses {
 public:
  seen_addresses(const string_list& entries, bool may_sample, memory& mem);
  seen_addresses(const seen_addresses&) = delete;
  seen_addresses& operator=(const seen_addresses&) = delete;

  std::uint64_t hash_of(std::string_view address) const noexcept {
    return address_hash::of(address, hash_key_);
  }
  // The hash of an address of `size` bytes written piece by piece: start,
  // then each piece in order, then finish with the whole.
  void start_hash(std::size_t size) noexcept { streaming_.start(size, hash_key_); }
  void hash_piece(std::string_view bytes) noexcept { streaming_.take(bytes); }
  std::uint64_t finish_hash(std::string_view whole) noexcept {
    return streaming_.finish(whole, hash_key_);
  }

  // Makes the index ready; false when its memory can't be had.
  bool ready() noexcept { return index_.ready() || index_.reset(0); }

  // What look_up found of an address.
  struct verdict {
    bool seen;           // a repeat of an entry remembered: nothing to store
    bool checked;        // looked up in the index; else taken unchecked
    std::size_t place;   // where the index takes it (checked and not seen)
    bool out_of_memory;  // the set could not grow: nothing more may be stored
  };
  // Whether address (of hash) was seen before. hint: where the index had
  // an entry of the same hash lately (from look_up_each), if anywhere.
  // The set must be ready.
  verdict look_up(std::string_view address, std::uint64_t hash,
                  address_index::place hint = {0, 0});

  // Remembers the address that look_up found new, stored since as entry
  // number `entry` (the one after the last remembered); false when the
  // index could not grow for it (it is remembered all the same while
  // there was room).
  bool remember(std::int32_t entry, std::uint64_t hash, const verdict& found) noexcept;
  // Once the list has stored and shown the address just remembered: the
  // sampling's counts and decisions. False when checking every address
  // again needed memory that can't be had.
  bool after_stored(std::uint64_t hash, const verdict& found) noexcept;

  // For each of count addresses in turn, the address's index i, its hash
  // and a hint for look_up, handed to take(i, hash, hint). The index and
  // list memory that each lookup visits (three cache misses, each known
  // only once the one before is in) is asked for ahead, as a pipeline: the
  // index slot of the address `3 * distance` places on, the entry's slot in
  // the list of the one `2 * distance` on (its index slot has arrived
  // meanwhile), and the stored bytes of the one `distance` on, so that by
  // its turn each address finds all in the cache.
  template <typename taker>
  void look_up_each(const std::string_view* addresses, std::size_t count, taker&& take);

  // Entries stored that are known to repeat an earlier one (stored
  // unchecked, found when checking every address again).
  std::int32_t repeats_stored() const noexcept { return repeats_stored_; }

  // Empties the set for good and hands its index's memory over for other
  // use (the final sort's keys).
  address_index::block give_up_memory() noexcept;

 private:
  // An address stored lately: its bytes in the list (nullptr marks a free
  // slot), its hash and its length (clipped to 32 bits), so that most other
  // addresses are told apart without touching the stored bytes.
  struct recent_entry {
    const char* text;
    std::uint32_t hash;
    std::uint32_t length;
  };
  static constexpr std::size_t recent_size = 1024;

  enum class checking { every_address, a_sample };
  static constexpr std::int32_t sample_from = 65536;  // addresses indexed first
  // The sample: one address in 16, by bits of its hash that the index does
  // not keep.
  static bool sampled_by_hash(std::uint64_t hash) noexcept { return (hash >> 60) == 0; }
  // The part of a hash the index and the recent table keep.
  static std::uint32_t index_hash(std::uint64_t hash) noexcept {
    return static_cast<std::uint32_t>(hash);
  }
  // Whether an address is looked up in the index: every long one is, since
  // its repeats would cost the most memory.
  bool is_checked(std::uint64_t hash, std::size_t size) const noexcept {
    return checking_ == checking::every_address || sampled_by_hash(hash) || size >= 256;
  }
  bool in_sample(std::uint64_t hash) const noexcept {
    return checking_ == checking::a_sample && sampled_by_hash(hash);
  }
  static std::uint32_t clipped_length(std::size_t length) noexcept {
    return length < std::numeric_limits<std::uint32_t>::max()
               ? static_cast<std::uint32_t>(length)
               : std::numeric_limits<std::uint32_t>::max();
  }
  recent_entry& recent_of(std::uint32_t hash) noexcept { return recent_[hash % recent_size]; }
  bool same_as_recent(const recent_entry& recent, std::uint32_t hash,
                      std::string_view address) const noexcept;
  // Where the index has address (of hash), or where it goes.
  address_index::place find(std::string_view address, std::uint32_t hash,
                            address_index::place hint = {0, 0}) const;
  // Goes back to checking every address: indexes every entry remembered,
  // counting the repeats among them. False when memory is short.
  bool check_every_address() noexcept;

  const string_list& entries_;
  const bool may_sample_;
  const std::uint64_t hash_key_;
  address_hash::streaming_hash streaming_;
  address_index index_;
  std::int32_t remembered_ = 0;     // entries 1 to remembered_
  std::int32_t repeats_stored_ = 0;
  checking checking_ = checking::every_address;
  bool sample_decided_ = false;     // whether to go on with a sample is decided once
  // Repeats met so far (while every address is checked), and since the
  // sample began: taken unchecked, remembered from the sample, repeats in it.
  std::int64_t repeats_met_ = 0;
  std::int64_t unchecked_ = 0;
  std::int64_t sample_remembered_ = 0;
  std::int64_t sample_repeats_ = 0;
  std::array<recent_entry, recent_size> recent_{};
};

// The lookups, inline: they are called for every address found.

namespace seen_detail {

// Whether n bytes at left and right are equal. Addresses are short, and a
// call to memcmp costs more than the compare itself; the fixed-size copies
// become plain loads.
inline bool same_bytes(const char* left, const char* right, std::size_t n) noexcept {
  for (; n >= 8; n -= 8, left += 8, right += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, left, 8);
    std::memcpy(&b, right, 8);
    if (a != b) return false;
  }
  for (; n > 0; --n, ++left, ++right) {
    if (*left != *right) return false;
  }
  return true;
}

}  // namespace seen_detail

inline seen_addresses::verdict seen_addresses::look_up(std::string_view address,
                                                       std::uint64_t hash,
                                                       address_index::place hint) {
  const std::uint32_t key = index_hash(hash);
  recent_entry& recent = recent_of(key);
  if (recent.text != nullptr && same_as_recent(recent, key, address)) {
    return {true, false, 0, false};
  }
  if (!is_checked(hash, address.size())) return {false, false, 0, false};
  const address_index::place place = find(address, key, hint);
  if (place.entry == 0) return {false, true, place.at, false};
  const std::string_view stored = entries_.entry_at(static_cast<std::int32_t>(place.entry));
  recent = {stored.data(), key, clipped_length(stored.size())};
  ++repeats_met_;
  const bool short_of_memory = in_sample(hash) &&
                               ++sample_repeats_ > sample_remembered_ / 64 + 64 &&
                               !check_every_address();
  return {true, true, 0, short_of_memory};
}

inline bool seen_addresses::remember(std::int32_t entry, std::uint64_t hash,
                                     const verdict& found) noexcept {
  remembered_ = entry;
  // The stored bytes stay where they are until the final sort, so the
  // recent table can point at them; the index knows the entry by its
  // number.
  const std::uint32_t key = index_hash(hash);
  const std::string_view stored = entries_.entry_at(entry);
  recent_of(key) = {stored.data(), key, clipped_length(stored.size())};
  return !found.checked || index_.insert(found.place, key, static_cast<std::uint32_t>(entry));
}

inline bool seen_addresses::after_stored(std::uint64_t hash, const verdict& found) noexcept {
  if (!found.checked) {
    // Far more unchecked than the sample's share predicts: repeats the
    // sample cannot see are going by.
    return ++unchecked_ <= 16 * sample_remembered_ + sample_from || check_every_address();
  }
  if (in_sample(hash)) ++sample_remembered_;
  if (!sample_decided_ && remembered_ >= sample_from) {
    // Decided once: a list that shows nothing and has met almost no repeats
    // goes on with the sample.
    sample_decided_ = true;
    if (may_sample_ && repeats_met_ <= sample_from / 64) checking_ = checking::a_sample;
  }
  return true;
}

inline address_index::place seen_addresses::find(std::string_view address,
                                                 std::uint32_t hash,
                                                 address_index::place hint) const {
  return index_.find(
      hash,
      [this, address](std::uint32_t entry) {
        const std::string_view stored = entries_.entry_at(static_cast<std::int32_t>(entry));
        return stored.size() == address.size() &&
               seen_detail::same_bytes(stored.data(), address.data(), stored.size());
      },
      hint);
}

inline bool seen_addresses::same_as_recent(const recent_entry& recent, std::uint32_t hash,
                                           std::string_view address) const noexcept {
  // An address of 4 GiB or more is not told by its clipped length: it is
  // left to the index.
  return recent.hash == hash && recent.length == address.size() &&
         recent.length != std::numeric_limits<std::uint32_t>::max() &&
         seen_detail::same_bytes(recent.text, address.data(), recent.length);
}

template <typename taker>
void seen_addresses::look_up_each(const std::string_view* addresses, std::size_t count,
                                  taker&& take) {
  constexpr std::size_t distance = 12;
  constexpr std::size_t ring = 3 * distance + 1;
  std::uint64_t hashes[ring];
  address_index::place candidates[ring];  // the entry an address may repeat
  const auto ask_for_home = [&](std::size_t i) {
    const std::uint64_t hash = hash_of(addresses[i]);
    hashes[i % ring] = hash;
    if (is_checked(hash, addresses[i].size())) index_.prefetch_home(index_hash(hash));
  };
  const auto ask_for_entry = [&](std::size_t i) {
    candidates[i % ring] = {0, 0};
    const std::uint64_t hash = hashes[i % ring];
    // A recent address needs no visit to the index, nor does one taken
    // unchecked.
    const recent_entry& recent = recent_of(index_hash(hash));
    if (recent.hash == index_hash(hash) && recent.text != nullptr) {
      // First and last bytes: a stored address often spans two cache lines.
      __builtin_prefetch(recent.text);
      __builtin_prefetch(recent.text + recent.length - 1);
      return;
    }
    if (!is_checked(hash, addresses[i].size())) return;
    const address_index::place candidate = index_.first_place_of(index_hash(hash));
    candidates[i % ring] = candidate;
    if (candidate.entry != 0) entries_.prefetch_slot(static_cast<std::int32_t>(candidate.entry));
  };
  const auto ask_for_bytes = [&](std::size_t i) {
    const std::uint32_t entry = candidates[i % ring].entry;
    if (entry != 0) entries_.prefetch_entry(static_cast<std::int32_t>(entry));
  };
  for (std::size_t i = 0; i < count && i < 3 * distance; ++i) ask_for_home(i);
  for (std::size_t i = 0; i < count && i < 2 * distance; ++i) ask_for_entry(i);
  for (std::size_t i = 0; i < count && i < distance; ++i) ask_for_bytes(i);
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 3 * distance < count) ask_for_home(i + 3 * distance);
    if (i + 2 * distance < count) ask_for_entry(i + 2 * distance);
    if (i + distance < count) ask_for_bytes(i + distance);
    take(i, hashes[i % ring], candidates[i % ring]);
  }
}

}  // namespace addrsieve
