// The display and standard output on POSIX terminals, files and pipes.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform/console.h"
#include "platform/posix_errors.h"
#include "platform/terminal_text.h"

namespace addrsieve {
namespace {

enum class write_result { done, broken_pipe, failed };

// Writes every byte, across partial writes, interrupts and a non-blocking
// descriptor that is momentarily full. On failure errno says why.
write_result write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd wait_for{fd, POLLOUT, 0};
      if (poll(&wait_for, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return errno == EPIPE ? write_result::broken_pipe : write_result::failed;
  }
  return write_result::done;
}

class terminal_display final : public display {
 public:
  // display_fd shows every line (-1: none); problem_fd receives the problem
  // lines as well (-1: none).
  terminal_display(int display_fd, int problem_fd) : fd_(display_fd), problem_fd_(problem_fd) {}

  void display_line(std::string_view text) override {
    // CR as well as LF: the cursor must reach column 0 even when the
    // terminal does not translate LF into CR LF.
    if (fd_ >= 0) write_inert(fd_, text, "\r\n");
  }

  void problem_line(std::string_view text) override {
    display_line(text);
    // A file or a pipe: lines end as Unix text does.
    if (problem_fd_ >= 0) write_inert(problem_fd_, text, "\n");
  }

  bool shows_lines() const noexcept override { return fd_ >= 0; }

 private:
  static constexpr std::size_t max_character = 4;  // the longest UTF-8 sequence

  // Writes text and then line_end, assembled in a fixed buffer, never on
  // the heap: the display must keep working when memory has run out, to say
  // so. Nothing to do if a write fails.
  void write_inert(int fd, std::string_view text, std::string_view line_end) {
    std::size_t used = 0;
    while (!text.empty()) {
      // Control bytes (an escape sequence hidden in a file name, say) and
      // bytes that are not valid UTF-8 are shown as inert question marks.
      std::size_t length = printable_length(text);
      if (length == 0) {
        chunk_[used++] = '?';
        length = 1;
      } else {
        std::memcpy(chunk_ + used, text.data(), length);
        used += length;
      }
      text.remove_prefix(length);
      if (used > sizeof chunk_ - max_character) {
        write_all(fd, chunk_, used);
        used = 0;
      }
    }
    std::memcpy(chunk_ + used, line_end.data(), line_end.size());
    write_all(fd, chunk_, used + line_end.size());
  }

  int fd_;
  int problem_fd_;
  char chunk_[1024];
};

// Standard output to a file or pipe gathers the lines into blocks, which a
// thread of its own writes while the next block is gathered: the copying of
// the bytes into the file (the system's work) then overlaps the gathering.
// To a terminal, each line goes out as it comes.
class posix_standard_output final : public standard_output {
 public:
  // The blocks' room is taken now, while memory is plentiful, so that
  // writing the list never allocates: it must be written also when the
  // list filled the memory.
  // With memory short even now, one smaller block will do, or none (each
  // line is then written as it comes).
  explicit posix_standard_output(bool is_terminal) : is_terminal_(is_terminal) {
    if (is_terminal_) return;
    try {
      for (std::string& block : blocks_) block.resize(block_size);
    } catch (const std::bad_alloc&) {
      for (std::string& block : blocks_) std::string().swap(block);
      try {
        blocks_[0].resize(small_block_size);
      } catch (const std::bad_alloc&) {
        // No block at all.
      }
      return;
    }
    try {
      writer_ = std::thread([this] { write_blocks(); });
      threaded_ = true;
    } catch (const std::system_error&) {
      // No second thread: each block is written when it is full.
    }
  }

  ~posix_standard_output() override {
    if (!threaded_) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    block_waiting_.notify_one();
    writer_.join();
  }

