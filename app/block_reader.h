#pragma once
// Reading the open input file in blocks, one block ahead of the scanner.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/status.h"

namespace addrsieve {

class input_files;
class memory;

// What the scan of one window gives back.
struct window_result {
  std::size_t done = 0;  // leading bytes of the window done with
  io_status status;      // a failure ends the file's scan with it
};

// Scans one window: the bytes kept from the last window followed by the next
// block; last says the file ends with it (address_scanner::scan). At most
// block_reader::max_kept bytes may be left undone.
using window_scan = std::function<window_result(std::string_view window, bool last)>;

class block_reader {
 public:
  // The most bytes a window_scan may leave for the next window.
  static constexpr std::size_t max_kept = std::size_t{64} << 10;

  // Reads through files into blocks from mem; a second thread does the
  // reading when one can be started, else each block is read when needed.
  block_reader(input_files& files, memory& mem);
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;
  ~block_reader();

  // Reads the open file from its start, at most length bytes, and hands each
  // window to scan in file order, the next block being read meanwhile. A file
  // that ends early is scanned as far as it goes. A failed read ends the
  // scan after the bytes that arrived before it, with the failure; so does
  // a lack of memory. No read is under way when this returns (or throws).
  io_status scan_file(std::uint64_t length, const window_scan& scan);

  // Reads up to count bytes of the file at offset into `into`, without
  // disturbing the reading in blocks; `got` says how many arrived. For the
  // window_scan of scan_file, which may fetch bytes of earlier windows again.
  io_status read_at(std::uint64_t offset, char* into, std::size_t count, std::size_t& got);

 private:
  struct read_result {
    std::uint64_t got = 0;
    io_status status;
  };

  void start_read(char* into, std::uint64_t count);
  read_result finish_read();
  void work();
  bool make_blocks();

  input_files& files_;
  memory& memory_;
  char* blocks_[2] = {nullptr, nullptr};  // room for the kept bytes, then one block each

  std::mutex mutex_;
  std::condition_variable wake_;  // a read to do, or time to quit
  std::condition_variable done_;  // a read done
  char* job_into_ = nullptr;
  std::uint64_t job_count_ = 0;
  bool job_waiting_ = false;
  bool in_flight_ = false;
  bool result_ready_ = false;
  bool quit_ = false;
  read_result result_;
  bool threaded_ = false;
  std::thread worker_;
};

}  // namespace addrsieve
