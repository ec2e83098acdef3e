#include "storage/memory.h"

#include <cstdlib>

namespace addrsieve {
namespace {

// The C heap. A size of 0 is raised to 1: malloc(0) may return nullptr,
// which would read as a failure, and realloc(block, 0) may free the block
// and return nullptr, which the caller would take for "failed, block
// untouched" and go on using (or release a second time).
class heap_memory final : public memory {
 public:
  void* allocate(std::size_t bytes) noexcept override {
    return std::malloc(bytes == 0 ? 1 : bytes);
  }
  void* reallocate(void* block, std::size_t bytes) noexcept override {
    return std::realloc(block, bytes == 0 ? 1 : bytes);
  }
  void release(void* block) noexcept override { std::free(block); }
};

}  // namespace

memory& system_memory() noexcept {
  static heap_memory heap;
  return heap;
}

void* spare_block_memory::allocate(std::size_t bytes) noexcept {
  if (spare_ == nullptr) return parent_.allocate(bytes);
  void* block = bytes <= spare_bytes_ ? spare_ : parent_.reallocate(spare_, bytes);
  if (block == nullptr) return parent_.allocate(bytes);
  spare_ = nullptr;
  return block;
}

}  // namespace addrsieve
