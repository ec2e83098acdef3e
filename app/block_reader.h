#pragma once
// Reading the open input file in blocks, the next one while one is scanned.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace addrsieve {

class input_reader;
class memory;
class spare_time;

// What the scan of one window gives back.
struct window_result {
  std::size_t done = 0;  // leading bytes of the window done with
  io_status status;      // a failure ends the file's scan with it
};

// Scans one window: the bytes kept from the last window followed by the next
// block; last says the file ends with it (address_scanner::scan). At most
// block_reader::max_kept bytes may be left undone (max_kept_once, for a
// source of unknown length).
using window_scan = std::function<window_result(std::string_view window, bool last)>;

class block_reader {
 public:
  // The most bytes a window_scan may leave for the next window.
  static constexpr std::size_t max_kept = std::size_t{64} << 10;
  // Bytes read per block: large enough that the calls cost little, small
  // enough that a block is still in the processor's cache when it is
  // scanned.
  static constexpr std::size_t default_block_size = std::size_t{1} << 20;
  // The length to give scan_file for a source whose length is not known and
  // which cannot be read again (standard input, a decoded file): it is read
  // to its end, and a window_scan may then leave up to max_kept_once bytes
  // undone, which are kept in memory (up to twice over, with a block).
  static constexpr std::uint64_t unknown_length = ~std::uint64_t{0};
  static constexpr std::size_t max_kept_once = std::size_t{16} << 20;

  // Reads through files into blocks of block_size bytes (at least 1) from
  // mem. With a helper, its thread reads the next blocks in its spare time.
  // With a disk helper too, that thread reads the blocks that may wait for
  // the disk (input_reader::read_may_wait) and has the next file prepared,
  // and the helper only the others: a read from memory costs the
  // processor, one from the disk mostly waits. A block neither has got to
  // yet is read by the scanner's thread when needed; without helpers, each
  // block is read when needed.
  block_reader(input_reader& files, memory& mem, spare_time* helper = nullptr,
               std::size_t block_size = default_block_size, spare_time* disk_helper = nullptr);
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;
  ~block_reader();

  // Reads the open file from its start, at most length bytes, and hands each
  // window to scan in file order, the next block being read meanwhile. A file
  // that ends early is scanned as far as it goes. A failed read ends the
  // scan after the bytes that arrived before it, with the failure; so does
  // a lack of memory. No read is under way when this returns (or throws).
  //
  // read_here: every block is read on the calling thread, none by the
  // helpers: for a short text, where handing the reads over would cost
  // more than reading it.
  io_status scan_file(std::uint64_t length, const window_scan& scan, bool read_here = false);

  // Names the file likely to be scanned after the next one: once that one
  // is read, the reading thread has the system begin to read this one
  // (input_reader::prepare), so that its first block is on its way while
  // the last ones before it are scanned. A hint only; a newer one replaces
  // it.
  void expect_next(std::string_view path) noexcept;

  // Reads up to count bytes of the file at offset into `into`, without
  // disturbing the reading in blocks; `got` says how many arrived. For the
  // window_scan of scan_file, which may fetch bytes of earlier windows again.
  io_status read_at(std::uint64_t offset, char* into, std::size_t count, std::size_t& got);

 private:
  // Blocks in a ring, filled in turn and scanned in the same order, so that
  // the next ones can be read while one is scanned: with the files in
  // memory one ahead is enough, but a disk's reads vary in length, and a
  // few blocks ahead keep it busy through a slow one.
  static constexpr std::size_t block_count = 4;

  struct block {
    void* allocation = nullptr;
    // In the allocation, aligned so that the block's own bytes are too
    // (read_alignment): room for the kept bytes, then the block's own.
    char* memory = nullptr;
    std::uint64_t got = 0;
    io_status status;
    bool ends_file = false;  // read fewer bytes than asked for, or the file's last
  };

  bool make_blocks();
  bool may_read() const noexcept;
  // Reads the next block of the file into its block of the ring; called
  // under the lock, which is let go meanwhile.
  void fill_next(std::unique_lock<std::mutex>& lock);
  // A helper's task: reads the next block when one may be read and it is
  // this helper's to read, or prepares the next file once this one is read.
  bool read_ahead(const spare_time* helper) noexcept;
  // Whether the helper is the one to read the next block; under the lock.
  bool reads_next(const spare_time* helper);
  // Lets both helpers know that reading may go on.
  void wake_helpers();
  // The next block of the file in order, read now if the helper has not
  // begun it, else waited for.
  block& take_next();
  // Gives the block before the one just taken back for reading.
  void give_back();
  void start_file(std::uint64_t length, bool read_here);
  // Stops the reading of the file once no read is under way.
  void end_file();

  input_reader& files_;
  memory& memory_;
  spare_time* helper_;
  spare_time* disk_helper_;
  const std::size_t block_size_;
  block blocks_[block_count];
  std::size_t next_out_ = 0;  // the block the scanner takes next

  // Shared with the helper's thread (and a read at an offset), under mutex_.
  std::mutex mutex_;
  std::condition_variable done_;  // a read done
  std::uint64_t to_read_ = 0;     // bytes of the file not yet asked for
  std::size_t next_in_ = 0;       // the block the next read fills
  std::size_t filled_ = 0;        // blocks read and not yet taken
  std::size_t free_ = 0;          // blocks free for reading
  bool reading_ = false;          // a file is being read
  bool read_here_ = false;        // ...by the scanning thread alone
  bool ended_ = false;            // its last read is done
  int pauses_ = 0;                // reads at an offset under way: no read may start
  bool in_flight_ = false;        // a read is under way
  std::string next_path_;         // the file to prepare once this one is read
};

}  // namespace addrsieve
