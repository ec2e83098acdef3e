#include "harvest/address_list.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

#include "platform/console.h"

namespace addrsieve {
namespace {

constexpr std::int32_t growth_step = 1024;
constexpr std::size_t first_index_size = 4096;

// Whether an index of size slots holds entries with room to spare: it is
// kept at most 70 % full, so that probes stay short and the index stays
// small beside the addresses themselves.
constexpr bool index_has_room(std::size_t entries, std::size_t size) noexcept {
  return entries < size / 10 * 7;
}

// One step of the hash below: h with the eight bytes at `at` mixed in.
std::uint64_t mix_word(std::uint64_t h, const char* at) noexcept {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  h = (h ^ word) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 32);
}

// A hash of the address bytes under a per-run random key, so that no fixed
// set of addresses can be prepared to collide and slow the index down. It
// starts from a seed of the key and the length; a long address (a run of
// megabytes, say) then goes through four independent lanes, whose
// multiplications overlap, 32 bytes at a time, folded into one at the end.
std::uint64_t hash_seed(std::size_t size, std::uint64_t key) noexcept {
  return key ^ (size * 0x9E3779B97F4A7C15ull);
}

constexpr std::size_t lanes_from = 64;  // addresses this long go through the lanes
constexpr std::size_t lane_block = 32;

void start_lanes(std::uint64_t (&lanes)[4], std::uint64_t seed) noexcept {
  lanes[0] = seed;
  lanes[1] = ~seed;
  lanes[2] = seed ^ 0x9E3779B97F4A7C15ull;
  lanes[3] = seed ^ 0xC2B2AE3D27D4EB4Full;
}

// Takes the whole blocks of text into the lanes; returns how many bytes.
std::size_t take_blocks(std::uint64_t (&lanes)[4], const char* text, std::size_t size) noexcept {
  std::size_t i = 0;
  for (; i + lane_block <= size; i += lane_block) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      lanes[lane] = mix_word(lanes[lane], text + i + 8 * lane);
    }
  }
  return i;
}

std::uint64_t fold_lanes(const std::uint64_t (&lanes)[4], std::uint64_t h) noexcept {
  for (const std::uint64_t lane : lanes) h = (h ^ lane) * 0x9E3779B97F4A7C15ull + (h >> 29);
  return h;
}

// The hash, given h so far and the first `from` bytes of text taken in.
std::uint32_t finish_hash(std::string_view text, std::uint64_t h, std::size_t from) noexcept {
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) h = mix_word(h, text.data() + i);
  // The last bytes: as the last eight (overlapping the words above) when
  // there are eight, else one by one; a copy of a variable size would be a
  // call to memcpy for every address.
  std::uint64_t tail = 0;
  if (i < text.size() && text.size() >= 8) {
    std::memcpy(&tail, text.data() + text.size() - 8, 8);
  } else {
    for (std::size_t j = text.size(); j > i; --j) {
      tail = (tail << 8) | static_cast<unsigned char>(text[j - 1]);
    }
  }
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

// The hash of a long text whose first `taken` bytes (whole blocks) are in
// lanes already, started from seed.
std::uint32_t finish_lanes(std::string_view text, std::uint64_t seed, std::uint64_t (&lanes)[4],
                           std::size_t taken) noexcept {
  taken += take_blocks(lanes, text.data() + taken, text.size() - taken);
  return finish_hash(text, fold_lanes(lanes, seed), taken);
}

std::uint32_t hash_address(std::string_view text, std::uint64_t key) noexcept {
  const std::uint64_t seed = hash_seed(text.size(), key);
  if (text.size() < lanes_from) return finish_hash(text, seed, 0);
  std::uint64_t lanes[4];
  start_lanes(lanes, seed);
  return finish_lanes(text, seed, lanes, 0);
}

// Asks for the cache line that holds address, ahead of its use. Only a
// hint: nothing is read, so any address will do.
void prefetch(const void* address) noexcept { __builtin_prefetch(address); }

std::uint64_t random_key() {
  std::random_device source;
  return (std::uint64_t{source()} << 32) ^ source();
}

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

