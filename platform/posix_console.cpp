// The display and standard output on POSIX terminals, files and pipes.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console.h"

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

  void display_line(std::string_view text) override {
    if (fd_ < 0) return;
    line_.clear();
    line_.reserve(text.size() + 2);
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // A terminal would act on control bytes (escape sequences hidden in a
      // file name, say); show them as inert question marks instead.
      line_.push_back(byte < 32 || byte == 127 ? '?' : c);
    }
    // CR as well as LF: the cursor must reach column 0 even when the
    // terminal does not translate LF into CR LF.
    line_.append("\r\n");
    write_all(fd_, line_.data(), line_.size());  // nothing to do if it fails
  }

  bool shows_lines() const noexcept override { return fd_ >= 0; }

 private:
  int fd_;
  std::string line_;
};

class posix_standard_output final : public standard_output {
 public:
  explicit posix_standard_output(bool is_terminal) : is_terminal_(is_terminal) {}

  void stdout_line(std::string_view text) override {
    if (is_terminal_) {
      // Someone is watching: each line appears as it is written.
      if (!text.empty()) send(text.data(), text.size());
      send("\r\n", 2);
      return;
    }
    // A file or pipe: gather lines into blocks, so that a long list costs a
    // few hundred writes rather than two per line.
    if (block_.size() + text.size() + 2 > block_size) flush();
    if (text.size() + 2 > block_size) {
      send(text.data(), text.size());
      send("\r\n", 2);
      return;
    }
    block_.append(text);
    block_.append("\r\n");
  }

  io_status finish() override {
    flush();
    return failure_.empty() ? io_status::success() : io_status::failure(failure_);
  }

 private:
  static constexpr std::size_t block_size = 64 * 1024;

  void flush() {
    if (!block_.empty()) send(block_.data(), block_.size());
    block_.clear();
  }

  void send(const char* data, std::size_t size) {
    // A reader that has gone away chose to stop reading: not an error. Any
    // other failure is kept (the first one) for finish() to report.
    if (write_all(STDOUT_FILENO, data, size) == write_result::failed && failure_.empty()) {
      failure_ = std::strerror(errno);
    }
  }

  bool is_terminal_;
  std::string block_;
  std::string failure_;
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
