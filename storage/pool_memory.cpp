#include "storage/pool_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace addrsieve {
namespace {

// Blocks up to this size are pooled; larger ones would waste chunk space.
constexpr std::size_t largest_pooled = 1024;
// Chunks start small, so that a short list costs little, and double up to
// a size at which one more chunk per megabyte is negligible.
constexpr std::size_t first_chunk = std::size_t{16} << 10;
constexpr std::size_t largest_chunk = std::size_t{4} << 20;

std::size_t round_up(std::size_t bytes) noexcept {
  constexpr std::size_t alignment = pool_memory::alignment;
  return (bytes + alignment - 1) / alignment * alignment;
}

}  // namespace

pool_memory::pool_memory(memory& parent) noexcept : parent_(parent) {}

pool_memory::~pool_memory() {
  for (std::size_t i = 0; i < chunk_count_; ++i) parent_.release(chunks_[i].begin);
  parent_.release(chunks_);
}

void* pool_memory::allocate(std::size_t bytes) noexcept { return carve(bytes, alignment); }

void* pool_memory::allocate_bytes(std::size_t bytes) noexcept { return carve(bytes, 1); }

void* pool_memory::carve(std::size_t bytes, std::size_t align) noexcept {
  if (bytes > largest_pooled) {
    void* block = parent_.allocate(bytes);
    if (block != nullptr) note_parent_block(block);
    return block;
  }
  const std::size_t size =
      align == 1 ? std::max<std::size_t>(bytes, 1) : round_up(bytes == 0 ? 1 : bytes);
  // The parent's chunks are aligned for any object: an aligned address is
  // an aligned block.
  std::size_t skip = static_cast<std::size_t>(0 - reinterpret_cast<std::uintptr_t>(next_)) &
                     (align - 1);
  if (static_cast<std::size_t>(limit_ - next_) < skip + size) {
    if (!add_chunk(size)) return nullptr;
    skip = 0;
  }
  void* block = next_ + skip;
  next_ += skip + size;
  return block;
}

void* pool_memory::reallocate(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return allocate(bytes);
  const chunk* home = chunk_of(block);
  if (home == nullptr) {
    void* moved = parent_.reallocate(block, bytes);
    if (moved != nullptr) {
      for (std::size_t i = 0; i < tracked_count_; ++i) {
        if (tracked_[i] == block) tracked_[i] = moved;
      }
    }
    return moved;
  }
  // The block's own size is not recorded; copying up to the end of its
  // chunk takes in all of it (and perhaps some bytes of no meaning). The
  // new block may lie right behind it in the same chunk: memmove.
  void* moved = allocate(bytes);
  if (moved == nullptr) return nullptr;
  const auto available = static_cast<std::size_t>(home->end - static_cast<char*>(block));
  std::memmove(moved, block, std::min(bytes, available));
  return moved;
}

void pool_memory::release(void* block) noexcept {
  if (block == nullptr) return;
  for (std::size_t i = 0; i < tracked_count_; ++i) {
    if (tracked_[i] == block) {
      tracked_[i] = tracked_[--tracked_count_];
      parent_.release(block);
      return;
    }
  }
  // Every block of the parent's that is out is known by its address: the
  // block is pooled, and a list giving back a million entries need not
  // search the chunks for each.
  if (untracked_ == 0 || chunk_of(block) != nullptr) return;
  parent_.release(block);
  --untracked_;
}

bool pool_memory::releases_each_block(const void* besides) const noexcept {
  // The parent's blocks out, but besides when it is one of those known by
  // address.
  void* const* const end = tracked_ + tracked_count_;
  const bool known = besides != nullptr && std::find(tracked_, end, besides) != end;
  return tracked_count_ + untracked_ > (known ? 1u : 0u);
}

void pool_memory::note_parent_block(void* block) noexcept {
  if (tracked_count_ < tracked_room) {
    tracked_[tracked_count_++] = block;
  } else {
    ++untracked_;
  }
}

// Compares an address with a chunk's start as integers: pointers into
// different blocks have no order of their own.
bool pool_memory::starts_after(std::uintptr_t address, const chunk& c) noexcept {
  return address < reinterpret_cast<std::uintptr_t>(c.begin);
}

const pool_memory::chunk* pool_memory::chunk_of(const void* block) const noexcept {
  if (block == nullptr || chunk_count_ == 0) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  // The last chunk that starts at or before address, by a search whose
  // steps are selects rather than branches: releasing a sorted list's
  // entries visits the chunks in no order a branch could learn.
  const chunk* home = chunks_;
  for (std::size_t n = chunk_count_; n > 1;) {
    const std::size_t half = n / 2;
    home = starts_after(address, home[half]) ? home : home + half;
    n -= half;
  }
  if (starts_after(address, *home)) return nullptr;
  return address < reinterpret_cast<std::uintptr_t>(home->end) ? home : nullptr;
}

bool pool_memory::add_chunk(std::size_t at_least) noexcept {
  if (chunk_count_ == chunk_capacity_) {
    const std::size_t capacity = chunk_capacity_ == 0 ? 16 : chunk_capacity_ * 2;
    if (capacity > static_cast<std::size_t>(-1) / sizeof(chunk)) return false;
    auto* grown = static_cast<chunk*>(parent_.reallocate(chunks_, capacity * sizeof(chunk)));
    if (grown == nullptr) return false;
    chunks_ = grown;
    chunk_capacity_ = capacity;
  }
  const std::size_t doublings = std::min<std::size_t>(chunk_count_, 16);
  const std::size_t size = std::max(std::min(largest_chunk, first_chunk << doublings), at_least);
  auto* begin = static_cast<char*>(parent_.allocate(size));
  if (begin == nullptr) return false;
  const chunk fresh{begin, begin + size};
  const auto address = reinterpret_cast<std::uintptr_t>(begin);
  chunk* place = std::upper_bound(chunks_, chunks_ + chunk_count_, address, starts_after);
  std::copy_backward(place, chunks_ + chunk_count_, chunks_ + chunk_count_ + 1);
  *place = fresh;
  ++chunk_count_;
  next_ = begin;
  limit_ = begin + size;
  chunk_bytes_ += size;
  return true;
}

}  // namespace addrsieve
