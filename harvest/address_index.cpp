#include "harvest/address_index.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace addrsieve {
namespace {

constexpr std::size_t first_homes = 4096;
// Beyond this many homes (a block of 32 MiB), the index grows by a quarter
// at a time instead of doubling: a large index then never holds much more
// room than its entries need.
constexpr std::size_t doubling_up_to = std::size_t{1} << 22;
// Every home must be a slot number the hash's 32 bits can spread over.
constexpr std::uint64_t most_homes = std::uint64_t{1} << 32;

// Whether homes homes hold entries entries with room to spare: at most 70 %
// are filled, so that the clusters of taken slots stay short.
constexpr bool has_room(std::uint64_t entries, std::uint64_t homes) noexcept {
  return entries * 10 < homes * 7;
}

// The fewest homes that hold entries entries with room to spare.
constexpr std::uint64_t homes_for(std::uint64_t entries) noexcept { return entries * 10 / 7 + 1; }
static_assert(has_room(7, homes_for(7)) && !has_room(7, homes_for(7) - 1));
static_assert(has_room(1000, homes_for(1000)) && !has_room(1000, homes_for(1000) - 1));

// The slots past the last home, for the entries pushed beyond it.
constexpr std::size_t tail_for(std::size_t homes) noexcept { return 256 + homes / 1024; }

// The byte size of count slots of slot_bytes, or 0 when it overflows.
std::size_t bytes_for(std::uint64_t count, std::size_t slot_bytes) noexcept {
  if (count > std::numeric_limits<std::size_t>::max() / slot_bytes) return 0;
  return static_cast<std::size_t>(count) * slot_bytes;
}

}  // namespace

bool address_index::reset(std::size_t entries) noexcept {
  memory_.release(slots_);
  slots_ = nullptr;
  homes_ = slot_count_ = count_ = 0;
  const std::uint64_t homes = std::max<std::uint64_t>(first_homes, homes_for(entries));
  if (homes > most_homes) return false;
  const std::uint64_t count = homes + tail_for(static_cast<std::size_t>(homes));
  const std::size_t bytes = bytes_for(count, sizeof(slot));
  if (bytes == 0) return false;
  auto* slots = static_cast<slot*>(memory_.allocate(bytes));
  if (slots == nullptr) return false;
  std::memset(static_cast<void*>(slots), 0, bytes);
  slots_ = slots;
  homes_ = static_cast<std::size_t>(homes);
  slot_count_ = static_cast<std::size_t>(count);
  return true;
}

bool address_index::insert(std::size_t at, std::uint32_t hash, std::uint32_t entry) noexcept {
  std::size_t free = first_free(at);
  while (free == slot_count_) {
    // The cluster of taken slots reaches the end: room first, then the place
    // again, where find gives it for a hash none of whose entries match.
    if (!grow()) return false;
    at = find(hash, [](std::uint32_t) { return false; }).at;
    free = first_free(at);
  }
  // The rest of the cluster moves up by one, into the free slot: each slot
  // takes the one before it, carried along (clusters are short, and a call to
  // move them would cost more than the moving).
  slot carried{hash, entry};
  for (std::size_t i = at; carried.entry != 0; ++i) std::swap(carried, slots_[i]);
  ++count_;
  return has_room(count_, homes_) || grow();
}

address_index::block address_index::take_block() noexcept {
  const block taken{slots_, slot_count_ * sizeof(slot)};
  slots_ = nullptr;
  homes_ = slot_count_ = count_ = 0;
  return taken;
}

bool address_index::grow() noexcept {
  return grow_to(homes_ < doubling_up_to ? 2 * homes_ : homes_ + homes_ / 4);
}

bool address_index::grow_to(std::size_t homes) noexcept {
  if (homes > most_homes) return false;
  // In the larger table each entry takes its new home or, when an entry
  // before it took that, the slot after that entry's: a place at or above
  // its present one, since no home moves down. The places are counted
  // from the bottom up, and the entries moved from the top down, so that
  // each one's new place is free by the time it moves there. That takes
  // each entry's place before it is known from the top: the slots go in
  // chunks, each chunk's first free place noted on the way up, and the
  // places within a chunk counted again just before it moves.
  constexpr std::size_t chunk = 1024;
  const std::size_t chunks = (slot_count_ + chunk - 1) / chunk;
  auto* free_from = static_cast<std::size_t*>(memory_.allocate(chunks * sizeof(std::size_t)));
  if (free_from == nullptr) return false;
  std::size_t next = 0;  // the lowest place the next entry can take
  for (std::size_t c = 0; c < chunks; ++c) {
    free_from[c] = next;
    const std::size_t end = std::min(slot_count_, (c + 1) * chunk);
    for (std::size_t i = c * chunk; i < end; ++i) {
      if (slots_[i].entry != 0) next = std::max(home_in(slots_[i].hash, homes), next) + 1;
    }
  }
  // Never fewer slots than now (a tail already lengthened past its usual
  // size stays), and one free slot past the last entry at least.
  const std::size_t count = std::max({homes + tail_for(homes), next + 1, slot_count_});
  const std::size_t bytes = bytes_for(count, sizeof(slot));
  auto* grown = bytes == 0 ? nullptr : static_cast<slot*>(memory_.reallocate(slots_, bytes));
  if (grown == nullptr) {
    memory_.release(free_from);
    return false;
  }
  std::memset(static_cast<void*>(grown + slot_count_), 0, (count - slot_count_) * sizeof(slot));
  for (std::size_t c = chunks; c-- > 0;) {
    const std::size_t begin = c * chunk;
    const std::size_t end = std::min(slot_count_, begin + chunk);
    std::size_t to[chunk];  // each entry's new place
    next = free_from[c];
    for (std::size_t i = begin; i < end; ++i) {
      if (grown[i].entry == 0) continue;
      to[i - begin] = std::max(home_in(grown[i].hash, homes), next);
      next = to[i - begin] + 1;
    }
    for (std::size_t i = end; i-- > begin;) {
      if (grown[i].entry == 0 || to[i - begin] == i) continue;
      grown[to[i - begin]] = grown[i];
      grown[i] = {};
    }
  }
  memory_.release(free_from);
  slots_ = grown;
  homes_ = homes;
  slot_count_ = count;
  return true;
}

}  // namespace addrsieve
