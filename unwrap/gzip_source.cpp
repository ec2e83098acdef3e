#include "unwrap/gzip_source.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>

namespace addrsieve {
namespace {

// Compressed bytes read at a time.
constexpr std::size_t raw_block = std::size_t{256} << 10;

// The header's flags (FTEXT only says what the text probably is).
constexpr unsigned header_crc = 0x02;
constexpr unsigned extra_field = 0x04;
constexpr unsigned file_name = 0x08;
constexpr unsigned comment = 0x10;
constexpr unsigned reserved_flags = 0xE0;

io_status damaged(std::string_view why) {
  return io_status::failure("the compressed data " + std::string(why));
}

io_status damaged_by(std::string_view what) {
  return damaged("is damaged (" + std::string(what) + ")");
}

}  // namespace

struct gzip_source::inflater {
  z_stream stream{};
  bool ready = false;

  inflater() {
    // Raw deflate data: the gzip wrapper around it is read here, so that
    // the end of the compressed data is seen apart from its trailer.
    ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
  }
  ~inflater() {
    if (ready) inflateEnd(&stream);
  }
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;
};

gzip_source::gzip_source(byte_source& raw)
    : raw_(raw, raw_block), inflater_(std::make_unique<inflater>()) {
  if (!inflater_->ready) throw std::bad_alloc();
}

gzip_source::~gzip_source() = default;

io_status gzip_source::raw_end() const {
  return raw_.failure().ok ? damaged("ends early") : raw_.failure();
}

io_status gzip_source::fault(io_status why) {
  // Text of the member being read stops in the middle: a run of address
  // bytes open there may be cut, and the reader must know. Anything else
  // ends where a member's text, or the text before the first, was whole.
  if (stage_ == stage::data && member_out_ > 0) {
    failed_ = why;
    return why;
  }
  damage_ = std::move(why);
  stage_ = stage::ended;
  return io_status::success();
}

io_status gzip_source::read_header() {
  const auto ended = [this] { return fault(raw_end()); };
  uLong check = crc32(0, Z_NULL, 0);
  unsigned char byte = 0;
  const auto take = [&]() {
    if (!raw_.next_byte(byte)) return false;
    check = crc32(check, &byte, 1);
    return true;
  };
  // The fixed part: magic, method, flags, time, extra flags, system. Each
  // byte is judged as it comes, so that other bytes are told for what they
  // are however few of them there are.
  unsigned flags = 0;
  for (int i = 0; i < 10; ++i) {
    if (!take()) return ended();
    if ((i == 0 && byte != 0x1F) || (i == 1 && byte != 0x8B)) {
      return fault(damaged_by("incorrect header check"));
    }
    if (i == 2 && byte != Z_DEFLATED) return fault(damaged_by("unknown compression method"));
    if (i == 3) flags = byte;
    if (i == 3 && (flags & reserved_flags) != 0) {
      return fault(damaged_by("unknown header flags set"));
    }
  }
  if ((flags & extra_field) != 0) {
    unsigned length = 0;
    for (int shift = 0; shift < 16; shift += 8) {
      if (!take()) return ended();
      length |= static_cast<unsigned>(byte) << shift;
    }
    for (; length > 0; --length) {
      if (!take()) return ended();
    }
  }
  for (const unsigned text : {file_name, comment}) {
    if ((flags & text) == 0) continue;
    do {
      if (!take()) return ended();
    } while (byte != 0);
  }
  if ((flags & header_crc) != 0) {
    const auto expected = static_cast<unsigned>(check & 0xFFFF);
    unsigned stored = 0;
    for (int shift = 0; shift < 16; shift += 8) {
      if (!raw_.next_byte(byte)) return ended();
      stored |= static_cast<unsigned>(byte) << shift;
    }
    if (stored != expected) return fault(damaged_by("header crc mismatch"));
  }
  stage_ = stage::data;
  member_out_ = 0;
  check_ = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
  return io_status::success();
}

io_status gzip_source::read_trailer() {
  std::uint32_t stored[2] = {0, 0};  // the text's CRC-32, its length modulo 2^32
  for (std::uint32_t& word : stored) {
    for (int shift = 0; shift < 32; shift += 8) {
      unsigned char byte = 0;
      if (!raw_.next_byte(byte)) return fault(raw_end());
      word |= static_cast<std::uint32_t>(byte) << shift;
    }
  }
  if (stored[0] != check_) return fault(damaged_by("incorrect data check"));
  if (stored[1] != static_cast<std::uint32_t>(member_out_)) {
    return fault(damaged_by("incorrect length check"));
  }
  if (inflateReset(&inflater_->stream) != Z_OK) return fault(damaged("could not be read on"));
  stage_ = stage::between;
  return io_status::success();
}

io_status gzip_source::skip_padding() {
  // Zero bytes may pad the end; anything else must be the next member.
  bool padded = false;
  unsigned char byte = 0;
  while (raw_.next_byte(byte)) {
    if (byte == 0) {
      padded = true;
      continue;
    }
    if (padded) return fault(damaged("is followed by other bytes"));
    raw_.put_back();  // the next member's first byte
    stage_ = stage::header;
    return io_status::success();
  }
  if (!raw_.failure().ok) return fault(raw_.failure());
  stage_ = stage::ended;
  return io_status::success();
}

io_status gzip_source::read(char* into, std::size_t count, std::size_t& got) {
  got = 0;
  if (!failed_.ok) return failed_;
  z_stream& z = inflater_->stream;
  while (got < count && stage_ != stage::ended) {
    io_status status;
    switch (stage_) {
      case stage::header:
        status = read_header();
        break;
      case stage::trailer:
        status = read_trailer();
        break;
      case stage::between:
        status = skip_padding();
        break;
      case stage::data: {
        const std::string_view in = raw_.available();
        if (in.empty() && !raw_.ended()) {
          raw_.refill();
          continue;
        }
        // With the compressed bytes at their end, zlib may still hold text
        // it decoded (a match or a stored block that the last read had no
        // room for): that text is handed out before the end is told.
        const auto room = static_cast<uInt>(std::min<std::size_t>(count - got, UINT_MAX));
        auto* const out = reinterpret_cast<Bytef*>(into + got);
        // (zlib only reads through next_in.)
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
        z.next_out = out;
        z.avail_out = room;
        const uInt offered = z.avail_in;
        const int result = inflate(&z, Z_NO_FLUSH);
        raw_.take(offered - z.avail_in);
        const uInt produced = room - z.avail_out;
        check_ = static_cast<std::uint32_t>(crc32(check_, out, produced));
        member_out_ += produced;
        got += produced;
        if (in.empty() && produced == 0 && result != Z_STREAM_END) {
          status = fault(raw_end());
          break;
        }
        if (result == Z_STREAM_END) {
          stage_ = stage::trailer;
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_in == 0)) {
          status = fault(damaged_by(z.msg != nullptr ? z.msg : "no reason given"));
        }
        break;
      }
      case stage::ended:
        break;
    }
    if (!status.ok) return status;
  }
  return io_status::success();
}

}  // namespace addrsieve
