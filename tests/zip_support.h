#pragma once
// Test data: zip files built in memory (members stored or deflated, with
// data descriptors, Zip64 fields, flags and methods a reader does not
// read, names in code page 437, and headers that state what is not so),
// and bytes in memory to read them from, at any offset or in order.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gzip_support.h"
#include "unwrap/byte_source.h"

namespace addrsieve::testing_support {

// Raw deflate data, without zlib's or gzip's wrapper, as a zip member
// holds it.
inline std::string raw_deflate(std::string_view text, int level = Z_DEFAULT_COMPRESSION) {
  return deflated(text, -MAX_WBITS, level);
}

inline std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0),
                                          reinterpret_cast<const Bytef*>(bytes.data()),
                                          static_cast<uInt>(bytes.size())));
}

// Little-endian fields, as every number in a zip is written.
inline void put16(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 16; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}
inline void put32(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}
inline void put64(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// How one member is written.
struct zip_entry {
  std::string name = {};  // any bytes
  std::string text = {};  // the member's bytes
  bool deflated = false;
  // General-purpose flag bit 3: the local header states CRC-32 and sizes
  // as 0, and a data descriptor after the data states them, with its
  // signature or without.
  bool descriptor = false;
  bool descriptor_signature = true;
  // Sizes (and in the central directory the local header's offset) in a
  // Zip64 extra field, the headers' own fields 0xFFFFFFFF.
  bool zip64 = false;
  bool encrypted = false;  // flag bit 0 set; the bytes are written as they are
  bool utf8 = false;       // flag bit 11: the name is UTF-8
  // Another method number written; the text is then written as it is.
  std::optional<std::uint16_t> method = {};
  // What the headers state instead of the truth.
  std::uint32_t crc_change = 0;                     // XORed into the CRC-32
  std::optional<std::uint64_t> stated_size = {};    // the uncompressed size
  std::optional<std::uint64_t> stated_offset = {};  // the central entry's local-header offset
  std::string comment = {};                         // the central entry's file comment
  std::optional<std::uint64_t> stated_compressed = {};  // the compressed size, in every header
};

// Builds a zip: members one after the other, then the central directory
// of the entries listed (each member as it is added, in that order), then
// the end record, and Zip64's end record and locator before it if asked.
class zip_writer {
 public:
  // Appends the member's local header, data and data descriptor, and lists
  // it in the central directory. Returns its index.
  std::size_t add(const zip_entry& entry) {
    listed item;
    item.entry = entry;
    item.offset = bytes_.size();
    item.check = crc32_of(entry.text) ^ entry.crc_change;
    item.size = entry.stated_size.value_or(entry.text.size());
    std::string data;
    if (entry.method) {
      item.method = *entry.method;
      data = entry.text;
    } else if (entry.deflated) {
      item.method = 8;
      data = raw_deflate(entry.text);
    } else {
      item.method = 0;
      data = entry.text;
    }
    item.compressed = entry.stated_compressed.value_or(data.size());
    item.flags = static_cast<std::uint16_t>((entry.encrypted ? 0x0001 : 0) |
                                            (entry.descriptor ? 0x0008 : 0) |
                                            (entry.utf8 ? 0x0800 : 0));
    // The local header.
    std::string& out = bytes_;
    put32(out, 0x04034b50);
    put16(out, entry.zip64 ? 45 : 20);
    put16(out, item.flags);
    put16(out, item.method);
    put32(out, 0);  // time and date
    const bool later = entry.descriptor;
    put32(out, later ? 0 : item.check);
    put32(out, entry.zip64 ? 0xFFFFFFFF : later ? 0 : item.compressed);
    put32(out, entry.zip64 ? 0xFFFFFFFF : later ? 0 : item.size);
    put16(out, entry.name.size());
    put16(out, entry.zip64 ? 20 : 0);
    out += entry.name;
    if (entry.zip64) {
      put16(out, 0x0001);
      put16(out, 16);
      put64(out, later ? 0 : item.size);
      put64(out, later ? 0 : item.compressed);
    }
    out += data;
    if (entry.descriptor) {
      if (entry.descriptor_signature) put32(out, 0x08074b50);
      put32(out, item.check);
      if (entry.zip64) {
        put64(out, item.compressed);
        put64(out, item.size);
      } else {
        put32(out, item.compressed);
        put32(out, item.size);
      }
    }
    listed_.push_back(item);
    members_.push_back(item);
    return members_.size() - 1;
  }

  // Lists a member added before once more, under another name and with its
  // local header's offset moved by offset_change: a second entry for the
  // same bytes, or for bytes within them.
  void list_again(std::size_t index, std::string name, std::int64_t offset_change = 0) {
    listed item = members_.at(index);
    item.entry.name = std::move(name);
    item.entry.stated_offset.reset();
    item.offset =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(item.offset) + offset_change);
    listed_.push_back(item);
  }

  // Appends bytes that belong to no member.
  void add_bytes(std::string_view bytes) { bytes_ += bytes; }

  // Where member `index`'s local header starts.
  std::size_t local_offset(std::size_t index) const { return static_cast<std::size_t>(members_.at(index).offset); }
  // Where the central directory will start: after what was added so far.
  std::size_t directory_offset() const { return bytes_.size(); }

  struct ending {
    bool zip64 = false;  // Zip64's end record and locator, the end record's fields saturated
    std::string comment = {};
  };

  // The whole zip.
  std::string finish(const ending& how) const {
    std::string out = bytes_;
    const std::uint64_t directory = out.size();
    for (const listed& item : listed_) out += central_entry(item);
    const std::uint64_t directory_size = out.size() - directory;
    const std::uint64_t entries = listed_.size();
    if (how.zip64) {
      const std::uint64_t record = out.size();
      put32(out, 0x06064b50);
      put64(out, 44);  // the record's size after this field
      put16(out, 45);
      put16(out, 45);
      put32(out, 0);  // this disk
      put32(out, 0);  // the directory's disk
      put64(out, entries);
      put64(out, entries);
      put64(out, directory_size);
      put64(out, directory);
      put32(out, 0x07064b50);
      put32(out, 0);  // the record's disk
      put64(out, record);
      put32(out, 1);  // disks in all
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, how.zip64 ? 0xFFFF : entries);
    put16(out, how.zip64 ? 0xFFFF : entries);
    put32(out, how.zip64 ? 0xFFFFFFFF : directory_size);
    put32(out, how.zip64 ? 0xFFFFFFFF : directory);
    put16(out, how.comment.size());
    out += how.comment;
    return out;
  }
  std::string finish() const { return finish(ending{}); }

 private:
  struct listed {
    zip_entry entry;
    std::uint64_t offset = 0;
    std::uint32_t check = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
  };

  static std::string central_entry(const listed& item) {
    const zip_entry& entry = item.entry;
    const std::uint64_t offset = entry.stated_offset.value_or(item.offset);
    std::string out;
    put32(out, 0x02014b50);
    put16(out, 45);  // made by
    put16(out, entry.zip64 ? 45 : 20);
    put16(out, item.flags);
    put16(out, item.method);
    put32(out, 0);
    put32(out, item.check);
    put32(out, entry.zip64 ? 0xFFFFFFFF : item.compressed);
    put32(out, entry.zip64 ? 0xFFFFFFFF : item.size);
    put16(out, entry.name.size());
    put16(out, entry.zip64 ? 28 : 0);
    put16(out, entry.comment.size());
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, entry.zip64 ? 0xFFFFFFFF : offset);
    out += entry.name;
    if (entry.zip64) {
      put16(out, 0x0001);
      put16(out, 24);
      put64(out, item.size);
      put64(out, item.compressed);
      put64(out, offset);
    }
    out += entry.comment;
    return out;
  }

  std::string bytes_;
  std::vector<listed> members_;  // as added
  std::vector<listed> listed_;   // the central directory's entries
};

