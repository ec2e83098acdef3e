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

  // allocate for a block that holds bytes only (a string's, say) and so
  // needs no alignment: a service may pack such blocks closer together.
  virtual void* allocate_bytes(std::size_t bytes) noexcept { return allocate(bytes); }

  // False when releasing the blocks handed out so far (besides the one
  // given, if any) would do nothing, because the service takes them all
  // back at once when it ends: an owner of millions of blocks may then skip
  // giving them back one by one.
  virtual bool releases_each_block(const void* /*besides*/ = nullptr) const noexcept {
    return true;
  }
};

// The process-wide service on the C heap (malloc, realloc, free).
memory& system_memory() noexcept;

// A service that serves its first allocation from a spare block of its
// parent's, handed to it at construction (resized through the parent when
// the request is larger), and everything else from the parent: memory one
// step of a job is done with serves the next step without going back to the
// system and being set up afresh, page by page.
class spare_block_memory final : public memory {
 public:
  // spare (of spare_bytes) now belongs to this service; nullptr for none.
  spare_block_memory(memory& parent, void* spare, std::size_t spare_bytes) noexcept
      : parent_(parent), spare_(spare), spare_bytes_(spare_bytes) {}
  spare_block_memory(const spare_block_memory&) = delete;
  spare_block_memory& operator=(const spare_block_memory&) = delete;
  // Gives the spare back to the parent if it was never handed out.
  ~spare_block_memory() override { parent_.release(spare_); }

  void* allocate(std::size_t bytes) noexcept override;
  void* reallocate(void* block, std::size_t bytes) noexcept override {
    return parent_.reallocate(block, bytes);
  }
  void release(void* block) noexcept override { parent_.release(block); }

 private:
  memory& parent_;
  void* spare_;
  std::size_t spare_bytes_;
};

}  // namespace addrsieve
