#include "unwrap/zip_members.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace addrsieve {
namespace {

// Bytes of the zip read ahead at a time, and of a member read and dropped
// at a time when its end must be found.
constexpr std::size_t input_block = std::size_t{64} << 10;
constexpr std::size_t drop_block = std::size_t{16} << 10;

// The records' signatures: "PK" and two bytes.
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t descriptor_signature = 0x08074b50;
constexpr std::uint32_t archive_extra_signature = 0x08064b50;
constexpr std::string_view descriptor_mark("PK\x07\x08", 4);

// The records' fixed parts.
constexpr std::size_t local_header_size = 30;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t zip64_locator_size = 20;
// The end record's comment is at most this long, so the record lies within
// the file's last end_size + max_comment bytes.
constexpr std::size_t max_comment = 0xFFFF;

// General-purpose flags.
constexpr unsigned encrypted_flag = 0x0001;
constexpr unsigned descriptor_flag = 0x0008;
constexpr unsigned utf8_flag = 0x0800;

constexpr unsigned stored_method = 0;
constexpr unsigned deflated_method = 8;

// A field too small for its value says so, and the Zip64 extra field
// holds the value instead.
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint64_t saturated16 = 0xFFFF;
constexpr std::uint64_t saturated32 = 0xFFFFFFFF;

// Every number in a zip is little-endian.
std::uint64_t little_endian(const char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(at[i]);
  return value;
}
unsigned get16(const char* at) { return static_cast<unsigned>(little_endian(at, 2)); }
std::uint32_t get32(const char* at) { return static_cast<std::uint32_t>(little_endian(at, 4)); }
std::uint64_t get64(const char* at) { return little_endian(at, 8); }

// Code page 437's characters 0x80 to 0xFF: the names of zips that do not
// mark them as UTF-8 are in it.
constexpr std::uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A member's name in UTF-8: as stored when the zip marks it as UTF-8 or it
// is ASCII, else read as code page 437. Any other byte is kept.
std::string member_name(std::string_view stored, unsigned flags) {
  const bool ascii = std::all_of(stored.begin(), stored.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || (flags & utf8_flag) != 0) return std::string(stored);
  std::string name;
  for (const char c : stored) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      name += c;
      continue;
    }
    const unsigned code = cp437_high[byte - 0x80];
    if (code < 0x800) {
      name += static_cast<char>(0xC0 | code >> 6);
    } else {
      name += static_cast<char>(0xE0 | code >> 12);
      name += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    }
    name += static_cast<char>(0x80 | (code & 0x3F));
  }
  return name;
}

bool names_folder(std::string_view name) { return !name.empty() && name.back() == '/'; }

// The data of the extra field with the given id among a header's extra
// fields, when there is one.
std::optional<std::string_view> find_extra(std::string_view extra, unsigned id) {
  while (extra.size() >= 4) {
    const unsigned field = get16(extra.data());
    const std::size_t length = get16(extra.data() + 2);
    if (length > extra.size() - 4) break;
    if (field == id) return extra.substr(4, length);
    extra.remove_prefix(4 + length);
  }
  return std::nullopt;
}

// Replaces each saturated value with the next one of a Zip64 extra field,
// which holds those and only those, in the order given. False when they
// are not all there.
bool take_zip64_values(std::string_view extra, std::uint64_t* const values[],
                       const std::uint64_t saturated[], std::size_t count) {
  std::optional<std::string_view> field;
  for (std::size_t i = 0; i < count; ++i) {
    if (*values[i] != saturated[i]) continue;
    if (!field) field = find_extra(extra, zip64_extra_id);
    if (!field || field->size() < 8) return false;
    *values[i] = get64(field->data());
    field->remove_prefix(8);
  }
  return true;
}

io_status read_exactly(random_access& zip, std::uint64_t offset, char* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    std::size_t got = 0;
    const io_status status = zip.read_at(offset + done, into + done, count - done, got);
    done += got;
    if (!status.ok) return status;
    if (got == 0) return io_status::failure("the file ended early");
  }
  return io_status::success();
}

