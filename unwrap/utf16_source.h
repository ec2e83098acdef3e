#pragma once
// UTF-16 text, after its byte-order mark, as UTF-8.

#include <cstddef>
#include <string>

#include "text/utf16.h"
#include "unwrap/byte_source.h"

namespace addrsieve {

class utf16_source final : public byte_source {
 public:
  // raw (the text from its byte-order mark on) must outlive this. Throws
  // std::bad_alloc when the buffer cannot be had.
  utf16_source(byte_source& raw, bool big_endian);

  // The text in UTF-8, without the byte-order mark (see utf16_decoder for
  // the rest). A failure of raw comes after the text decoded before it.
  io_status read(char* into, std::size_t count, std::size_t& got) override;
  io_status damage_after_end() const override { return raw_.damage_after_end(); }

 private:
  byte_source& raw_;
  source_buffer buffer_;  // the UTF-16 bytes
  utf16_decoder decoder_;
  bool mark_skipped_ = false;
  std::string pending_;  // decoded bytes that did not fit the last read
  bool done_ = false;
};

}  // namespace addrsieve
