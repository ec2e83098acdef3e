#pragma once
// An open input of given bytes, for the tests of what reads one: a file,
// or standard input (which may not be read at an offset). A read that
// reaches fail_at delivers the bytes before it and fails.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace addrsieve::testing_support {

class bytes_input final : public input_files {
 public:
  std::string bytes;
  std::size_t fail_at = std::string::npos;
  bool standard_input = false;
  bool reads_may_wait = false;  // what any_read_may_wait says

  std::string first_match(std::string_view) override { return {}; }
  std::string next_match() override { return {}; }
  io_status search_status() override { return io_status::success(); }
  bool unlisted_folder(std::string&, io_status&) override { return false; }
  io_status exact_name_status() override { return io_status::success(); }
  bool exact_name_is_folder() override { return false; }
  char path_separator() const noexcept override { return '/'; }
  bool names_existing(std::string_view) override { return false; }
  io_status open_input(std::string_view) override {
    position_ = 0;
    return io_status::success();
  }
  io_status open_standard_input() override {
    position_ = 0;
    return io_status::success();
  }
  io_status input_length(std::uint64_t& length) override {
    length = bytes.size();
    return io_status::success();
  }
  io_status read_input(char* into, std::uint64_t count, std::uint64_t& got) override {
    const std::size_t end =
        std::min({bytes.size(), position_ + static_cast<std::size_t>(count), fail_at});
    got = end - position_;
    std::memcpy(into, bytes.data() + position_, end - position_);
    position_ = end;
    return position_ == fail_at ? io_status::failure("Input/output error") : io_status::success();
  }
  io_status read_at(std::uint64_t offset, char* into, std::size_t count,
                    std::size_t& got) override {
    if (standard_input) std::abort();  // never read at an offset
    const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes.size()));
    got = std::min(count, bytes.size() - from);
    std::memcpy(into, bytes.data() + from, got);
    return io_status::success();
  }
  bool input_is_standard_output() override { return false; }
  void close_input() override {}
  bool any_read_may_wait() const noexcept override { return reads_may_wait; }

 private:
  std::size_t position_ = 0;
};

}  // namespace addrsieve::testing_support
