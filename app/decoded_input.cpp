#include "app/decoded_input.h"

#include <new>

#include "unwrap/gzip_source.h"
#include "unwrap/utf16_source.h"

namespace addrsieve {

io_status decoded_input::raw_input::read(char* into, std::size_t count, std::size_t& got) {
  std::uint64_t arrived = 0;
  const io_status status = files_.read_input(into, count, arrived);
  got = static_cast<std::size_t>(arrived);
  return status;
}

decoded_input::decoded_input(input_files& files) : files_(files), raw_(files) {}

decoded_input::~decoded_input() = default;

void decoded_input::reset() {
  top_ = nullptr;
  // The outer decoders first: each reads the one below it.
  while (!stack_.empty()) stack_.pop_back();
  sniffed_.reset();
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
  reset();
  files_.close_input();
}

decoded_input::encoding decoded_input::encoding_of(std::string_view head) noexcept {
  if (head.size() < 2) return encoding::plain;
  const auto byte = [&head](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (byte(0) == 0x1F && byte(1) == 0x8B) return encoding::gzip;
  if (byte(0) == 0xFF && byte(1) == 0xFE) return encoding::utf16_le;
  if (byte(0) == 0xFE && byte(1) == 0xFF) return encoding::utf16_be;
  return encoding::plain;
}

byte_source& decoded_input::stack_decoder(byte_source& source, encoding found) {
  std::unique_ptr<byte_source> decoder;
  if (found == encoding::gzip) {
    decoder = std::make_unique<gzip_source>(source);
  } else {
    decoder = std::make_unique<utf16_source>(source, found == encoding::utf16_be);
  }
  stack_.push_back(std::move(decoder));
  return *stack_.back();
}

io_status decoded_input::find_encoding(encoding& found) {
  found = encoding::plain;
  constexpr std::size_t head_size = 2;
  char first[head_size] = {};
  std::string_view head;
  if (from_standard_input_) {
    // Standard input is read once: its first bytes are kept for the reads.
    try {
      sniffed_ = std::make_unique<sniffed_source>(raw_);
    } catch (const std::bad_alloc&) {
      return io_status::failure("not enough memory to decode the file");
    }
    const io_status read = sniffed_->peek(head_size, head);
    if (!read.ok) return read;
  } else {
    // A file's first bytes are looked at where they lie: its reading in
    // order still begins at its start.
    std::size_t got = 0;
    const io_status read = files_.read_at(0, first, head_size, got);
    if (!read.ok) return read;
    head = std::string_view(first, got);
  }
  found = encoding_of(head);
  if (found == encoding::plain) return io_status::success();
  try {
    byte_source& below = sniffed_ != nullptr ? static_cast<byte_source&>(*sniffed_) : raw_;
    byte_source* top = &stack_decoder(below, found);
    if (found == encoding::gzip) {
      // What the gzip file holds is told by its own first bytes: UTF-16
      // text (a compressed export) is read as its text.
      auto text = std::make_unique<sniffed_source>(*top);
      std::string_view text_head;
      const io_status read = text->peek(head_size, text_head);
      stack_.push_back(std::move(text));
      top = stack_.back().get();
      if (!read.ok) {
        top_ = top;
        return read;
      }
      const encoding inner = encoding_of(text_head);
      if (inner == encoding::utf16_le || inner == encoding::utf16_be) {
        top = &stack_decoder(*top, inner);
      }
    }
    top_ = top;
  } catch (const std::bad_alloc&) {
    reset();
    return io_status::failure("not enough memory to decode the file");
  }
  return io_status::success();
}

io_status decoded_input::read_input(char* into, std::uint64_t count, std::uint64_t& got) {
  got = 0;
  byte_source* const source = top_ != nullptr ? top_ : sniffed_.get();
  if (source == nullptr) return files_.read_input(into, count, got);
  // A block's count fits in memory: the caller holds that many bytes.
  std::size_t arrived = 0;
  const io_status status = source->read(into, static_cast<std::size_t>(count), arrived);
  got = arrived;
  return status;
}

io_status decoded_input::damage_after_end() const {
  return top_ != nullptr ? top_->damage_after_end() : io_status::success();
}

io_status decoded_input::read_at(std::uint64_t offset, char* into, std::size_t count,
                                 std::size_t& got) {
  got = 0;
  if (top_ == nullptr && sniffed_ == nullptr) return files_.read_at(offset, into, count, got);
  return io_status::failure("decoded input cannot be read again");
}

}  // namespace addrsieve
