#pragma once
// A memory service for tests: the C heap, counting the blocks it has out and
// refusing calls once a budget of them is spent, or whenever a derived
// service's admit says so.

#include <atomic>
#include <cstddef>

#include "storage/memory.h"

namespace addrsieve {

class counting_memory : public memory {
 public:
  // Blocks handed out and not yet released (the service may be shared by
  // threads).
  std::atomic<long> live{0};
  int calls = 0;        // allocate and reallocate calls made
  int calls_left = -1;  // successful allocate and reallocate calls left; -1: no limit

  void* allocate(std::size_t bytes) noexcept final {
    if (!admit(bytes, false)) return nullptr;
    void* block = system_memory().allocate(bytes);
    if (block != nullptr) ++live;
    return block;
  }
  void* reallocate(void* block, std::size_t bytes) noexcept final {
    if (!admit(bytes, true)) return nullptr;
    void* moved = system_memory().reallocate(block, bytes);
    if (moved != nullptr && block == nullptr) ++live;
    return moved;
  }
  void release(void* block) noexcept final {
    if (block != nullptr) --live;
    system_memory().release(block);
  }

 protected:
  // Whether a call for bytes (resizing: a reallocate) may be served. This
  // one counts the call and spends the budget.
  virtual bool admit(std::size_t /*bytes*/, bool /*resizing*/) noexcept {
    ++calls;
    if (calls_left == 0) return false;
    if (calls_left > 0) --calls_left;
    return true;
  }
};

}  // namespace addrsieve