// A zip of the given members, written one after the other.
inline std::string zip_file(const std::vector<zip_entry>& entries) {
  zip_writer writer;
  for (const zip_entry& entry : entries) writer.add(entry);
  return writer.finish();
}

// Bytes in memory read at any offset, as a file is. fail_at is a bad spot:
// a read that reaches it gives the bytes before it and fails; one that
// starts past it does not.
class string_access final : public random_access {
 public:
  explicit string_access(std::string_view bytes) : bytes_(bytes) {}
  std::size_t fail_at = std::string::npos;

  std::uint64_t length() const noexcept override { return bytes_.size(); }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                    std::size_t& got) override {
    got = 0;
    if (offset >= bytes_.size()) return io_status::success();
    const auto from = static_cast<std::size_t>(offset);
    if (from == fail_at) return io_status::failure("Input/output error");
    const std::size_t end = std::min({bytes_.size(), from < fail_at ? fail_at : bytes_.size(),
                                      from + std::min(count, bytes_.size() - from)});
    got = end - from;
    std::memcpy(into, bytes_.data() + from, got);
    if (got < count && end == fail_at) return io_status::failure("Input/output error");
    return io_status::success();
  }

 private:
  std::string_view bytes_;
};

// Bytes in memory read once, in order, as standard input is; a read that
// reaches fail_at gives the bytes before it and fails, and so does every
// later one.
class string_source final : public byte_source {
 public:
  explicit string_source(std::string_view bytes) : bytes_(bytes) {}
  std::size_t fail_at = std::string::npos;

  io_status read(char* into, std::size_t count, std::size_t& got) override {
    got = 0;
    if (position_ >= fail_at) return io_status::failure("Input/output error");
    const std::size_t end = std::min(
        {bytes_.size(), fail_at, position_ + std::min(count, bytes_.size() - position_)});
    got = end - position_;
    std::memcpy(into, bytes_.data() + position_, got);
    position_ = end;
    if (got < count && position_ == fail_at) return io_status::failure("Input/output error");
    return io_status::success();
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace addrsieve::testing_support