  void stdout_line(std::string_view text) override {
    if (is_terminal_) {
      // Someone is watching: each line appears as it is written.
      if (!text.empty()) send(text.data(), text.size());
      send("\r\n", 2);
      return;
    }
    const std::size_t room = blocks_[filling_].size();
    if (text.size() + 2 > room) {
      // Longer than a block: written straight from where it is, after
      // everything before it.
      hand_over();
      wait_until_written();
      send(text.data(), text.size());
      send("\r\n", 2);
      return;
    }
    if (used_ + text.size() + 2 > room) hand_over();
    char* const end = blocks_[filling_].data() + used_;
    std::memcpy(end, text.data(), text.size());
    end[text.size()] = '\r';
    end[text.size() + 1] = '\n';
    used_ += text.size() + 2;
  }

  io_status finish() override {
    hand_over();
    wait_until_written();
    return failure_ == 0 ? io_status::success() : errno_failure(failure_);
  }

 private:
  static constexpr std::size_t block_size = 256 * 1024;
  static constexpr std::size_t small_block_size = 64 * 1024;
  static constexpr std::size_t block_count = 3;

  // Passes the block being filled on to be written, and goes on with a
  // free one (waiting for one when all are full).
  void hand_over() {
    if (used_ == 0) return;
    if (!threaded_) {
      send(blocks_[filling_].data(), used_);
      used_ = 0;
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sizes_[filling_] = used_;
    ++queued_;
    block_waiting_.notify_one();
    block_written_.wait(lock, [this] { return queued_ < block_count; });
    // The blocks waiting to be written follow the oldest in turn; the one
    // after them is free.
    filling_ = (oldest_ + queued_) % block_count;
    used_ = 0;
  }

  void wait_until_written() {
    if (!threaded_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    block_written_.wait(lock, [this] { return queued_ == 0; });
  }

  void write_blocks() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      block_waiting_.wait(lock, [this] { return queued_ > 0 || quit_; });
      if (queued_ == 0) return;
      // The filling side never touches a block that is waiting: this one
      // is the writer's until it is counted as written.
      const std::size_t block = oldest_;
      lock.unlock();
      send(blocks_[block].data(), sizes_[block]);
      lock.lock();
      oldest_ = (oldest_ + 1) % block_count;
      --queued_;
      block_written_.notify_one();
    }
  }

  void send(const char* data, std::size_t size) {
    // A reader that has gone away chose to stop reading: not an error. Any
    // other failure is kept (the first one) for finish() to report.
    if (write_all(STDOUT_FILENO, data, size) == write_result::failed && failure_ == 0) {
      failure_ = errno;
    }
  }

  bool is_terminal_;
  // block_size bytes each; or, when memory was short, only the first one,
  // of small_block_size bytes or none.
  std::string blocks_[block_count];
  std::size_t filling_ = 0;          // the block lines go to, of which used_ bytes are lines
  std::size_t used_ = 0;
  // Set by whichever side writes (one at a time: the filling side only once
  // every block is written), read once every block is written.
  int failure_ = 0;  // errno of the first failed write

  std::mutex mutex_;
  std::condition_variable block_waiting_;  // a block to write, or time to quit
  std::condition_variable block_written_;
  std::size_t sizes_[block_count] = {};    // the bytes of each waiting block
  std::size_t oldest_ = 0;                 // the block waiting longest
  std::size_t queued_ = 0;                 // blocks waiting to be written
  bool quit_ = false;
  bool threaded_ = false;
  std::thread writer_;
};

}  // namespace

std::unique_ptr<display> make_display() {
  int target = -1;
  if (isatty(STDOUT_FILENO) != 0) {
    target = STDOUT_FILENO;
  } else if (isatty(STDERR_FILENO) != 0) {
    target = STDERR_FILENO;
  }
  // Standard error that is no terminal gets the problem lines; one that is
  // a terminal shows them already, or shows the display's own terminal.
  const int problems = isatty(STDERR_FILENO) != 0 ? -1 : STDERR_FILENO;
  return std::make_unique<terminal_display>(target, problems);
}

std::unique_ptr<standard_output> make_standard_output() {
  return std::make_unique<posix_standard_output>(isatty(STDOUT_FILENO) != 0);
}

}  // namespace addrsieve
