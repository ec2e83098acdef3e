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

// Scans one window: the bytes kept from the last window followed by the next
// block; last says the file ends with it. Returns how many leading bytes of
// the window are done with (address_scanner::scan).
using window_scan = std::function<std::size_t(std::string_view window, bool last)>;

class block_reader {
 public:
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

 private:
  struct read_result {
    std::uint64_t got = 0;
    io_status status;
  };

  void start_read(char* into, std::uint64_t count);
  read_result finish_read();
  void work();
  bool make_blocks();
  // Room for bytes in the long-run buffer, keeping what it holds.
  bool make_long_room(std::size_t bytes);

  input_files& files_;
  memory& memory_;
  char* blocks_[2] = {nullptr, nullptr};  // headroom, then one block each
  char* long_run_ = nullptr;  // windows whose kept bytes outgrow the headroom
  std::size_t long_capacity_ = 0;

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
