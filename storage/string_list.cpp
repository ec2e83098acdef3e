#include "storage/string_list.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "storage/key_sort.h"
#include "storage/piece_sort.h"
#include "storage/stored_entry.h"

namespace addrsieve {
namespace {

using namespace list_storage;

// The byte size of a slot block of count slots of slot_bytes each, or 0 when
// it would not fit in a std::size_t (count is always at least 1).
std::size_t block_size(std::int64_t count, std::size_t slot_bytes) noexcept {
  const auto slots = static_cast<std::uint64_t>(count);
  if (slots > std::numeric_limits<std::size_t>::max() / slot_bytes) return 0;
  return static_cast<std::size_t>(slots) * slot_bytes;
}

// Sorts a span with keys of the kind given, and a little scratch room for
// each of two threads, from scratch_memory. With visit, hands it the
// entries in order and leaves the handles as the keys left them; without,
// puts the handles in order. false, with nothing done, when there is no
// memory for the keys.
template <typename key>
bool sort_with_keys(unsigned char** span, std::size_t count, const string_list::entry_visitor* visit,
                    memory& scratch_memory) {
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
  sort_keys(span, keys, count, keys + count, scratch_room, visit);
  if (visit == nullptr) reorder_span(span, keys, count);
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
  return sort_span(first, count, nullptr, memory_);
}

list_status string_list::visit_in_order(std::int32_t first, std::int32_t count,
                                        const entry_visitor& visit, memory* scratch) {
  return sort_span(first, count, &visit, scratch != nullptr ? *scratch : memory_);
}

list_status string_list::sort_span(std::int32_t first, std::int32_t count,
                                  const entry_visitor* visit, memory& scratch_memory) {
  const std::int64_t start = position_of(first);
  if (start < 0) return list_status::index_range;
  if (count < 0) return list_status::bad_count;
  const std::int64_t end = count == 0 ? slot_count_ : start + count;
  if (end > slot_count_) return list_status::bad_count;
  const auto span_count = static_cast<std::size_t>(end - start);
  handle* const span = slots_ + start;
  // Wide keys for up to 4 M entries (64 MiB of them), lean ones beyond,
  // when there is memory for them; else introsort on the handles in place
  // (O(n log n) at worst either way).
  constexpr std::size_t wide_keys_up_to = std::size_t{1} << 22;
  if (span_count <= wide_keys_up_to &&
      sort_with_keys<wide_key>(span, span_count, visit, scratch_memory)) {
    return list_status::ok;
  }
  if (sort_with_keys<lean_key>(span, span_count, visit, scratch_memory)) {
    return list_status::ok;
  }
  std::sort(span, span + span_count, by_entry);
  if (visit != nullptr) {
    for (std::size_t i = 0; i < span_count; ++i) (*visit)(text_of(span[i]));
  }
  return list_status::ok;
}

}  // namespace addrsieve
