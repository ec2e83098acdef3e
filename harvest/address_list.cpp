#include "harvest/address_list.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

#include "platform/console.h"

namespace addrsieve {
namespace {

constexpr std::int32_t growth_step = 1024;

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

// The hash, given h so far and the first `from` bytes of text taken in. The
// index keeps its low 32 bits; the sample is chosen by its top bits.
std::uint64_t finish_hash(std::string_view text, std::uint64_t h, std::size_t from) noexcept {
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
  return h;
}

// The hash of a long text whose first `taken` bytes (whole blocks) are in
// lanes already, started from seed.
std::uint64_t finish_lanes(std::string_view text, std::uint64_t seed, std::uint64_t (&lanes)[4],
                           std::size_t taken) noexcept {
  taken += take_blocks(lanes, text.data() + taken, text.size() - taken);
  return finish_hash(text, fold_lanes(lanes, seed), taken);
}

std::uint64_t hash_address(std::string_view text, std::uint64_t key) noexcept {
  const std::uint64_t seed = hash_seed(text.size(), key);
  if (text.size() < lanes_from) return finish_hash(text, seed, 0);
  std::uint64_t lanes[4];
  start_lanes(lanes, seed);
  return finish_lanes(text, seed, lanes, 0);
}

// The part of a hash the index and the recent addresses keep.
std::uint32_t kept_hash(std::uint64_t hash) noexcept { return static_cast<std::uint32_t>(hash); }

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
      index_(mem),
      hash_key_(random_key()) {
  if (entries_.create_list(1, growth_step) == list_status::ok) list_capacity_ = growth_step;
}

address_list::~address_list() = default;

void address_list::add_address(std::string_view address) {
  add_hashed(address, hash_address(address, hash_key_));
}

void address_list::add_addresses(const std::string_view* addresses, std::size_t count) {
  // Each address costs a visit to a random place in the index and, for a
  // repeat, to its entry's slot in the list and then its stored bytes:
  // three cache misses, each known only once the one before is in. All
  // three are asked for ahead, as a pipeline: the index slot of the address
  // `3 * distance` places on, the list slot of the one `2 * distance` on
  // (its index slot has arrived meanwhile), and the stored bytes of the one
  // `distance` on, so that by its turn each address finds all in the cache.
  constexpr std::size_t distance = 12;
  constexpr std::size_t ring = 3 * distance + 1;
  std::uint64_t hashes[ring];
  address_index::place candidates[ring];  // the entry an address may repeat
  const auto ask_for_home = [&](std::size_t i) {
    const std::uint64_t hash = hash_address(addresses[i], hash_key_);
    hashes[i % ring] = hash;
    if (checks(hash, addresses[i].size())) index_.prefetch_home(kept_hash(hash));
  };
  const auto ask_for_entry = [&](std::size_t i) {
    candidates[i % ring] = {0, 0};
    const std::uint64_t hash = hashes[i % ring];
    // A recent address needs no visit to the index, nor does one stored
    // unchecked.
    const recent_entry& recent = recent_[kept_hash(hash) % recent_size];
    if (recent.hash == kept_hash(hash) && recent.text != nullptr) {
      // First and last bytes: a stored address often spans two cache lines.
      prefetch(recent.text);
      prefetch(recent.text + recent.length - 1);
      return;
    }
    if (!checks(hash, addresses[i].size())) return;
    const address_index::place candidate = index_.first_with(kept_hash(hash));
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
    add_hashed(addresses[i], hashes[i % ring], false, candidates[i % ring]);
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
  const std::uint64_t hash =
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

void address_list::add_hashed(std::string_view address, std::uint64_t hash,
                              bool stored_in_place, address_index::place hint) {
  if (out_of_memory_) return;
  if (!index_.ready() && !index_.reset(0)) {
    note_out_of_memory();
    return;
  }
  const std::uint32_t key = kept_hash(hash);
  recent_entry& recent = recent_[key % recent_size];
  if (recent.text != nullptr && same_entry(recent, key, address)) return;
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
  const address_index::place place = find(address, key, hint);
  if (place.entry != 0) {
    const std::string_view stored = entries_.entry_at(static_cast<std::int32_t>(place.entry));
    recent = {stored.data(), key, clipped_length(stored.size())};
    ++repeats_met_;
    if (hash_sampled && ++sample_repeats_ > sample_stored_ / 64 + 64) check_every_address();
    return;
  }
  if (!store(address, hash, stored_in_place, true, place.at)) return;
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

bool address_list::store(std::string_view address, std::uint64_t hash, bool stored_in_place,
                         bool indexed, std::size_t slot) {
  // Stored in the next slot of the list, then indexed.
  if (!stored_in_place && (address_count_ >= list_capacity_ ||
                           entries_.set_entry(address_count_ + 1, address) != list_status::ok)) {
    note_out_of_memory();
    return false;
  }
  ++address_count_;
  // The stored bytes stay where they are until the final sort, so the
  // recent address can point at them; the index knows the entry by its
  // number.
  const std::uint32_t key = kept_hash(hash);
  recent_[key % recent_size] = {entries_.entry_at(address_count_).data(), key,
                                clipped_length(address.size())};
  bool grown = !indexed || index_.insert(slot, key, static_cast<std::uint32_t>(address_count_));
  if (grown && address_count_ == list_capacity_) {
    grown = list_capacity_ <= std::numeric_limits<std::int32_t>::max() - growth_step &&
            entries_.grow_list(1, list_capacity_ + growth_step) == list_status::ok;
    if (grown) list_capacity_ += growth_step;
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
  // dropped by the sort). The old index goes first, so that the two never
  // take memory side by side.
  recent_.fill({});
  if (!index_.reset(static_cast<std::size_t>(address_count_))) {
    // Nothing more is stored; the repeats already stored are dropped by the
    // sort all the same.
    note_out_of_memory();
    return;
  }
  // In batches: the index slots of the next batch are asked for while this
  // one goes in, so that the visits to a large index overlap.
  constexpr std::int32_t batch = 32;
  std::uint32_t hashes[2][batch];
  const auto hash_batch = [&](std::int32_t first, std::uint32_t* into) {
    for (std::int32_t i = first; i < first + batch && i <= address_count_; ++i) {
      const std::uint32_t key = kept_hash(hash_address(entries_.entry_at(i), hash_key_));
      into[i - first] = key;
      index_.prefetch_home(key);
    }
  };
  hash_batch(1, hashes[0]);
  for (std::int32_t first = 1, which = 0; first <= address_count_; first += batch, which ^= 1) {
    if (address_count_ - first >= batch) hash_batch(first + batch, hashes[which ^ 1]);
    for (std::int32_t i = first; i < first + batch && i <= address_count_; ++i) {
      const std::uint32_t key = hashes[which][i - first];
      const address_index::place place = find(entries_.entry_at(i), key);
      if (place.entry != 0) {
        ++repeats_kept_;
      } else if (!index_.insert(place.at, key, static_cast<std::uint32_t>(i))) {
        note_out_of_memory();
        return;
      }
    }
  }
}

address_index::place address_list::find(std::string_view address, std::uint32_t hash,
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

bool address_list::same_entry(const recent_entry& recent, std::uint32_t hash,
                              std::string_view address) const noexcept {
  // An address of 4 GiB or more is not told by its clipped length: it is
  // left to the index.
  return recent.hash == hash && recent.length == address.size() &&
         recent.length != std::numeric_limits<std::uint32_t>::max() &&
         same_bytes(recent.text, address.data(), recent.length);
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
  const address_index::block spare = index_.take_block();
  spare_block_memory scratch(memory_, spare.start, spare.bytes);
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
