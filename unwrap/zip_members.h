#pragma once
// The members of a zip file (docx, odt, epub, jar, whl, zip, ...), each
// as the bytes it holds: stored or deflated, Zip64 included.
//
// A zip whose bytes can be read at any offset is read by its central
// directory; one read once, in order (inside a gzip stream or a deflated
// member, or from standard input), by the local header in front of each
// member. The limits below keep the memory and the work bounded whatever
// the bytes say.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "unwrap/byte_source.h"

namespace addrsieve {

// The most bytes of central directory read; past that, the members it
// describes in its first 16 MiB are read and the zip is warned of.
inline constexpr std::uint64_t zip_max_directory_bytes = std::uint64_t{16} << 20;
// The most members read from one zip; the rest are warned of together.
inline constexpr std::size_t zip_max_members = 65536;
// A member may inflate to this many times its compressed bytes...
inline constexpr std::uint64_t zip_max_inflate_ratio = 1000;
// ...once it has given this many bytes; it is stopped when it goes past.
inline constexpr std::uint64_t zip_ratio_free_bytes = std::uint64_t{1} << 20;

// What the zip says of one member.
struct zip_member {
  // Its path within the zip in UTF-8: as stored when the zip marks it as
  // UTF-8 or it is ASCII, else read as code page 437.
  std::string name;
  // The bytes it inflates to, as the zip states them; known is false when
  // a zip read in order leaves them to a data descriptor after the data.
  bool size_known = false;
  std::uint64_t size = 0;
  // A folder's entry (its name ends in '/'): it holds no bytes.
  bool is_folder = false;
};

class zip_members {
 public:
  // What next() found.
  enum class step {
    member,       // a member to read: text() gives its bytes
    passed_over,  // a member that cannot be read; why says so
    ended,        // no more members; why says how the zip ended
  };

  // Reads the zip by its central directory. When the directory cannot be
  // found or read (a zip cut short), the members are read in order by
  // their local headers instead, and the zip's end says what was wrong.
  // zip must outlive this. Throws std::bad_alloc when memory is short.
  static std::unique_ptr<zip_members> by_directory(random_access& zip);
  // Reads the zip in order by its local headers. zip must outlive this.
  // Throws std::bad_alloc when memory is short.
  static std::unique_ptr<zip_members> in_order(byte_source& zip);

  virtual ~zip_members() = default;

  // Steps to the next member, leaving the one before wherever its reading
  // stopped (in a zip read in order, its rest is passed over).
  //  member: `member` describes it, text() reads its bytes; why is success.
  //  passed_over: `member` describes it as far as known, and why says why
  //    it is not read: "the member is encrypted", "compression method N is
  //    not read", "the member overlaps another", or its bytes lying outside
  //    the file. The next call goes on past it, or in a zip read in order
  //    says ended when its end cannot be found (its sizes are left to a
  //    data descriptor). A stored member with a data descriptor read in
  //    order is a member, ended by the first descriptor that states its
  //    CRC-32 and size; when none does, its read fails at the zip's end.
  //  ended: why is success when the zip ended as a zip should, or what was
  //    wrong (a directory cut short or too large, too many members, bytes
  //    that are no zip, a read that failed); every later call says ended.
  virtual step next(zip_member& member, io_status& why) = 0;

  // The bytes of the member next() last found: fewer than asked only at
  // their end or with a failure (byte_source). Damage in its compressed
  // bytes, a size or CRC-32 other than the zip states, or inflating more
  // than zip_max_inflate_ratio to 1 after its first zip_ratio_free_bytes,
  // fails the read after the bytes that came before. Valid until next().
  virtual byte_source& text() = 0;

  // The member's bytes as random access, when it is stored in a zip read
  // by its directory (a zip inside may then be read by its own directory);
  // nullptr otherwise. Valid until next().
  virtual random_access* text_at_random() = 0;
};

}  // namespace addrsieve