// The bytes of a zip read ahead a buffer at a time; a few of them can be
// looked at together before they are taken.
class input_buffer {
 public:
  // Throws std::bad_alloc when the buffer cannot be had.
  explicit input_buffer(std::size_t size) : bytes_(size) {}

  // Starts on the bytes of source, which must outlive the reading.
  void attach(byte_source& source) noexcept {
    source_ = &source;
    used_ = size_ = 0;
    ended_ = false;
    failure_ = io_status::success();
  }

  std::string_view available() const noexcept {
    return {bytes_.data() + used_, size_ - used_};
  }
  void take(std::size_t count) noexcept { used_ += count; }

  // Makes at least count bytes available (count no more than the buffer
  // holds); false when the source ends or fails first.
  bool ensure(std::size_t count) {
    while (size_ - used_ < count) {
      if (ended_) return false;
      std::memmove(bytes_.data(), bytes_.data() + used_, size_ - used_);
      size_ -= used_;
      used_ = 0;
      const std::size_t room = bytes_.size() - size_;
      std::size_t got = 0;
      failure_ = source_->read(bytes_.data() + size_, room, got);
      size_ += got;
      ended_ = !failure_.ok || got < room;
    }
    return true;
  }

  // Takes count bytes, appending them to `into` unless it is null; false
  // when the source ends or fails first.
  bool take_bytes(std::uint64_t count, std::string* into) {
    while (count > 0) {
      if (used_ == size_ && !ensure(1)) return false;
      const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - used_));
      if (into != nullptr) into->append(bytes_.data() + used_, part);
      used_ += part;
      count -= part;
    }
    return true;
  }

  // No bytes after those available.
  bool ended() const noexcept { return ended_; }
  // Why the source stopped, when it failed.
  const io_status& failure() const noexcept { return failure_; }

 private:
  byte_source* source_ = nullptr;
  std::vector<char> bytes_;  // [used_, size_) not yet taken
  std::size_t used_ = 0;
  std::size_t size_ = 0;
  bool ended_ = true;
  io_status failure_;
};

// What the headers say of a member's data, for reading it.
struct member_facts {
  bool deflated = false;
  // Its compressed bytes, when stated before them: always in the central
  // directory, in a local header unless a data descriptor after the data
  // states them.
  bool compressed_known = false;
  std::uint64_t compressed = 0;
  // Its size and CRC-32, when stated before the data.
  bool stated = false;
  std::uint64_t size = 0;
  std::uint32_t check = 0;
  // A data descriptor follows the data; its sizes take 8 bytes each when
  // zip64, else 4.
  bool descriptor = false;
  bool zip64 = false;
};