std::uint32_t clipped_length(std::size_t length) noexcept {
  return length < std::numeric_limits<std::uint32_t>::max()
             ? static_cast<std::uint32_t>(length)
             : std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

address_list::address_list(display& screen, memory& mem)
    : screen_(screen),
      shows_lines_(screen.shows_lines()),
      memory_(mem),
      pool_(mem),
      entries_(pool_),
      hash_key_(random_key()) {
  if (entries_.create_list(1, growth_step) == list_status::ok) list_capacity_ = growth_step;
}

address_list::~address_list() { memory_.release(index_); }

void address_list::add_address(std::string_view address) {
  add_hashed(address, hash_address(address, hash_key_));
}

void address_list::add_addresses(const std::string_view* addresses, std::size_t count) {
  // Each address costs a visit to a random place in the index and, for a
  // repeat, to its stored bytes: two cache misses, the second known only
  // once the first is in. Both are asked for ahead, as a pipeline: the index
  // slot of the address `2 * distance` places on, then the stored bytes of
  // the one `distance` places on (its slot has arrived meanwhile), so that
  // by its turn each address finds both in the cache.
  constexpr std::size_t distance = 8;
  constexpr std::size_t ring = 2 * distance + 1;
  std::uint32_t hashes[ring];
  const auto ask_for_slot = [&](std::size_t i) {
    const std::uint32_t hash = hash_address(addresses[i], hash_key_);
    hashes[i % ring] = hash;
    if (index_ != nullptr && checks(hash, addresses[i].size())) {
      prefetch(&index_[hash & (index_size_ - 1)]);
    }
  };
  const auto ask_for_bytes = [&](std::size_t i) {
    if (index_ == nullptr) return;
    const std::uint32_t hash = hashes[i % ring];
    // A recent address needs no visit to the index, nor does one stored
    // unchecked.
    const index_slot& recent = recent_[hash % recent_size];
    const bool is_recent = recent.hash == hash && recent.text != nullptr;
    if (!is_recent && !checks(hash, addresses[i].size())) return;
    const index_slot& slot = is_recent ? recent : index_[hash & (index_size_ - 1)];
    if (slot.hash == hash && slot.text != nullptr && slot.length != 0) {
      // First and last bytes: a stored address often spans two cache lines.
      prefetch(slot.text);
      prefetch(slot.text + slot.length - 1);
    }
  };
  for (std::size_t i = 0; i < count && i < 2 * distance; ++i) ask_for_slot(i);
  for (std::size_t i = 0; i < count && i < distance; ++i) ask_for_bytes(i);
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 2 * distance < count) ask_for_slot(i + 2 * distance);
    if (i + distance < count) ask_for_bytes(i + distance);
    add_hashed(addresses[i], hashes[i % ring]);
  }
}

char* address_list::reserve_address(std::size_t count) noexcept {
  if (out_of_memory_ || address_count_ >= list_capacity_) return nullptr;
  char* room = entries_.prepare_entry(address_count_ + 1, count);
  reserved_hash_.taken = 0;
  reserved_hash_.in_step = room != nullptr && count >= lanes_from;
  if (reserved_hash_.in_step) start_lanes(reserved_hash_.lanes, hash_seed(count, hash_key_));
  return room;
}

void address_list::hash_reserved(std::string_view bytes) noexcept {
  if (!reserved_hash_.in_step) return;
  const std::size_t taken = take_blocks(reserved_hash_.lanes, bytes.data(), bytes.size());
  reserved_hash_.taken += taken;
  // Bytes left over would put the next ones out of step with the blocks:
  // the rest is taken in with the whole address.
  if (taken != bytes.size()) reserved_hash_.in_step = false;
}

void address_list::add_reserved(std::string_view address) {
  const std::int32_t count = address_count_;
  // A long one goes on from the blocks taken in as the room was filled.
  const std::uint32_t hash =
      address.size() < lanes_from
          ? hash_address(address, hash_key_)
          : finish_lanes(address, hash_seed(address.size(), hash_key_), reserved_hash_.lanes,
                         reserved_hash_.taken);
  reserved_hash_ = {};
  add_hashed(address, hash, true);
  // A repeat, or not stored for lack of memory: the room goes back.
  if (address_count_ == count) discard_reserved();
}

void address_list::discard_reserved() noexcept {
  // The slot after the last address is always in the list (reserve_address
  // needs room), and holds nothing but the reserved room.
  entries_.set_entry(address_count_ + 1, {});
}

