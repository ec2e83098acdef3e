#include "harvest/seen_addresses.h"

namespace addrsieve {

seen_addresses::seen_addresses(const string_list& entries, bool may_sample, memory& mem)
    : entries_(entries), may_sample_(may_sample), hash_key_(address_hash::random_key()),
      index_(mem) {}

bool seen_addresses::check_every_address() noexcept {
  checking_ = checking::every_address;
  // A new index, large enough for every entry, each taken in list order: a
  // later copy of an address is a repeat, left in the list unindexed (and
  // dropped by the sort). The old index goes first, so that the two never
  // take memory side by side.
  recent_.fill({});
  if (!index_.reset(static_cast<std::size_t>(remembered_))) return false;
  // In batches: the index slots of the next batch are asked for while this
  // one goes in, so that the visits to a large index overlap.
  constexpr std::int32_t batch = 32;
  std::uint32_t hashes[2][batch];
  const auto hash_batch = [&](std::int32_t first, std::uint32_t* into) {
    for (std::int32_t i = first; i < first + batch && i <= remembered_; ++i) {
      const std::uint32_t key = index_hash(hash_of(entries_.entry_at(i)));
      into[i - first] = key;
      index_.prefetch_home(key);
    }
  };
  hash_batch(1, hashes[0]);
  for (std::int32_t first = 1, which = 0; first <= remembered_; first += batch, which ^= 1) {
    if (remembered_ - first >= batch) hash_batch(first + batch, hashes[which ^ 1]);
    for (std::int32_t i = first; i < first + batch && i <= remembered_; ++i) {
      const std::uint32_t key = hashes[which][i - first];
      const address_index::place place = find(entries_.entry_at(i), key);
      if (place.entry != 0) {
        ++repeats_stored_;
      } else if (!index_.insert(place.at, key, static_cast<std::uint32_t>(i))) {
        return false;
      }
    }
  }
  return true;
}

address_index::block seen_addresses::give_up_memory() noexcept {
  recent_.fill({});
  return index_.take_block();
}

}  // namespace addrsieve
