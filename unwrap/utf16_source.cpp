#include "unwrap/utf16_source.h"

#include <algorithm>
#include <cstring>

namespace addrsieve {
namespace {

// Raw bytes read at a time.
constexpr std::size_t raw_block = std::size_t{256} << 10;

}  // namespace

utf16_source::utf16_source(byte_source& raw, bool big_endian)
    : raw_(raw), decoder_(big_endian), buffer_(raw_block) {}

void utf16_source::refill() {
  used_ = size_ = 0;
  if (raw_ended_) return;
  std::size_t got = 0;
  raw_failure_ = raw_.read(buffer_.data(), buffer_.size(), got);
  size_ = got;
  raw_ended_ = !raw_failure_.ok || size_ < buffer_.size();
  if (!mark_skipped_) {
    // The byte-order mark is no part of the text: the first two bytes read.
    mark_skipped_ = true;
    used_ = std::min<std::size_t>(2, size_);
  }
}

io_status utf16_source::read(char* into, std::size_t count, std::size_t& got) {
  got = 0;
  while (got < count) {
    if (!pending_.empty()) {
      const std::size_t part = std::min(pending_.size(), count - got);
      std::memcpy(into + got, pending_.data(), part);
      pending_.erase(0, part);
      got += part;
      continue;
    }
    if (done_) break;
    if (used_ == size_) {
      if (raw_ended_) {
        if (!raw_failure_.ok) return raw_failure_;
        char last[utf16_decoder::max_character];
        pending_.assign(last, decoder_.finish(last));
        done_ = true;
        continue;
      }
      refill();
      continue;
    }
    const std::string_view in(buffer_.data() + used_, size_ - used_);
    utf16_decoder::step step = decoder_.decode(in, into + got, count - got);
    if (step.used == 0 && step.written == 0) {
      // The next character does not fit what is left of into: it waits.
      char next[2 * utf16_decoder::max_character];
      step = decoder_.decode(in.substr(0, 4), next, sizeof next);
      pending_.assign(next, step.written);
    } else {
      got += step.written;
    }
    used_ += step.used;
  }
  return io_status::success();
}

}  // namespace addrsieve