void address_list::add_hashed(std::string_view address, std::uint32_t hash,
                              bool stored_in_place) {
  if (out_of_memory_) return;
  if (index_ == nullptr && !grow_index()) {
    note_out_of_memory();
    return;
  }
  // The empty address has no bytes to point the index at (its slot would
  // read as free), so it is remembered apart. The scanner never hands one
  // over; other callers may.
  if (address.empty()) {
    if (holds_empty_) return;
    holds_empty_ = true;
  }
  index_slot& recent = recent_[hash % recent_size];
  if (recent.text != nullptr && same_entry(recent, hash, address)) return;
  if (!checks(hash, address.size())) {
    if (store(address, hash, stored_in_place, false, 0) &&
        ++unchecked_stored_ > 16 * sample_stored_ + sample_from) {
      // Far more unchecked than the sample's share predicts: repeats the
      // sample cannot see are going by.
      check_every_address();
    }
    return;
  }
  const bool hash_sampled = checking_ == checking::a_sample && sampled_by_hash(hash);
  const std::size_t slot = probe(address, hash);
  if (index_[slot].text != nullptr) {
    recent = index_[slot];
    ++repeats_met_;
    if (hash_sampled && ++sample_repeats_ > sample_stored_ / 64 + 64) check_every_address();
    return;
  }
  if (!store(address, hash, stored_in_place, true, slot)) return;
  if (hash_sampled) ++sample_stored_;
  if (!sample_decided_ && address_count_ >= sample_from) {
    // Decided once: a list that shows nothing and has met almost no repeats
    // goes on with the sample.
    sample_decided_ = true;
    if (!shows_lines_ && !out_of_memory_ && repeats_met_ <= sample_from / 64) {
      checking_ = checking::a_sample;
    }
  }
}

bool address_list::store(std::string_view address, std::uint32_t hash, bool stored_in_place,
                         bool indexed, std::size_t slot) {
  // Stored in the next slot of the list, then indexed.
  if (!stored_in_place && (address_count_ >= list_capacity_ ||
                           entries_.set_entry(address_count_ + 1, address) != list_status::ok)) {
    note_out_of_memory();
    return false;
  }
  ++address_count_;
  // The stored bytes stay where they are until the final sort.
  // Both from the values at hand: reading the slot back would wait for its
  // cache line, which the store itself does not.
  const index_slot entry{entries_.entry_at(address_count_).data(), hash,
                         clipped_length(address.size())};
  recent_[hash % recent_size] = entry;
  bool grown = true;
  if (indexed) {
    index_[slot] = entry;
    ++indexed_count_;
  }
  if (address_count_ == list_capacity_) {
    grown = list_capacity_ <= std::numeric_limits<std::int32_t>::max() - growth_step &&
            entries_.grow_list(1, list_capacity_ + growth_step) == list_status::ok;
    if (grown) list_capacity_ += growth_step;
  }
  if (grown && !index_has_room(static_cast<std::size_t>(indexed_count_), index_size_)) {
    grown = grow_index();
  }

  if (shows_lines_) {
    line_.assign("  ");
    line_.append(address);
    screen_.display_line(line_);
  }
  if (!grown) note_out_of_memory();
  return true;
}

void address_list::check_every_address() {
  checking_ = checking::every_address;
  // A new index, large enough for every entry, each taken in list order: a
  // later copy of an address is a repeat, left in the list unindexed (and
  // dropped by the sort).
  std::size_t size = first_index_size;
  while (!index_has_room(static_cast<std::size_t>(address_count_), size) &&
         size <= std::numeric_limits<std::size_t>::max() / (4 * sizeof(index_slot))) {
    size *= 2;
  }
  index_slot* const index = empty_index(size);
  if (index == nullptr) {
    // Nothing more is stored; the repeats already stored are dropped by the
    // sort all the same.
    note_out_of_memory();
    return;
  }
  memory_.release(index_);
  index_ = index;
  index_size_ = size;
  indexed_count_ = 0;
  recent_.fill({});
  // In batches: the index slots of the next batch are asked for while this
  // one goes in, so that the visits to a large index overlap.
  constexpr std::int32_t batch = 32;
  std::uint32_t hashes[2][batch];
  const auto hash_batch = [&](std::int32_t first, std::uint32_t* into) {
    for (std::int32_t i = first; i < first + batch && i <= address_count_; ++i) {
      const std::uint32_t hash = hash_address(entries_.entry_at(i), hash_key_);
      into[i - first] = hash;
      prefetch(&index_[hash & (index_size_ - 1)]);
    }
  };
  hash_batch(1, hashes[0]);
  for (std::int32_t first = 1, which = 0; first <= address_count_; first += batch, which ^= 1) {
    if (address_count_ - first >= batch) hash_batch(first + batch, hashes[which ^ 1]);
    for (std::int32_t i = first; i < first + batch && i <= address_count_; ++i) {
      const std::string_view entry = entries_.entry_at(i);
      if (entry.empty()) continue;  // the empty address, kept apart
      const std::uint32_t hash = hashes[which][i - first];
      const std::size_t slot = probe(entry, hash);
      if (index_[slot].text != nullptr) {
        ++repeats_kept_;
        continue;
      }
      index_[slot] = {entry.data(), hash, clipped_length(entry.size())};
      ++indexed_count_;
    }
  }
}