// The bytes of one member, read from the zip's bytes at its data.
class member_text final : public byte_source {
 public:
  // Throws std::bad_alloc when zlib's state cannot be had.
  member_text() {
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  member_text(const member_text&) = delete;
  member_text& operator=(const member_text&) = delete;
  ~member_text() override { inflateEnd(&stream_); }

  // Starts on a member whose data begins at input's next byte.
  void start(input_buffer& input, const member_facts& facts) {
    input_ = &input;
    facts_ = facts;
    used_ = out_ = 0;
    check_ = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
    done_ = passed_ = false;
    failed_ = io_status::success();
    if (facts_.deflated && inflateReset(&stream_) != Z_OK) failed_ = damaged("could not be read");
  }
  // No member: reads give nothing.
  void clear() noexcept {
    input_ = nullptr;
    done_ = true;
    failed_ = io_status::success();
  }

  io_status read(char* into, std::size_t count, std::size_t& got) override {
    got = 0;
    if (!failed_.ok) return failed_;
    while (got < count && !done_) {
      std::size_t part = 0;
      io_status status;
      if (facts_.deflated) {
        status = read_deflated(into + got, count - got, part);
      } else if (facts_.compressed_known) {
        status = read_stored(into + got, count - got, part);
      } else {
        status = read_delimited(into + got, count - got, part);
      }
      got += part;
      if (!status.ok) {
        failed_ = status;
        return status;
      }
    }
    return io_status::success();
  }

  // How pass_rest went.
  enum class passing { done, input_ended, end_unknown };

  // Leaves the input past the rest of the member, for the zip's next one:
  // its compressed bytes skipped when their number is known, else its text
  // read and dropped to find their end. Says whether the input ended first
  // or the end cannot be found (the member is damaged, or stopped).
  passing pass_rest() {
    if (input_ == nullptr) return passing::done;
    if (facts_.compressed_known) {
      if (!input_->take_bytes(facts_.compressed - used_, nullptr)) return passing::input_ended;
      used_ = facts_.compressed;
      return passing::done;
    }
    if (passed_) return passing::done;
    if (dropped_.empty()) dropped_.resize(drop_block);
    while (!done_) {
      std::size_t got = 0;
      if (!read(dropped_.data(), dropped_.size(), got).ok) {
        if (passed_) return passing::done;  // damage told once the member was whole
        const bool exhausted = input_->ended() && input_->available().empty();
        return exhausted ? passing::input_ended : passing::end_unknown;
      }
    }
    return passing::done;
  }

 private:
  static io_status damaged(std::string_view why) {
    return io_status::failure("the compressed data " + std::string(why));
  }

  // The input's end within the member: its failure, or the zip cut short.
  io_status input_end() const {
    return input_->failure().ok ? io_status::failure("the zip ends within the member")
                                : input_->failure();
  }

  void give(const char* bytes, std::size_t count, char* into) {
    if (bytes != into) std::memcpy(into, bytes, count);
    check_ = static_cast<std::uint32_t>(
        crc32(check_, reinterpret_cast<const Bytef*>(into), static_cast<uInt>(count)));
    out_ += count;
  }

  // A stored member of known size.
  io_status read_stored(char* into, std::size_t room, std::size_t& got) {
    if (used_ == facts_.compressed) return finish();
    if (input_->available().empty() && !input_->ensure(1)) return input_end();
    const std::string_view in = input_->available();
    got = static_cast<std::size_t>(
        std::min<std::uint64_t>({in.size(), room, facts_.compressed - used_}));
    give(in.data(), got, into);
    input_->take(got);
    used_ += got;
    return io_status::success();
  }

  // A stored member ended by a data descriptor, read in order: its end is
  // the first descriptor, signature included, that states the CRC-32 and
  // the size of the bytes before it. Bytes are handed out up to each
  // signature met, so that only the descriptor is held at a time.
  io_status read_delimited(char* into, std::size_t room, std::size_t& got) {
    const std::size_t sizes = facts_.zip64 ? 16 : 8;
    const std::size_t length = 8 + sizes;
    std::string_view in = input_->available();
    if (in.size() < length && !input_->ended()) {
      input_->ensure(length);
      in = input_->available();
    }
    if (in.empty()) {
      return input_->failure().ok
                 ? io_status::failure("no data descriptor ends the stored member")
                 : input_->failure();
    }
    std::size_t part = in.find(descriptor_mark);
    if (part == 0) {
      if (in.size() >= length && get32(in.data() + 4) == check_ &&
          little_endian(in.data() + 8, static_cast<int>(sizes / 2)) == out_ &&
          little_endian(in.data() + 8 + sizes / 2, static_cast<int>(sizes / 2)) == out_) {
        input_->take(length);
        done_ = passed_ = true;
        return io_status::success();
      }
      part = 1;  // the signature's first byte, which is data
    } else if (part == std::string_view::npos) {
      // The last bytes may begin a signature.
      part = input_->ended() ? in.size() : in.size() - (descriptor_mark.size() - 1);
    }
    got = std::min(part, room);
    give(in.data(), got, into);
    input_->take(got);
    used_ += got;
    return io_status::success();
  }

  io_status read_deflated(char* into, std::size_t room, std::size_t& got) {
    std::string_view in = input_->available();
    if (facts_.compressed_known) {
      in = in.substr(0, static_cast<std::size_t>(
                            std::min<std::uint64_t>(in.size(), facts_.compressed - used_)));
    }
    // With no compressed bytes left, zlib may still hold bits that give
    // text: it is asked for them before the data is found cut short.
    const bool last = in.empty() && ((facts_.compressed_known && used_ == facts_.compressed) ||
                                     !input_->ensure(1));
    if (in.empty() && !last) return io_status::success();
    // (zlib only reads through next_in.)
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
    // A block of text at a time, so that the ratio is checked often; and
    // no more than a byte past the size stated, which is then wrong.
    room = std::min(room, input_block);
    if (facts_.stated && facts_.size - out_ < room) {
      room = static_cast<std::size_t>(facts_.size - out_) + 1;
    }
    stream_.next_out = reinterpret_cast<Bytef*>(into);
    stream_.avail_out = static_cast<uInt>(room);
    const uInt offered_in = stream_.avail_in;
    const uInt offered_out = stream_.avail_out;
    const int result = inflate(&stream_, Z_NO_FLUSH);
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    const uInt taken = offered_in - stream_.avail_in;
    got = offered_out - stream_.avail_out;
    input_->take(taken);
    used_ += taken;
    give(into, got, into);
    if (out_ > zip_ratio_free_bytes && used_ < out_ / zip_max_inflate_ratio) {
      return io_status::failure("it inflates more than 1,000 to 1; the rest is passed over");
    }
    if (facts_.stated && out_ > facts_.size) return wrong_size();
    if (result == Z_STREAM_END) return finish();
    if (last && got == 0 && (result == Z_OK || result == Z_BUF_ERROR)) {
      return facts_.compressed_known && used_ == facts_.compressed ? damaged("ends early")
                                                                   : input_end();
    }
    if ((result != Z_OK && result != Z_BUF_ERROR) || (taken == 0 && got == 0)) {
      return damaged("is damaged (" +
                     std::string(stream_.msg != nullptr ? stream_.msg : "no reason given") + ")");
    }
    return io_status::success();
  }

  static io_status wrong_size() {
    return io_status::failure("the member's size is not the one the zip states");
  }

  // At the end of the data: its data descriptor, then the checks.
  io_status finish() {
    if (facts_.descriptor) {
      const io_status status = read_descriptor();
      if (!status.ok) return status;
    }
    passed_ = true;
    if (facts_.stated && out_ != facts_.size) return wrong_size();
    if (facts_.stated && check_ != facts_.check) {
      return io_status::failure("the member's bytes are damaged (CRC-32)");
    }
    done_ = true;
    return io_status::success();
  }

  io_status read_descriptor() {
    const std::size_t sizes = facts_.zip64 ? 16 : 8;
    if (!input_->ensure(4)) return input_end();
    // Its signature is optional: four bytes equal to it are the signature,
    // unless they are the CRC-32 itself and not followed by it.
    bool signature = get32(input_->available().data()) == descriptor_signature;
    if (signature && check_ == descriptor_signature) {
      signature = input_->ensure(8) && get32(input_->available().data() + 4) == check_;
    }
    if (signature) input_->take(4);
    if (!input_->ensure(4 + sizes)) return input_end();
    const char* const at = input_->available().data();
    facts_.stated = true;
    facts_.check = get32(at);
    const std::uint64_t compressed = little_endian(at + 4, static_cast<int>(sizes / 2));
    facts_.size = little_endian(at + 4 + sizes / 2, static_cast<int>(sizes / 2));
    input_->take(4 + sizes);
    if (compressed != used_) {
      passed_ = true;
      return wrong_size();
    }
    return io_status::success();
  }

  z_stream stream_{};
  input_buffer* input_ = nullptr;
  member_facts facts_;
  std::uint64_t used_ = 0;  // compressed bytes taken
  std::uint64_t out_ = 0;   // bytes handed out
  std::uint32_t check_ = 0; // their CRC-32
  bool done_ = true;        // the data (and descriptor) read to their end
  bool passed_ = false;     // the input is past the data and descriptor, whole or not
  io_status failed_;        // once a read failed, why
  std::vector<char> dropped_;
};

// A zip read once, in order, by the local header before each member.
class order_reader final : public zip_members {
 public:
  explicit order_reader(byte_source& zip) : input_(input_block) { input_.attach(zip); }

