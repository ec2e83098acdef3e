#include "app/decoded_input.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace addrsieve {
namespace {

// Raw bytes read from the input at a time.
constexpr std::size_t raw_block = std::size_t{256} << 10;

io_status damaged(std::string_view why) {
  return io_status::failure("the compressed data " + std::string(why));
}

}  // namespace

struct decoded_input::inflater {
  z_stream stream{};
  bool ready = false;

  inflater() {
    // 16 + MAX_WBITS: the gzip wrapper only, its header and check value.
    ready = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK;
  }
  ~inflater() {
    if (ready) inflateEnd(&stream);
  }
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;
};

decoded_input::decoded_input(input_files& files) : files_(files) {}

decoded_input::~decoded_input() = default;

void decoded_input::reset() {
  encoding_ = encoding::plain;
  head_.clear();
  raw_used_ = raw_size_ = 0;
  raw_ended_ = false;
  inflater_.reset();
  pending_.clear();
  read_failure_ = io_status::success();
  failed_ = io_status::success();
  done_ = false;
}

io_status decoded_input::open_input(std::string_view path) {
  reset();
  from_standard_input_ = false;
  return files_.open_input(path);
}

io_status decoded_input::open_standard_input() {
  reset();
  from_standard_input_ = true;
  return files_.open_standard_input();
}

void decoded_input::close_input() {
  files_.close_input();
  reset();
}

io_status decoded_input::find_encoding(encoding& found) {
  found = encoding::plain;
  char first[2] = {};
  std::size_t got = 0;
  if (from_standard_input_) {
    // Standard input is read once: its first bytes are kept for the reads.
    std::uint64_t arrived = 0;
    const io_status read = files_.read_input(first, sizeof first, arrived);
    got = static_cast<std::size_t>(arrived);
    head_.assign(first, got);
    if (!read.ok) return read;
  } else {
    // A file's first bytes are looked at where they lie: its reading in
    // order still begins at its start.
    const io_status read = files_.read_at(0, first, sizeof first, got);
    if (!read.ok) return read;
  }
  if (got == 2) {
    const auto byte = [&first](int i) { return static_cast<unsigned char>(first[i]); };
    if (byte(0) == 0x1F && byte(1) == 0x8B) found = encoding::gzip;
    if (byte(0) == 0xFF && byte(1) == 0xFE) found = encoding::utf16_le;
    if (byte(0) == 0xFE && byte(1) == 0xFF) found = encoding::utf16_be;
  }
  encoding_ = found;
  if (found == encoding::plain) return io_status::success();
  try {
    raw_.resize(raw_block);
    if (found == encoding::gzip) {
      inflater_ = std::make_unique<inflater>();
      if (!inflater_->ready) throw std::bad_alloc();
    } else {
      utf16_ = utf16_decoder(found == encoding::utf16_be);
      // The byte-order mark is no part of the text: the first raw bytes
      // read are the mark's two.
      refill();
      raw_used_ = std::min<std::size_t>(2, raw_size_);
    }
  } catch (const std::bad_alloc&) {
    return io_status::failure("not enough memory to decode the file");
  }
  return io_status::success();
}

io_status decoded_input::read_source(char* into, std::uint64_t count, std::uint64_t& got) {
  // The first bytes kept from telling the encoding (standard input only),
  // then the rest as it comes.
  const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(head_.size(), count));
  std::memcpy(into, head_.data(), kept);
  head_.erase(0, kept);
  std::uint64_t rest = 0;
  const io_status read = files_.read_input(into + kept, count - kept, rest);
  got = kept + rest;
  return read;
}

void decoded_input::refill() {
  raw_used_ = raw_size_ = 0;
  if (raw_ended_) return;
  std::uint64_t got = 0;
  const io_status read = read_source(raw_.data(), raw_.size(), got);
  raw_size_ = static_cast<std::size_t>(got);
  raw_ended_ = !read.ok || raw_size_ < raw_.size();
  // The bytes that arrived before a failed read are decoded first.
  if (!read.ok) read_failure_ = read;
}

