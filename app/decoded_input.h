#pragma once
// The open input as "/decode" reads it: the texts it holds, one after the
// other (unwrap/layer_stack.h), each read through here as the block reader
// reads a file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/files.h"
#include "unwrap/byte_source.h"
#include "unwrap/layer_stack.h"

namespace addrsieve {

// Wraps the reading of a platform's open input: opening and closing are
// its; each read comes from the text that next_text found.
class decoded_input final : public input_reader {
 public:
  // files must outlive this.
  explicit decoded_input(input_reader& files);
  decoded_input(const decoded_input&) = delete;
  decoded_input& operator=(const decoded_input&) = delete;
  ~decoded_input() override;

  // Steps to the next text of the open input (or something about it to
  // tell); false when there is none left. The first call finds what the
  // input is by its first bytes. A plain file is read exactly as without
  // this wrapper (its length and reads at an offset are the file's, and
  // text_is_file says so); a decoded text has no known length and cannot
  // be read at an offset.
  bool next_text(unwrap_step& step);
  // Whether the text being read is the open file's own bytes.
  bool text_is_file() const noexcept { return stack_ != nullptr && stack_->text_is_file(); }

  io_status open_input(std::string_view path) override;
  io_status open_standard_input() override;
  io_status input_length(std::uint64_t& length) override { return files_.input_length(length); }
  // The text's bytes in order: fewer than count only at its end, or with a
  // failure after the bytes decoded before it (byte_source).
  io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) override;
  // Once the text has ended: damage after its last whole part, if any.
  io_status damage_after_end() const;
  bool read_may_wait(std::uint64_t count) override {
    return text_is_file() && files_.read_may_wait(count);
  }
  bool any_read_may_wait() const noexcept override { return files_.any_read_may_wait(); }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count, std::size_t& got) override;
  bool input_is_standard_output() override { return files_.input_is_standard_output(); }
  void close_input() override;
  void prepare(std::string_view path, std::size_t first_bytes) noexcept override {
    files_.prepare(path, first_bytes);
  }

 private:
  // The open input's own bytes, in order and (a file) at any offset.
  class raw_input final : public byte_source, public random_access {
   public:
    explicit raw_input(input_reader& files) : files_(files) {}
    io_status read(char* into, std::size_t count, std::size_t& got) override;
    std::uint64_t length() const noexcept override { return length_; }
    io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                      std::size_t& got) override;

    std::uint64_t length_ = 0;

   private:
    input_reader& files_;
  };

  input_reader& files_;
  raw_input raw_;
  bool from_standard_input_ = false;
  bool measure_failed_ = false;  // the open file's length could not be had
  std::unique_ptr<layer_stack> stack_;
};

}  // namespace addrsieve
