#pragma once
// The input as "/decode" reads it: a gzip file uncompressed, a UTF-16 file
// as its text in UTF-8, any other file as it is.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "text/utf16.h"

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
  // big-endian); anything else is plain. A plain input is read exactly as
  // without this wrapper (its length and reads at an offset the file's);
  // a decoded one has no known length and cannot be read at an offset.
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
  // pad the last); one that is damaged, cut short or followed by other
  // bytes fails after the bytes decoded before the fault, and every read
  // after that fails too. UTF-16 loses its byte-order mark (see
  // utf16_decoder for the rest).
  io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) override;
  bool read_may_wait(std::uint64_t count) override {
    return encoding_ == encoding::plain && files_.read_may_wait(count);
  }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count, std::size_t& got) override;
  bool input_is_standard_output() override { return files_.input_is_standard_output(); }
  void close_input() override;
  void prepare(std::string_view path, std::size_t first_bytes) noexcept override {
    files_.prepare(path, first_bytes);
  }

 private:
  struct inflater;  // zlib's stream state

  void reset();
  // Reads the input's raw bytes in order, as read_input does.
  io_status read_source(char* into, std::uint64_t count, std::uint64_t& got);
  // The next raw bytes of the input into the raw buffer, once it is used
  // up; a failed read ends the raw bytes after those that arrived, and is
  // kept in read_failure_.
  void refill();
  io_status read_gzip(char* into, std::size_t count, std::size_t& got);
  io_status read_utf16(char* into, std::size_t count, std::size_t& got);
  // After a member's end: another member follows, or only zero bytes.
  io_status after_member(bool& more);

  input_files& files_;
  bool from_standard_input_ = false;
  encoding encoding_ = encoding::plain;
  std::string head_;       // the input's first bytes, read to tell its encoding
  std::vector<char> raw_;  // raw bytes read and not yet decoded: [raw_used_, raw_size_)
  std::size_t raw_used_ = 0;
  std::size_t raw_size_ = 0;
  bool raw_ended_ = false;  // the input has no more bytes after raw_
  io_status read_failure_;  // why, when a read failed
  std::unique_ptr<inflater> inflater_;
  utf16_decoder utf16_{false};
  std::string pending_;  // decoded bytes that did not fit the last read
  io_status failed_;     // once a decoded input failed, why
  bool done_ = false;    // the decoded input has ended
};

}  // namespace addrsieve
