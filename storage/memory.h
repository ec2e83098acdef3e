#pragma once
// The memory service: raw blocks for the list storage and its users.
//
// Everything that stores data in blocks of its own asks this service
// instead of using new or malloc directly, so that a test can put a failing
// or counting service in its place. No call throws; a failure is nullptr.

#include <cstddef>

namespace addrsieve {

class memory {
 public:
  virtual ~memory() = default;

  // A block of at least bytes bytes (contents undefined), suitably aligned
  // for any object type; nullptr when it cannot be had. A request for 0
  // bytes gives a block too, which must be released like any other.
  virtual void* allocate(std::size_t bytes) noexcept = 0;

  // block (from this service, or nullptr) resized to bytes, contents kept up
  // to the smaller size; the block may move. On failure returns nullptr and
  // leaves block untouched and still owned by the caller.
  virtual void* reallocate(void* block, std::size_t bytes) noexcept = 0;

  // Gives back a block from this service; nullptr is accepted and ignored.
  virtual void release(void* block) noexcept = 0;
};

// The process-wide service on the C heap (malloc, realloc, free).
memory& system_memory() noexcept;

}  // namespace addrsieve
