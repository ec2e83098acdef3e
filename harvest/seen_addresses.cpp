#include "harvest/seen_addresses.h"

#include <cstring>
#include <random>

namespace addrsieve {
namespace {

// Whether n bytes at left and right are equal. Addresses are short, and a
// call to memcmp costs more than the compare itself; the fixed-size copies
// become plain loads.
bool same_bytes(const char* left, const char* right, std::size_t n) noexcept {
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

}  // namespace

std::uint64_t address_hash::random_key() {
  std::random_device source;
  return (std::uint64_t{source()} << 32) ^ source();
}

seen_addresses::seen_addresses(const string_list& entries, bool may_sample, memory& mem)
    : entries_(entries), may_sample_(may_sample), hash_key_(address_hash::random_key()),
      index_(mem) {}

seen_addresses::verdict seen_addresses::look_up(std::string_view address, std::uint64_t hash,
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

bool seen_addresses::remember(std::int32_t entry, std::uint64_t hash,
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

bool seen_addresses::after_stored(std::uint64_t hash, const verdict& found) noexcept {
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

address_index::place seen_addresses::find(std::string_view address, std::uint32_t hash,
                                          address_index::place hint) const {
  return index_.find(
      hash,
      [this, address](std::uint32_t entry) {
        const std::string_view stored = entries_.entry_at(static_cast<std::int32_t>(entry));
        return stored.size() == address.size() &&
               same_bytes(stored.data(), address.data(), stored.size());
      },
      hint);
}

bool seen_addresses::same_as_recent(const recent_entry& recent, std::uint32_t hash,
                                    std::string_view address) const noexcept {
  // An address of 4 GiB or more is not told by its clipped length: it is
  // left to the index.
  return recent.hash == hash && recent.length == address.size() &&
         recent.length != std::numeric_limits<std::uint32_t>::max() &&
         same_bytes(recent.text, address.data(), recent.length);
}

address_index::block seen_addresses::give_up_memory() noexcept {
  recent_.fill({});
  return index_.take_block();
}

}  // namespace addrsieve
