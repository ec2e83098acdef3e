#pragma once
// The text of a PDF file: its bytes outside streams as they are, each
// Flate-compressed stream inflated (object streams too), and the strings
// that text operators show, joined as a reader sees them. A content
// stream gives only those: its own bytes would cut an address where its
// strings are kerned ("[(jane@x.or)15(g)] TJ").

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "unwrap/byte_source.h"

namespace addrsieve {

// Whether bytes that start with head are a PDF file ("%PDF-").
bool looks_like_pdf(std::string_view head) noexcept;

class pdf_text final : public byte_source {
 public:
  // raw (the PDF's bytes from its start) must outlive this. Throws
  // std::bad_alloc when the buffers or zlib's state cannot be had.
  explicit pdf_text(byte_source& raw);
  pdf_text(const pdf_text&) = delete;
  pdf_text& operator=(const pdf_text&) = delete;
  ~pdf_text() override;

  // The text, read once in order: fewer bytes than count only at its end,
  // or with a failure of raw (after the bytes before it). A stream that
  // cannot be read (damaged, cut, inflating past the ratio limit) ends
  // where it stops, and the text goes on after it; damage_after_end then
  // tells of it.
  io_status read(char* into, std::size_t count, std::size_t& got) override;
  // Once the text has ended: the streams that could not be read, if any
  // ("2 streams could not be read; the first (object 12 0): ...").
  io_status damage_after_end() const override;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace addrsieve