  step next(zip_member& member, io_status& why) override {
    member = zip_member{};
    why = io_status::success();
    if (ended_) {
      why = end_why_;
      return step::ended;
    }
    // Past what is left of the member before.
    switch (behind_) {
      case behind::nothing:
        break;
      case behind::text:
        switch (text_.pass_rest()) {
          case member_text::passing::done:
            break;
          case member_text::passing::input_ended:
            return end(input_end(), why);
          case member_text::passing::end_unknown:
            return end(io_status::failure("the members after one that could not be read to its "
                                          "end are passed over"),
                       why);
        }
        break;
      case behind::bytes:
        if (!input_.take_bytes(behind_bytes_, nullptr)) return end(input_end(), why);
        break;
      case behind::unknown:
        return end(io_status::failure("the members after one whose end cannot be found are "
                                      "passed over"),
                   why);
    }
    behind_ = behind::nothing;
    text_.clear();
    if (!input_.ensure(4)) return end(input_end(), why);
    const std::uint32_t signature = get32(input_.available().data());
    if (signature == central_header_signature || signature == end_signature ||
        signature == zip64_end_signature || signature == archive_extra_signature) {
      return end(io_status::success(), why);
    }
    if (signature != local_header_signature) {
      return end(io_status::failure("bytes that are no zip member"), why);
    }
    if (members_ == zip_max_members) {
      return end(io_status::failure("the zip holds more than 65,536 members; the rest are "
                                    "passed over"),
                 why);
    }
    if (!input_.ensure(local_header_size)) return end(input_end(), why);
    const char* const header = input_.available().data();
    const unsigned flags = get16(header + 6);
    const unsigned method = get16(header + 8);
    const std::uint32_t check = get32(header + 14);
    std::uint64_t compressed = get32(header + 18);
    std::uint64_t size = get32(header + 22);
    const std::size_t name_length = get16(header + 26);
    const std::size_t extra_length = get16(header + 28);
    input_.take(local_header_size);
    name_.clear();
    extra_.clear();
    if (!input_.take_bytes(name_length, &name_) || !input_.take_bytes(extra_length, &extra_)) {
      return end(input_end(), why);
    }
    ++members_;
    member.name = member_name(name_, flags);
    member.is_folder = names_folder(member.name);
    const bool later = (flags & descriptor_flag) != 0;
    const bool zip64 = find_extra(extra_, zip64_extra_id).has_value();
    bool sizes_read = true;
    if (zip64) {
      // A local header's Zip64 field holds both sizes; else only those
      // saturated.
      const std::string_view field = *find_extra(extra_, zip64_extra_id);
      if (field.size() >= 16) {
        if (size == saturated32) size = get64(field.data());
        if (compressed == saturated32) compressed = get64(field.data() + 8);
      } else {
        std::uint64_t* const values[] = {&size, &compressed};
        const std::uint64_t saturated[] = {saturated32, saturated32};
        sizes_read = take_zip64_values(extra_, values, saturated, 2);
      }
    }
    if (!later) {
      member.size_known = sizes_read;
      member.size = sizes_read ? size : 0;
    }
    // A member not read is passed over by its size, when that is known.
    const auto pass_over = [&](std::string reason) {
      if (later || !sizes_read) {
        behind_ = behind::unknown;
      } else {
        behind_ = behind::bytes;
        behind_bytes_ = compressed;
      }
      why = io_status::failure(std::move(reason));
      return step::passed_over;
    };
    if (!later && !sizes_read) return pass_over("the member's Zip64 sizes are missing");
    if ((flags & encrypted_flag) != 0) return pass_over("the member is encrypted");
    if (method != stored_method && method != deflated_method) {
      return pass_over("compression method " + std::to_string(method) + " is not read");
    }
    member_facts facts;
    facts.deflated = method == deflated_method;
    facts.compressed_known = !later;
    facts.compressed = compressed;
    facts.stated = !later;
    facts.size = size;
    facts.check = check;
    facts.descriptor = later;
    facts.zip64 = zip64;
    text_.start(input_, facts);
    behind_ = behind::text;
    return step::member;
  }