address_list::index_slot* address_list::empty_index(std::size_t size) noexcept {
  auto* index = static_cast<index_slot*>(memory_.allocate(size * sizeof(index_slot)));
  if (index != nullptr) std::memset(static_cast<void*>(index), 0, size * sizeof(index_slot));
  return index;
}

std::size_t address_list::probe(std::string_view address, std::uint32_t hash) const noexcept {
  std::size_t slot = hash & (index_size_ - 1);
  while (index_[slot].text != nullptr && !same_entry(index_[slot], hash, address)) {
    slot = (slot + 1) & (index_size_ - 1);
  }
  return slot;
}

bool address_list::grow_index() {
  if (index_ == nullptr) {
    index_ = empty_index(first_index_size);
    if (index_ == nullptr) return false;
    index_size_ = first_index_size;
    return true;
  }
  // Twice the size, in place: the block is resized (for a large block the
  // system maps more pages behind it, without copying), and the entries are
  // moved to their places in the larger index within it. A new block would
  // be set up page by page in full, beside the old one.
  const std::size_t old_size = index_size_;
  const std::size_t new_size = old_size * 2;
  if (new_size > std::numeric_limits<std::size_t>::max() / sizeof(index_slot)) return false;
  auto* grown = static_cast<index_slot*>(memory_.reallocate(index_, new_size * sizeof(index_slot)));
  if (grown == nullptr) return false;
  index_ = grown;
  std::memset(static_cast<void*>(grown + old_size), 0, old_size * sizeof(index_slot));

  // The entries before the first free slot may belong to a run of slots
  // that wraps around the old end; they are taken out first and put back
  // last. Every other entry, taken out and put back in slot order, then
  // only ever probes slots already redone (or the one it just left): its
  // probe in the lower half ends by its old slot at the latest, and a probe
  // that runs off the new end finds the front free.
  std::size_t first_free = 0;
  while (grown[first_free].text != nullptr) ++first_free;
  index_slot* held = nullptr;
  if (first_free > 0) {
    held = static_cast<index_slot*>(memory_.allocate(first_free * sizeof(index_slot)));
    if (held == nullptr) return false;  // still a valid index of the old size
    std::copy(grown, grown + first_free, held);
  }
  std::fill(grown, grown + first_free, index_slot{});
  index_size_ = new_size;
  const auto put_back = [grown, new_size](const index_slot& entry) {
    std::size_t slot = entry.hash & (new_size - 1);
    while (grown[slot].text != nullptr) slot = (slot + 1) & (new_size - 1);
    grown[slot] = entry;
  };
  for (std::size_t i = first_free + 1; i < old_size; ++i) {
    if (grown[i].text == nullptr) continue;
    const index_slot entry = grown[i];
    grown[i] = {};
    put_back(entry);
  }
  for (std::size_t i = 0; i < first_free; ++i) put_back(held[i]);
  memory_.release(held);
  return true;
}

bool address_list::same_entry(const index_slot& slot, std::uint32_t hash,
                              std::string_view address) const noexcept {
  if (slot.hash != hash || slot.length != clipped_length(address.size())) return false;
  std::size_t length = slot.length;
  if (length == std::numeric_limits<std::uint32_t>::max()) {
    // 4 GiB or longer: rare enough to look the stored length up.
    for (std::int32_t i = 1; i <= address_count_; ++i) {
      const std::string_view entry = entries_.entry_at(i);
      if (entry.data() == slot.text) length = entry.size();
    }
  }
  return length == address.size() && same_bytes(slot.text, address.data(), length);
}

void address_list::note_out_of_memory() {
  if (out_of_memory_) return;
  out_of_memory_ = true;
  screen_.display_line("error: out of memory; the list holds the addresses found so far");
}

void address_list::final_report(standard_output& out) {
  screen_.display_line("");
  screen_.display_line("Outputting list of emails to STDIO now:");
  // The index is of no more use: its memory, already in place, serves the
  // sort's keys.
  recent_.fill({});
  spare_block_memory scratch(memory_, index_, index_size_ * sizeof(index_slot));
  index_ = nullptr;
  index_size_ = 0;
  // Each line is written as soon as its part of the list is sorted. (A
  // count of 0 would mean every slot up to the list's end.)
  if (address_count_ == 0) return;
  // Repeats stored unchecked end up next to their first copies. (One
  // reference captured: the visitor then needs no memory of its own.)
  struct unique_lines {
    standard_output& out;
    std::string_view previous;
    bool any = false;
  } lines{out, {}, false};
  entries_.visit_in_order(
      1, address_count_,
      [&lines](std::string_view address) {
        if (lines.any && address == lines.previous) return;
        lines.any = true;
        lines.previous = address;
        lines.out.stdout_line(address);
      },
      &scratch);
}

}  // namespace addrsieve
