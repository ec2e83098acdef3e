/*
 * Puts a layer_stack between the block reader and a platform input_reader, so that each text found
 * in the open input is read the way a file would be. Opening resets the stack and the flags. The
 * first next_text call measures the file (standard input is not measured) and builds the stack
 * over raw_, which reads the platform's bytes in order and at offsets within that length.
 * read_input and read_at go to the platform file until the stack exists, or while its text is the
 * file's own bytes; otherwise read_input reads the decoded text and read_at fails.
 */
#include "app/decoded_input.h"

#include <algorithm>

namespace addrsieve {

io_status decoded_input::raw_input::read(char* into, std::size_t count, std::size_t& got) {
  std::uint64_t arrived = 0;
  const io_status status = files_.read_input(into, count, arrived);
  got = static_cast<std::size_t>(arrived);
  return status;
}

io_status decoded_input::raw_input::read_at(std::uint64_t offset, char* into, std::size_t count,
                                            std::size_t& got) {
  got = 0;
  // At or past the end, nothing is read and got stays 0. Otherwise the count is cut to the bytes
  // left: length 100, offset 90 and count 64 read 10.
  if (offset >= length_) return io_status::success();
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - offset));
  return files_.read_at(offset, into, want, got);
}

decoded_input::decoded_input(input_reader& files) : files_(files), raw_(files) {}

decoded_input::~decoded_input() = default;

io_status decoded_input::open_input(std::string_view path) {
  stack_.reset();
  measure_failed_ = false;
  from_standard_input_ = false;
  return files_.open_input(path);
}

io_status decoded_input::open_standard_input() {
  stack_.reset();
  measure_failed_ = false;
  from_standard_input_ = true;
  return files_.open_standard_input();
}

void decoded_input::close_input() {
  stack_.reset();
  files_.close_input();
}

bool decoded_input::next_text(unwrap_step& step) {
  if (stack_ != nullptr) return stack_->next(step);
  // The failure was reported by an earlier call; every later call reports no texts left.
  if (measure_failed_) return false;
  random_access* at_random = nullptr;
  // Standard input gets no random access, so the stack reads it in order only. For a file, length_
  // is set before raw_ is handed over for reads at an offset.
  if (!from_standard_input_) {
    const io_status measured = files_.input_length(raw_.length_);
    if (!measured.ok) {
      // Told once; the file is not read.
      measure_failed_ = true;
      step = unwrap_step{};
      step.what = unwrap_step::kind::problem;
      step.why = measured;
      return true;
    }
    at_random = &raw_;
  }
  stack_ = std::make_unique<layer_stack>(raw_, at_random);
  return stack_->next(step);
}

io_status decoded_input::read_input(char* into, std::uint64_t count, std::uint64_t& got) {
  got = 0;
  if (stack_ == nullptr) return files_.read_input(into, count, got);
  // A plain file is read straight from the platform, as if there were no wrapper.
  if (stack_->text_is_file()) return files_.read_input(into, count, got);
  // With no text left, got is 0, which block_reader treats as the end of the file.
  if (!stack_->has_text()) return io_status::success();
  // A block's count fits in memory: the caller holds that many bytes.
  std::size_t arrived = 0;
  const io_status status = stack_->text().read(into, static_cast<std::size_t>(count), arrived);
  got = arrived;
  return status;
}

io_status decoded_input::damage_after_end() const {
  if (stack_ == nullptr || !stack_->has_text() || stack_->text_is_file()) {
    return io_status::success();
  }
  return stack_->text().damage_after_end();
}

io_status decoded_input::read_at(std::uint64_t offset, char* into, std::size_t count,
                                 std::size_t& got) {
  got = 0;
  if (stack_ == nullptr || stack_->text_is_file()) {
    return files_.read_at(offset, into, count, got);
  }
  // A decoded text's bytes are gone once they are read, so a read at an offset fails.
  return io_status::failure("decoded input cannot be read again");
}

}  // namespace addrsieve
