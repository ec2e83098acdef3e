#pragma once
// The input as "/decode" reads it: a gzip file uncompressed, a UTF-16 file
// as its text in UTF-8 (also when it is what a gzip file holds), any other
// file as it is.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "unwrap/byte_source.h"

namespace addrsieve {

// Wraps the files of a platform: the search, opening and closing are
// theirs; the reading of an open input decodes what find_encoding found.
class decoded_input final : public input_files {
 public:
  enum class encoding { plain, gzip, utf16_le, utf16_be };

  // files must outlive this.
  explicit decoded_input(input_files& files);
  decoded_input(const decoded_input&) = delete;
  decoded_input& operator=(const decoded_input&) = delete;
  ~decoded_input() override;

  // Tells the open input's encoding from its first bytes: the gzip header
  // (1F 8B), or a UTF-16 byte-order mark (FF FE little-endian, FE FF
  // big-endian); anything else is plain. The text a gzip file holds is
  // told the same way: UTF-16 there is read as its text too. A plain input
  // is read exactly as without this wrapper (its length and reads at an
  // offset the file's); a decoded one has no known length and cannot be
  // read at an offset.
  io_status find_encoding(encoding& found);

  std::string first_match(std::string_view pattern) override { return files_.first_match(pattern); }
  std::string next_match() override { return files_.next_match(); }
  io_status search_status() override { return files_.search_status(); }
  bool unlisted_folder(std::string& path, io_status& why) override {
    return files_.unlisted_folder(path, why);
  }
  io_status exact_name_status() override { return files_.exact_name_status(); }
  bool exact_name_is_folder() override { return files_.exact_name_is_folder(); }
  char path_separator() const noexcept override { return files_.path_separator(); }
  bool names_existing(std::string_view path) override { return files_.names_existing(path); }
  io_status open_input(std::string_view path) override;
  io_status open_standard_input() override;
  io_status input_length(std::uint64_t& length) override { return files_.input_length(length); }
  // The decoded bytes in order: fewer than count only at the end. A gzip
  // file holds one member or several, one after the other (zero bytes may
  // pad the last). Damage inside a member's compressed data fails the read
  // after the bytes decoded before it, and every read after that; damage
  // after a member's whole text ends the bytes there instead, and
  // damage_after_end tells it (gzip_source).
  io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) override;
  // Once the decoded bytes have ended: the damage that ended them, if any.
  io_status damage_after_end() const;
  bool read_may_wait(std::uint64_t count) override {
    return top_ == nullptr && sniffed_ == nullptr && files_.read_may_wait(count);
  }
  bool any_read_may_wait() const noexcept override { return files_.any_read_may_wait(); }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count, std::size_t& got) override;
  bool input_is_standard_output() override { return files_.input_is_standard_output(); }
  void close_input() override;
  void prepare(std::string_view path, std::size_t first_bytes) noexcept override {
    files_.prepare(path, first_bytes);
  }

 private:
  // The open input's own bytes as a source.
  class raw_input final : public byte_source {
   public:
    explicit raw_input(input_files& files) : files_(files) {}
    io_status read(char* into, std::size_t count, std::size_t& got) override;

   private:
    input_files& files_;
  };

  void reset();
  // The encoding that head starts with.
  static encoding encoding_of(std::string_view head) noexcept;
  // Stacks the decoder of `found` on source; the new top is returned.
  byte_source& stack_decoder(byte_source& source, encoding found);

  input_files& files_;
  raw_input raw_;
  bool from_standard_input_ = false;
  // Standard input's first bytes, read to tell its encoding and then read
  // again: every read of it goes through here.
  std::unique_ptr<sniffed_source> sniffed_;
  // The decoders, innermost first; top_ is the last (nullptr: plain).
  std::vector<std::unique_ptr<byte_source>> stack_;
  byte_source* top_ = nullptr;
};

}  // namespace addrsieve
