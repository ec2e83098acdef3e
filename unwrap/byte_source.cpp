/*
 * Three layers over other sources: sniffed_source hands out bytes peeked once before reading on
 * from its inner source, random_window confines reads to one span of a random_access, and
 * source_buffer reads a source ahead one fixed-size buffer at a time.
 */
#include "unwrap/byte_source.h"

#include <algorithm>
#include <cstring>

namespace addrsieve {

io_status sniffed_source::peek(std::size_t count, std::string_view& head) {
  head_.resize(count);
  std::size_t got = 0;
  peek_failure_ = inner_.read(head_.data(), count, got);
  head_.resize(got);
  // A short read without failure means the source is exhausted, so read never asks inner_ again.
  ended_ = peek_failure_.ok && got < count;
  head = head_;
  return peek_failure_;
}

io_status sniffed_source::read(char* into, std::size_t count, std::size_t& got) {
  got = std::min(count, head_.size() - head_used_);
  std::memcpy(into, head_.data() + head_used_, got);
  head_used_ += got;
  if (got == count) return io_status::success();
  // Once the peeked bytes run out, the peek's failure is returned again instead of reading
  // further.
  if (!peek_failure_.ok) return peek_failure_;
  if (ended_) return io_status::success();
  std::size_t rest = 0;
  const io_status status = inner_.read(into + got, count - got, rest);
  got += rest;
  return status;
}

io_status random_window::read_at(std::uint64_t offset, char* into, std::size_t count,
                                 std::size_t& got) {
  got = 0;
  if (offset >= length_) return io_status::success();
  // Clamped to the window: length 10, offset 8, count 5 asks for only 2 bytes.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - offset));
  return whole_.read_at(start_ + offset, into, want, got);
}

io_status random_window::read(char* into, std::size_t count, std::size_t& got) {
  got = 0;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - position_));
  std::size_t arrived = 0;
  io_status status = io_status::success();
  while (got < want && status.ok) {
    status = whole_.read_at(start_ + position_, into + got, want - got, arrived);
    got += arrived;
    position_ += arrived;
    // A successful read of zero bytes inside the window would otherwise loop forever.
    if (status.ok && arrived == 0) status = io_status::failure("the file ended before the member");
  }
  return status;
}

bool source_buffer::refill() {
  used_ = size_ = 0;
  if (ended_) return false;
  std::size_t got = 0;
  failure_ = source_.read(bytes_.data(), bytes_.size(), got);
  size_ = got;
  // A short buffer marks the end, so the next refill returns false without reading.
  ended_ = !failure_.ok || size_ < bytes_.size();
  return size_ > 0;
}

}  // namespace addrsieve
