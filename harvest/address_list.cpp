#include "harvest/address_list.h"

#include <cstring>
#include <limits>
#include <random>

#include "platform/console.h"

namespace addrsieve {
namespace {

constexpr std::int32_t growth_step = 1024;
constexpr std::size_t first_index_size = 4096;

// A hash of the address bytes under a per-run random key, so that no fixed
// set of addresses can be prepared to collide and slow the index down.
std::uint32_t hash_address(std::string_view text, std::uint64_t key) noexcept {
  std::uint64_t h = key ^ (text.size() * 0x9E3779B97F4A7C15ull);
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

std::uint64_t random_key() {
  std::random_device source;
  return (std::uint64_t{source()} << 32) ^ source();
}

}  // namespace

// entry 0 marks a free slot; list slot numbers start at 1.
struct address_list::index_slot {
  std::uint32_t hash;
  std::int32_t entry;
};

address_list::address_list(display& screen, memory& mem)
    : screen_(screen), memory_(mem), entries_(mem), hash_key_(random_key()) {
  if (entries_.create_list(1, growth_step) == list_status::ok) list_capacity_ = growth_step;
}

address_list::~address_list() { memory_.release(index_); }

void address_list::add_address(std::string_view address) {
  if (out_of_memory_) return;
  if (index_ == nullptr && !grow_index()) {
    note_out_of_memory();
    return;
  }
  const std::uint32_t hash = hash_address(address, hash_key_);
  std::size_t slot = hash & (index_size_ - 1);
  for (; index_[slot].entry != 0; slot = (slot + 1) & (index_size_ - 1)) {
    if (index_[slot].hash == hash && entries_.entry_at(index_[slot].entry) == address) return;
  }

  // New: store it in the next slot of the list, then index it.
  if (address_count_ >= list_capacity_ ||
      entries_.set_entry(address_count_ + 1, address) != list_status::ok) {
    note_out_of_memory();
    return;
  }
  ++address_count_;
  index_[slot] = {hash, address_count_};
  bool grown = true;
  if (address_count_ == list_capacity_) {
    grown = list_capacity_ <= std::numeric_limits<std::int32_t>::max() - growth_step &&
            entries_.grow_list(1, list_capacity_ + growth_step) == list_status::ok;
    if (grown) list_capacity_ += growth_step;
  }
  // Keep the index at most half full.
  if (grown && static_cast<std::size_t>(address_count_) * 2 >= index_size_) grown = grow_index();

  line_.assign("  ");
  line_.append(address);
  screen_.display_line(line_);
  if (!grown) note_out_of_memory();
}

bool address_list::grow_index() {
  const std::size_t new_size = index_size_ == 0 ? first_index_size : index_size_ * 2;
  if (new_size > std::numeric_limits<std::size_t>::max() / sizeof(index_slot)) return false;
  auto* fresh = static_cast<index_slot*>(memory_.allocate(new_size * sizeof(index_slot)));
  if (fresh == nullptr) return false;
  std::memset(static_cast<void*>(fresh), 0, new_size * sizeof(index_slot));
  for (std::size_t i = 0; i < index_size_; ++i) {
    if (index_[i].entry == 0) continue;
    std::size_t slot = index_[i].hash & (new_size - 1);
    while (fresh[slot].entry != 0) slot = (slot + 1) & (new_size - 1);
    fresh[slot] = index_[i];
  }
  memory_.release(index_);
  index_ = fresh;
  index_size_ = new_size;
  return true;
}

void address_list::note_out_of_memory() {
  if (out_of_memory_) return;
  out_of_memory_ = true;
  screen_.display_line("error: out of memory; the list holds the addresses found so far");
}

void address_list::final_report(standard_output& out) {
  screen_.display_line("");
  screen_.display_line("Outputting list of emails to STDIO now:");
  // The sort reorders the slots, which the index points into: drop it.
  memory_.release(index_);
  index_ = nullptr;
  index_size_ = 0;
  entries_.sort_list(1, address_count_);
  for (std::int32_t i = 1; i <= address_count_; ++i) out.stdout_line(entries_.entry_at(i));
}

}  // namespace addrsieve
