#pragma once
// A memory service for many small blocks that live as long as their owner:
// it carves them out of large chunks taken from another memory service, so
// that storing a million short strings costs a few dozen allocations and
// giving them all back costs as few.

#include <cstddef>
#include <cstdint>

#include "storage/memory.h"

namespace addrsieve {

class pool_memory final : public memory {
 public:
  // Takes its chunks, and every block too large to pool, from parent, which
  // must outlive the pool.
  explicit pool_memory(memory& parent) noexcept;
  pool_memory(const pool_memory&) = delete;
  pool_memory& operator=(const pool_memory&) = delete;
  // Gives every chunk back to the parent. Blocks the parent handed out
  // directly must have been released before.
  ~pool_memory() override;

  // Pooled blocks are aligned to this many bytes only, not for every
  // object type: enough for counts and pointers, and little space lost on
  // short strings.
  static constexpr std::size_t alignment = 8;

  // A small block from the current chunk (a new chunk when it is full),
  // aligned to `alignment`; a large one from the parent.
  void* allocate(std::size_t bytes) noexcept override;
  // The same, but a small block is not aligned: blocks of bytes lie end to
  // end.
  void* allocate_bytes(std::size_t bytes) noexcept override;
  // As memory::reallocate. A pooled block is copied into a new block.
  void* reallocate(void* block, std::size_t bytes) noexcept override;
  // A block from the parent goes back to it at once; the bytes of a pooled
  // block come back only with the pool itself.
  void release(void* block) noexcept override;
  // Only the blocks the parent handed out need releasing.
  bool releases_each_block(const void* besides = nullptr) const noexcept override;

  // Bytes taken from the parent as chunks so far.
  std::size_t chunk_bytes() const noexcept { return chunk_bytes_; }

 private:
  struct chunk {
    char* begin;
    char* end;
  };

  static bool starts_after(std::uintptr_t address, const chunk& c) noexcept;
  // The chunk that holds block, or nullptr when the parent handed it out.
  const chunk* chunk_of(const void* block) const noexcept;
  bool add_chunk(std::size_t at_least) noexcept;
  // A block of bytes, aligned to align (1 or alignment): a small one from
  // the current chunk, a large one from the parent.
  void* carve(std::size_t bytes, std::size_t align) noexcept;
  void note_parent_block(void* block) noexcept;

  memory& parent_;
  chunk* chunks_ = nullptr;       // sorted by begin
  std::size_t chunk_count_ = 0;
  std::size_t chunk_capacity_ = 0;
  char* next_ = nullptr;          // free space of the newest chunk
  char* limit_ = nullptr;
  std::size_t chunk_bytes_ = 0;
  // Blocks the parent handed out through this pool and not yet back: the
  // first few by address, the rest only counted.
  static constexpr std::size_t tracked_room = 4;
  void* tracked_[tracked_room] = {};
  std::size_t tracked_count_ = 0;
  std::size_t untracked_ = 0;
};

}  // namespace addrsieve
