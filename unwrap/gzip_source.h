#pragma once
// A gzip stream uncompressed: every member in turn, zero bytes allowed to
// pad the end.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "unwrap/byte_source.h"

namespace addrsieve {

class gzip_source final : public byte_source {
 public:
  // raw (the compressed bytes, from the gzip header on) must outlive this.
  // Throws std::bad_alloc when zlib's state or the buffer cannot be had.
  explicit gzip_source(byte_source& raw);
  gzip_source(const gzip_source&) = delete;
  gzip_source& operator=(const gzip_source&) = delete;
  ~gzip_source() override;

  // The members' text, one after the other. Damage inside a member's
  // compressed data, or its end before the data does, is a failure of
  // read: the text stops in the middle there. Damage once a member's data
  // is whole (its trailer cut short or wrong, a next header that is none,
  // other bytes after the padding), or in the first header, ends the text
  // there instead, and damage_after_end says what it was: nothing that
  // was decoded is cut by it.
  io_status read(char* into, std::size_t count, std::size_t& got) override;
  io_status damage_after_end() const override { return damage_; }

 private:
  struct inflater;  // zlib's stream state

  // Where the reading stands within the members.
  enum class stage { header, data, trailer, between, ended };

  // Steps through a member's header; false when it needs more bytes than
  // there are (the end or damage: see the stage and fault).
  io_status read_header();
  io_status read_trailer();
  io_status skip_padding();
  // A fault: cuts the text where it stands when the member being read has
  // given text, else ends it cleanly with the fault noted.
  io_status fault(io_status why);

  // The fault of the compressed bytes' end: the raw failure, or their end
  // before the member's.
  io_status raw_end() const;

  source_buffer raw_;  // the compressed bytes
  std::unique_ptr<inflater> inflater_;
  stage stage_ = stage::header;
  std::uint64_t member_out_ = 0;  // text bytes of the member being read
  std::uint32_t check_ = 0;       // their CRC-32
  io_status failed_;              // once read failed, why
  io_status damage_;              // the damage that ended the text
};

}  // namespace addrsieve