  byte_source& text() override { return text_; }
  random_access* text_at_random() override { return nullptr; }

 private:
  step end(io_status reason, io_status& why) {
    ended_ = true;
    end_why_ = std::move(reason);
    why = end_why_;
    text_.clear();
    return step::ended;
  }

  // Where the bytes ended where more were due: a failure, or the zip cut
  // short.
  io_status input_end() const {
    return input_.failure().ok ? io_status::failure("the zip ends before its central directory")
                               : input_.failure();
  }

  // What is left to pass over of the member before.
  enum class behind { nothing, text, bytes, unknown };

  input_buffer input_;
  member_text text_;
  std::string name_;   // the member's name as stored
  std::string extra_;  // its extra fields
  std::size_t members_ = 0;
  behind behind_ = behind::nothing;
  std::uint64_t behind_bytes_ = 0;
  bool ended_ = false;
  io_status end_why_;
};

// A zip read at random, by its central directory.
class directory_reader final : public zip_members {
 public:
  explicit directory_reader(random_access& zip) : zip_(zip), input_(input_block) {
    const where found = read_directory();
    if (found == where::missing) {
      // Its members read in order from its first byte instead.
      directory_trouble_ = io_status::failure(
          "the central directory is missing or damaged; the members were read in order");
      entries_.clear();
      directory_.clear();
      whole_.emplace(zip_, 0, zip_.length());
      fallback_ = std::make_unique<order_reader>(*whole_);
    }
  }

