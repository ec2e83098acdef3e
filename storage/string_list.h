#pragma once
// A list of byte strings in numbered slots, with an in-place sort.
//
// The slots go from first_index() to last_index() (any signed 32-bit
// numbers). Each slot is empty or holds the list's own copy of a byte
// string (any byte values, NUL included); an empty slot reads as the empty
// string, and storing the empty string empties the slot. All memory comes
// from the memory service given at construction; nothing here throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "storage/memory.h"

namespace addrsieve {

enum class list_status {
  ok,
  index_range,    // an index or range outside what the list allows
  out_of_memory,  // the memory service had no block to give
  bad_count,      // a sort span that is negative or reaches past the last slot
};

class string_list {
 public:
  // An uncreated list (no slots) drawing its memory from mem, which must
  // outlive the list.
  explicit string_list(memory& mem = system_memory()) noexcept;
  string_list(const string_list&) = delete;
  string_list& operator=(const string_list&) = delete;
  // Releases every stored string and the slot block.
  ~string_list();

  // Creates slots first_index..last_index, all empty. On a list already
  // created does nothing and returns ok. index_range for last < first or a
  // size beyond memory's reach; out_of_memory when the block can't be had.
  list_status create_list(std::int32_t first_index, std::int32_t last_index) noexcept;

  // Resizes the list to end at new_last_index, keeping the entries of the
  // slots that remain; added slots are empty, dropped slots' strings are
  // released. Creates the list when uncreated. index_range when first_index
  // is not the list's, new_last_index < first_index, or the size is beyond
  // memory's reach. On any failure the list is left exactly as it was.
  list_status grow_list(std::int32_t first_index, std::int32_t new_last_index) noexcept;

  // The entry at index; empty for an empty slot or an index outside the
  // list. The view stays valid until that slot is changed, the list is
  // sorted or shrunk, or the list is destroyed.
  std::string_view entry_at(std::int32_t index) const noexcept;

  // Hints for a caller about to read the entry at index: prefetch_slot
  // asks for the cache line of its slot, prefetch_entry (once that is in)
  // for the first bytes of its string. Only the slot is read; an index
  // outside the list is ignored.
  void prefetch_slot(std::int32_t index) const noexcept;
  void prefetch_entry(std::int32_t index) const noexcept;

  // Stores a copy of text at index, releasing what the slot held; text may
  // be a view into this list. index_range outside the list; out_of_memory
  // when the copy can't be had (the slot is then unchanged).
  list_status set_entry(std::int32_t index, std::string_view text) noexcept;

  // Makes the entry at index a string of size bytes, releasing what the
  // slot held, and returns where those bytes go: the caller writes them
  // before the entry is next read, so that a long string is stored without
  // a copy. nullptr, with the slot unchanged, for size 0, an index outside
  // the list, or when the memory can't be had.
  char* prepare_entry(std::int32_t index, std::size_t size) noexcept;

  // Sorts the span of count slots from first (count 0: up to the last slot)
  // into ascending unsigned byte order, empty slots first. index_range when
  // first is outside the list; bad_count for a negative count or a span past
  // the last slot. Nothing is sorted on failure. Borrows scratch memory
  // for sort keys when the memory service has it (and sorts a long span on
  // two threads), else sorts in place.
  list_status sort_list(std::int32_t first, std::int32_t count) noexcept;

  // Receives the entries of a sorted span, one by one, in order.
  using entry_visitor = std::function<void(std::string_view entry)>;
  // Hands every entry of the span of count slots from first (as sort_list
  // counts them) to visit in ascending order, for a span that is done with
  // once it is listed: the slots are left in some order of their own
  // entries. On a long span the first entries are handed over while the
  // last are still being sorted on a second thread. visit must not change
  // the list; should it throw, the exception passes on once the sort has
  // stopped, the span again in some order of its own entries. The sort's
  // scratch memory comes from scratch when given, else from the list's
  // service. Fails as sort_list does, with nothing visited.
  list_status visit_in_order(std::int32_t first, std::int32_t count, const entry_visitor& visit,
                             memory* scratch = nullptr);

  // True once create_list (or grow_list) has succeeded.
  bool created() const noexcept { return slots_ != nullptr; }
  // The first slot's index; 0 while uncreated.
  std::int32_t first_index() const noexcept { return first_index_; }
  // The last slot's index; -1 while uncreated (an empty range from 0).
  std::int32_t last_index() const noexcept { return last_index_; }
  // The number of slots, last_index - first_index + 1; 0 while uncreated.
  std::int64_t slot_count() const noexcept { return slot_count_; }

 private:
  // A stored string: a block holding its length (in as few bytes as it
  // takes) followed by its bytes, with no alignment needed; nullptr for an
  // empty slot.
  using handle = unsigned char*;

  // Without visit the slots end up in order; with it, the entries are
  // handed to visit in order and the slots left in some order of their own.
  list_status sort_span(std::int32_t first, std::int32_t count, const entry_visitor* visit,
                       memory& scratch);

  // A block for a string of size bytes, its length filled in, and in text
  // where its bytes go; nullptr when the memory can't be had.
  handle new_entry(std::size_t size, unsigned char*& text) noexcept;
  // The position in slots_ of index, or -1 when index is outside the list.
  std::int64_t position_of(std::int32_t index) const noexcept;

  memory& memory_;
  handle* slots_ = nullptr;
  std::int32_t first_index_ = 0;
  std::int32_t last_index_ = -1;
  std::int64_t slot_count_ = 0;
  std::int64_t capacity_ = 0;  // slots the block has room for, at least slot_count_
};

}  // namespace addrsieve
