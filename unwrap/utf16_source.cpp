#include "unwrap/utf16_source.h"

#include <algorithm>
#include <cstring>

namespace addrsieve {
namespace {

// Raw bytes read at a time.
constexpr std::size_t raw_block = std::size_t{256} << 10;

}  // namespace

utf16_source::utf16_source(byte_source& raw, bool big_endian)
    : raw_(raw), buffer_(raw, raw_block), decoder_(big_endian) {}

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
    const std::string_view in = buffer_.available();
    if (in.empty()) {
      if (buffer_.ended()) {
        if (!buffer_.failure().ok) return buffer_.failure();
        char last[utf16_decoder::max_character];
        pending_.assign(last, decoder_.finish(last));
        done_ = true;
        continue;
      }
      buffer_.refill();
      if (!mark_skipped_) {
        // The byte-order mark is no part of the text: the first two bytes.
        mark_skipped_ = true;
        buffer_.take(std::min<std::size_t>(2, buffer_.available().size()));
      }
      continue;
    }
    utf16_decoder::step step = decoder_.decode(in, into + got, count - got);
    if (step.used == 0 && step.written == 0) {
      // The next character does not fit what is left of into: it waits.
      char next[2 * utf16_decoder::max_character];
      step = decoder_.decode(in.substr(0, 4), next, sizeof next);
      pending_.assign(next, step.written);
    } else {
      got += step.written;
    }
    buffer_.take(step.used);
  }
  return io_status::success();
}

}  // namespace addrsieve
