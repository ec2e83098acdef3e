#pragma once
// The outcome of an operation on the operating system: success, or a failure
// with the system's own explanation ("Permission denied", ...).

#include <string>
#include <utility>

namespace addrsieve {

// A result to look at: dropping one unread is a compile error.
struct [[nodiscard]] io_status {
  bool ok = true;
  std::string reason;  // empty when ok

  static io_status success() { return {}; }
  static io_status failure(std::string why) { return {false, std::move(why)}; }
};

}  // namespace addrsieve