  step next(zip_member& member, io_status& why) override {
    text_.clear();
    data_.reset();
    at_random_.reset();
    if (fallback_ != nullptr) {
      const step found = fallback_->next(member, why);
      if (found == step::ended) why = directory_trouble_;
      return found;
    }
    member = zip_member{};
    why = io_status::success();
    if (next_ == entries_.size()) {
      why = end_why_;
      return step::ended;
    }
    const entry& e = entries_[next_++];
    member.name = member_name(std::string_view(directory_).substr(e.name_at, e.name_length),
                              e.flags);
    member.is_folder = names_folder(member.name);
    const auto pass_over = [&why](std::string reason) {
      why = io_status::failure(std::move(reason));
      return step::passed_over;
    };
    if (e.zip64_missing) return pass_over("the member's Zip64 fields are missing");
    member.size_known = true;
    member.size = e.size;
    if (e.overlaps) return pass_over("the member overlaps another");
    if ((e.flags & encrypted_flag) != 0) return pass_over("the member is encrypted");
    if (e.method != stored_method && e.method != deflated_method) {
      return pass_over("compression method " + std::to_string(e.method) + " is not read");
    }
    const std::uint64_t length = zip_.length();
    const char* const outside = "the member's bytes lie outside the file";
    if (e.offset > length || length - e.offset < local_header_size) return pass_over(outside);
    char header[local_header_size];
    const io_status status = read_exactly(zip_, e.offset, header, sizeof header);
    if (!status.ok) return pass_over(status.reason);
    if (get32(header) != local_header_signature) {
      return pass_over("the member's local header is damaged");
    }
    // Its data must end within the file, and before the bytes that follow
    // it (the next member's local header, or the directory).
    const std::uint64_t header_length =
        local_header_size + get16(header + 26) + std::uint64_t{get16(header + 28)};
    const auto fits = [&](std::uint64_t end) {
      return end - e.offset >= header_length && end - e.offset - header_length >= e.compressed;
    };
    if (!fits(length)) return pass_over(outside);
    if (!fits(e.limit)) return pass_over("the member overlaps another");
    const std::uint64_t data = e.offset + header_length;
    data_.emplace(zip_, data, e.compressed);
    input_.attach(*data_);
    member_facts facts;
    facts.deflated = e.method == deflated_method;
    facts.compressed_known = true;
    facts.compressed = e.compressed;
    facts.stated = true;
    facts.size = e.size;
    facts.check = e.check;
    text_.start(input_, facts);
    if (e.method == stored_method) at_random_.emplace(zip_, data, e.compressed);
    return step::member;
  }

