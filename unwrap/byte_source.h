#pragma once
// A source of bytes read once, in order: an open file, standard input, or
// what a decoder makes of another source. Decoders are sources stacked on
// sources; none of them knows what reads it.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace addrsieve {

class byte_source {
 public:
  virtual ~byte_source() = default;

  // Reads up to count bytes into `into`; `got` says how many arrived. Fewer
  // than count only at the end of the bytes, or with a failure: the bytes
  // that arrived came before the fault, the text stops in the middle there,
  // and every later read fails too.
  virtual io_status read(char* into, std::size_t count, std::size_t& got) = 0;

  // Once read has reached the end without a failure: damage found past the
  // last whole piece of text (other bytes after a gzip member, a member's
  // trailer cut short), which ended the bytes there without cutting into
  // them. Success when there was none.
  virtual io_status damage_after_end() const { return io_status::success(); }
};

// A source whose first bytes can be looked at before it is read: they are
// read once, kept, and handed out again by read.
class sniffed_source final : public byte_source {
 public:
  // inner must outlive this.
  explicit sniffed_source(byte_source& inner) : inner_(inner) {}

  // The source's first bytes, count of them or fewer when it is shorter
  // (or fails first: the failure then comes back here and from read).
  // Call before the first read.
  io_status peek(std::size_t count, std::string_view& head);

  io_status read(char* into, std::size_t count, std::size_t& got) override;
  io_status damage_after_end() const override { return inner_.damage_after_end(); }

 private:
  byte_source& inner_;
  std::string head_;        // the first bytes, peeked
  std::size_t head_used_ = 0;
  io_status peek_failure_;  // a failure met while peeking, after head_
  bool ended_ = false;      // the source ended within head_
};

}  // namespace addrsieve
