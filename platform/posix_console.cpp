// The display and standard output on POSIX terminals, files and pipes.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console.h"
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
  explicit terminal_display(int fd) : fd_(fd) {}

  // Assembles the line in a fixed buffer, never on the heap: the display
  // must keep working when memory has run out, to say so.
  void display_line(std::string_view text) override {
    if (fd_ < 0) return;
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
        write_all(fd_, chunk_, used);  // nothing to do if it fails
        used = 0;
      }
    }
    // CR as well as LF: the cursor must reach column 0 even when the
    // terminal does not translate LF into CR LF.
    chunk_[used++] = '\r';
    chunk_[used++] = '\n';
    write_all(fd_, chunk_, used);
  }

  bool shows_lines() const noexcept override { return fd_ >= 0; }

 private:
  static constexpr std::size_t max_character = 4;  // the longest UTF-8 sequence

  int fd_;
  char chunk_[1024];
};

class posix_standard_output final : public standard_output {
 public:
  // The block's room is taken now, while memory is plentiful, so that
  // writing the list never allocates: it must be written also when the
  // list filled the memory.
  explicit posix_standard_output(bool is_terminal) : is_terminal_(is_terminal) {
    if (!is_terminal_) block_.resize(block_size);
  }

  void stdout_line(std::string_view text) override {
    if (is_terminal_) {
      // Someone is watching: each line appears as it is written.
      if (!text.empty()) send(text.data(), text.size());
      send("\r\n", 2);
      return;
    }
    // A file or pipe: gather lines into blocks, so that a long list costs a
    // few hundred writes rather than two per line.
    if (text.size() > block_size - 2) {
      flush();
      send(text.data(), text.size());
      send("\r\n", 2);
      return;
    }
    if (used_ + text.size() + 2 > block_size) flush();
    char* const end = block_.data() + used_;
    std::memcpy(end, text.data(), text.size());
    end[text.size()] = '\r';
    end[text.size() + 1] = '\n';
    used_ += text.size() + 2;
  }

  io_status finish() override {
    flush();
    return failure_ == 0 ? io_status::success() : io_status::failure(std::strerror(failure_));
  }

 private:
  static constexpr std::size_t block_size = 64 * 1024;

  void flush() {
    if (used_ > 0) send(block_.data(), used_);
    used_ = 0;
  }

  void send(const char* data, std::size_t size) {
    // A reader that has gone away chose to stop reading: not an error. Any
    // other failure is kept (the first one) for finish() to report.
    if (write_all(STDOUT_FILENO, data, size) == write_result::failed && failure_ == 0) {
      failure_ = errno;
    }
  }

  bool is_terminal_;
  std::string block_;     // block_size bytes, of which the first used_ are lines
  std::size_t used_ = 0;
  int failure_ = 0;  // errno of the first failed write
};

}  // namespace

std::unique_ptr<display> make_display() {
  int target = -1;
  if (isatty(STDOUT_FILENO) != 0) {
    target = STDOUT_FILENO;
  } else if (isatty(STDERR_FILENO) != 0) {
    target = STDERR_FILENO;
  }
  return std::make_unique<terminal_display>(target);
}

std::unique_ptr<standard_output> make_standard_output() {
  return std::make_unique<posix_standard_output>(isatty(STDOUT_FILENO) != 0);
}

}  // namespace addrsieve