  byte_source& text() override { return fallback_ != nullptr ? fallback_->text() : text_; }
  random_access* text_at_random() override {
    return at_random_.has_value() ? &*at_random_ : nullptr;
  }

 private:
  // What the directory says of a member.
  struct entry {
    std::uint64_t offset = 0;      // its local header's
    std::uint64_t compressed = 0;  // its compressed bytes
    std::uint64_t size = 0;
    std::uint64_t limit = 0;  // where its bytes must end
    std::uint32_t check = 0;
    std::uint32_t name_at = 0;  // its name within directory_
    std::uint16_t name_length = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    bool zip64_missing = false;  // a saturated field whose Zip64 value is missing
    bool overlaps = false;
  };

  // How the directory was found.
  enum class where { read, missing, failed };

  // The directory's place as its end record (and Zip64's) states it.
  struct directory_place {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    bool zip64 = false;  // entries is Zip64's count, else the end record's 16 bits
  };

  // Finds the end record, reads the directory and the entries it holds.
  // missing: no end record, or a damaged directory; failed: a read failed,
  // end_why_ says how.
  where read_directory() {
    directory_place place;
    const where found = find_end(place);
    if (found != where::read) return found;
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(place.size, zip_max_directory_bytes));
    directory_.resize(wanted);
    const io_status status = read_exactly(zip_, place.offset, directory_.data(), wanted);
    if (!status.ok) {
      end_why_ = status;
      return where::failed;
    }
    const bool cut = place.size > wanted;
    const char* const larger =
        "the central directory is larger than 16 MiB; the members past it are passed over";
    std::size_t at = 0;
    while (at < directory_.size()) {
      if (entries_.size() == zip_max_members) {
        end_why_ = io_status::failure(
            "the zip holds more than 65,536 members; the rest are passed over");
        break;
      }
      const std::size_t left = directory_.size() - at;
      const char* const record = directory_.data() + at;
      if (left < central_header_size) {
        if (!cut) return where::missing;
        break;
      }
      if (get32(record) != central_header_signature) return where::missing;
      const std::size_t name_length = get16(record + 28);
      const std::size_t extra_length = get16(record + 30);
      const std::size_t comment_length = get16(record + 32);
      const std::size_t whole = central_header_size + name_length + extra_length + comment_length;
      if (left < whole) {
        if (!cut) return where::missing;
        break;
      }
      entry e;
      e.flags = static_cast<std::uint16_t>(get16(record + 8));
      e.method = static_cast<std::uint16_t>(get16(record + 10));
      e.check = get32(record + 16);
      e.compressed = get32(record + 20);
      e.size = get32(record + 24);
      e.offset = get32(record + 42);
      e.name_at = static_cast<std::uint32_t>(at + central_header_size);
      e.name_length = static_cast<std::uint16_t>(name_length);
      std::uint64_t* const values[] = {&e.size, &e.compressed, &e.offset};
      const std::uint64_t saturated[] = {saturated32, saturated32, saturated32};
      e.zip64_missing = !take_zip64_values(
          std::string_view(record + central_header_size + name_length, extra_length), values,
          saturated, 3);
      entries_.push_back(e);
      at += whole;
    }
    if (cut && end_why_.ok) end_why_ = io_status::failure(larger);
    // Every entry the end record counts must be there (its 16 bits wrap
    // in zips that outgrow them without Zip64).
    const std::uint64_t counted = place.zip64 ? entries_.size() : entries_.size() % 65536;
    if (end_why_.ok && counted != place.entries) return where::missing;
    mark_overlaps(place.offset);
    return where::read;
  }

