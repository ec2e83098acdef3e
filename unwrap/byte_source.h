#pragma once
// A source of bytes read once, in order: an open file, standard input, or
// what a decoder makes of another source. Decoders are sources stacked on
// sources; none of them knows what reads it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace addrsieve {

class byte_source {
 public:
  virtual ~byte_source() = default;

  // Reads up to count bytes into `into`; `got` says how many arrived. Fewer
  // than count only at the end of the bytes, or with a failure: the bytes
  // that arrived came before the fault, the text stops in the middle there,
  // and every later read fails too.
  virtual io_status read(char* into, std::size_t count, std::size_t& got) = 0;

  // Once read has reached the end without a failure: damage found past the
  // last whole piece of text (other bytes after a gzip member, a member's
  // trailer cut short), which ended the bytes there without cutting into
  // them. Success when there was none.
  virtual io_status damage_after_end() const { return io_status::success(); }
};

// Bytes of known length that can be read at any offset, any number of
// times: an open file, or a stored member of a zip read from one.
class random_access {
 public:
  virtual ~random_access() = default;

  virtual std::uint64_t length() const noexcept = 0;
  // Reads up to count bytes from offset into `into`; `got` says how many
  // arrived (fewer only past the end, or with a failure).
  virtual io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                            std::size_t& got) = 0;
};

// A span of random-access bytes, read in order from its start or at an
// offset: a stored member of a zip.
class random_window final : public byte_source, public random_access {
 public:
  // whole must outlive this; [start, start + length) must lie within it.
  random_window(random_access& whole, std::uint64_t start, std::uint64_t length) noexcept
      : whole_(whole), start_(start), length_(length) {}

  std::uint64_t length() const noexcept override { return length_; }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                    std::size_t& got) override;
  // In order, from the start; a read that arrives short of the window's end
  // before its end is a failure ("the file ended before the member").
  io_status read(char* into, std::size_t count, std::size_t& got) override;

 private:
  random_access& whole_;
  std::uint64_t start_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
};

// A source whose first bytes can be looked at before it is read: they are
// read once, kept, and handed out again by read.
class sniffed_source final : public byte_source {
 public:
  // inner must outlive this.
  explicit sniffed_source(byte_source& inner) : inner_(inner) {}

  // The source's first bytes, count of them or fewer when it is shorter
  // (or fails first: the failure then comes back here and from read).
  // Call before the first read.
  io_status peek(std::size_t count, std::string_view& head);

  io_status read(char* into, std::size_t count, std::size_t& got) override;
  io_status damage_after_end() const override { return inner_.damage_after_end(); }

 private:
  byte_source& inner_;
  std::string head_;        // the first bytes, peeked
  std::size_t head_used_ = 0;
  io_status peek_failure_;  // a failure met while peeking, after head_
  bool ended_ = false;      // the source ended within head_
};

// The bytes of a source read ahead a buffer at a time, for a decoder that
// takes them at its own pace.
class source_buffer {
 public:
  // source must outlive this. Throws std::bad_alloc when the buffer cannot
  // be had.
  source_buffer(byte_source& source, std::size_t size) : source_(source), bytes_(size) {}

  // The bytes read and not yet taken.
  std::string_view available() const noexcept {
    return {bytes_.data() + used_, size_ - used_};
  }
  void take(std::size_t count) noexcept { used_ += count; }
  // Hands the last byte taken out again.
  void put_back() noexcept { --used_; }
  // Once every byte is taken: reads the next ones. False when there are
  // none, because the source ended or failed (failure()).
  bool refill();
  // The next byte, refilling as needed; false as refill is.
  bool next_byte(unsigned char& byte) {
    if (used_ == size_ && !refill()) return false;
    byte = static_cast<unsigned char>(bytes_[used_++]);
    return true;
  }
  // No bytes after those available.
  bool ended() const noexcept { return ended_; }
  // Why the source stopped, when it failed.
  const io_status& failure() const noexcept { return failure_; }

 private:
  byte_source& source_;
  std::vector<char> bytes_;  // [used_, size_) not yet taken
  std::size_t used_ = 0;
  std::size_t size_ = 0;
  bool ended_ = false;
  io_status failure_;
};

}  // namespace addrsieve