io_status decoded_input::read_input(char* into, std::uint64_t count, std::uint64_t& got) {
  got = 0;
  if (encoding_ == encoding::plain) return read_source(into, count, got);
  if (!failed_.ok) return failed_;
  // A block's count fits in memory: the caller holds that many bytes.
  const auto room = static_cast<std::size_t>(count);
  std::size_t written = 0;
  io_status status = encoding_ == encoding::gzip ? read_gzip(into, room, written)
                                                 : read_utf16(into, room, written);
  got = written;
  if (!status.ok) failed_ = status;
  return status;
}

io_status decoded_input::read_at(std::uint64_t offset, char* into, std::size_t count,
                                 std::size_t& got) {
  got = 0;
  if (encoding_ == encoding::plain && head_.empty()) {
    return files_.read_at(offset, into, count, got);
  }
  return io_status::failure("decoded input cannot be read again");
}

io_status decoded_input::after_member(bool& more) {
  more = false;
  bool padded = false;
  for (;;) {
    while (raw_used_ < raw_size_ && raw_[raw_used_] == 0) {
      ++raw_used_;
      padded = true;
    }
    if (raw_used_ < raw_size_) break;
    if (raw_ended_) return read_failure_;
    refill();
  }
  // Zero bytes pad only the end; after the first member's end, anything
  // else must be the next member (inflate says when it is not).
  if (padded) return damaged("is followed by other bytes");
  more = true;
  return io_status::success();
}

io_status decoded_input::read_gzip(char* into, std::size_t count, std::size_t& got) {
  z_stream& z = inflater_->stream;
  while (got < count && !done_) {
    if (raw_used_ == raw_size_) {
      if (raw_ended_) return read_failure_.ok ? damaged("ends early") : read_failure_;
      refill();
      continue;
    }
    const auto room = static_cast<uInt>(std::min<std::size_t>(count - got, UINT_MAX));
    z.next_in = reinterpret_cast<Bytef*>(raw_.data() + raw_used_);
    z.avail_in = static_cast<uInt>(raw_size_ - raw_used_);
    z.next_out = reinterpret_cast<Bytef*>(into + got);
    z.avail_out = room;
    const int result = inflate(&z, Z_NO_FLUSH);
    raw_used_ = raw_size_ - z.avail_in;
    got += room - z.avail_out;
    if (result == Z_STREAM_END) {
      bool more = false;
      const io_status read = after_member(more);
      if (!read.ok) return read;
      if (!more) {
        done_ = true;
        break;
      }
      if (inflateReset(&z) != Z_OK) return damaged("could not be read on");
      continue;
    }
    if (result == Z_OK || (result == Z_BUF_ERROR && z.avail_in == 0)) continue;
    return damaged(std::string("is damaged (") + (z.msg != nullptr ? z.msg : "no reason given") +
                   ")");
  }
  return io_status::success();
}

io_status decoded_input::read_utf16(char* into, std::size_t count, std::size_t& got) {
  while (got < count) {
    if (!pending_.empty()) {
      const std::size_t part = std::min(pending_.size(), count - got);
      std::memcpy(into + got, pending_.data(), part);
      pending_.erase(0, part);
      got += part;
      continue;
    }
    if (done_) break;
    if (raw_used_ == raw_size_) {
      if (raw_ended_) {
        if (!read_failure_.ok) return read_failure_;
        char last[utf16_decoder::max_character];
        pending_.assign(last, utf16_.finish(last));
        done_ = true;
        continue;
      }
      refill();
      continue;
    }
    const std::string_view in(raw_.data() + raw_used_, raw_size_ - raw_used_);
    utf16_decoder::step step = utf16_.decode(in, into + got, count - got);
    if (step.used == 0 && step.written == 0) {
      // The next character does not fit what is left of into: it waits.
      char next[2 * utf16_decoder::max_character];
      step = utf16_.decode(in.substr(0, 4), next, sizeof next);
      pending_.assign(next, step.written);
      raw_used_ += step.used;
      continue;
    }
    raw_used_ += step.used;
    got += step.written;
  }
  return io_status::success();
}

}  // namespace addrsieve