  // Finds the last end record whose comment and directory fit the file.
  where find_end(directory_place& place) {
    const std::uint64_t length = zip_.length();
    if (length < end_size) return where::missing;
    const auto tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, max_comment + end_size));
    const std::uint64_t tail_at = length - tail_size;
    std::string tail(tail_size, '\0');
    io_status status = read_exactly(zip_, tail_at, tail.data(), tail_size);
    if (!status.ok) {
      end_why_ = status;
      return where::failed;
    }
    for (std::size_t at = tail_size - end_size + 1; at-- > 0;) {
      const char* const record = tail.data() + at;
      if (get32(record) != end_signature) continue;
      if (get16(record + 20) > tail_size - end_size - at) continue;  // its comment
      const std::uint64_t record_at = tail_at + at;
      place.entries = get16(record + 10);
      place.size = get32(record + 12);
      place.offset = get32(record + 16);
      place.zip64 = false;
      std::uint64_t directory_end = record_at;
      if (place.entries == saturated16 || place.size == saturated32 ||
          place.offset == saturated32) {
        // Zip64's locator just before, when there is one, tells where its
        // end record holds the values that did not fit.
        char locator[zip64_locator_size];
        char zip64_end[zip64_end_size];
        if (record_at >= zip64_locator_size) {
          status = read_exactly(zip_, record_at - zip64_locator_size, locator, sizeof locator);
          if (!status.ok) {
            end_why_ = status;
            return where::failed;
          }
          if (get32(locator) == zip64_locator_signature) {
            const std::uint64_t zip64_at = get64(locator + 8);
            if (zip64_at > record_at - zip64_locator_size ||
                record_at - zip64_locator_size - zip64_at < zip64_end_size) {
              continue;
            }
            status = read_exactly(zip_, zip64_at, zip64_end, sizeof zip64_end);
            if (!status.ok) {
              end_why_ = status;
              return where::failed;
            }
            if (get32(zip64_end) != zip64_end_signature) continue;
            if (place.entries == saturated16) {
              place.entries = get64(zip64_end + 32);
              place.zip64 = true;
            }
            if (place.size == saturated32) place.size = get64(zip64_end + 40);
            if (place.offset == saturated32) place.offset = get64(zip64_end + 48);
            directory_end = zip64_at;
          }
        }
      }
      if (place.offset > directory_end || place.size > directory_end - place.offset) continue;
      return where::read;
    }
    return where::missing;
  }

  // Refuses the members whose bytes overlap another's, the known way of
  // making a small zip hold many large members: sorted by their local
  // headers, a member whose header and compressed data reach the next
  // one's header, or that shares its header, is not read. Each member
  // learns where its bytes must end.
  void mark_overlaps(std::uint64_t directory_offset) {
    const std::uint64_t length = zip_.length();
    std::vector<std::uint32_t> order;
    order.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!entries_[i].zip64_missing) order.push_back(static_cast<std::uint32_t>(i));
    }
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
      return entries_[a].offset != entries_[b].offset ? entries_[a].offset < entries_[b].offset
                                                      : a < b;
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
      entry& e = entries_[order[k]];
      e.limit = e.offset < directory_offset ? directory_offset : length;
      if (k > 0 && entries_[order[k - 1]].offset == e.offset) e.overlaps = true;
      if (k + 1 == order.size()) continue;
      const std::uint64_t next = entries_[order[k + 1]].offset;
      e.limit = std::min(e.limit, next);
      const std::uint64_t gap = next - e.offset;
      if (gap < local_header_size || gap - local_header_size < e.compressed) e.overlaps = true;
    }
  }

  random_access& zip_;
  std::string directory_;  // its first zip_max_directory_bytes at most
  std::vector<entry> entries_;
  std::size_t next_ = 0;
  io_status end_why_;  // how the zip ends after the last entry
  input_buffer input_;
  member_text text_;
  std::optional<random_window> data_;       // the member's compressed bytes, for text_
  std::optional<random_window> at_random_;  // a stored member's bytes
  // With no directory to read: the members in order, and why.
  std::optional<random_window> whole_;
  std::unique_ptr<order_reader> fallback_;
  io_status directory_trouble_;
};

}  // namespace

std::unique_ptr<zip_members> zip_members::by_directory(random_access& zip) {
  return std::make_unique<directory_reader>(zip);
}

std::unique_ptr<zip_members> zip_members::in_order(byte_source& zip) {
  return std::make_unique<order_reader>(zip);
}

}  // namespace addrsieve
