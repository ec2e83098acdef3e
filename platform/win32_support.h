#pragma once
// What the win32_*.cpp files share: the text conversions at the system
// boundary, the system's explanation of an error, and the guard around
// every file, directory and handle call.

#include <cstdint>
#include <string>
#include <string_view>

namespace addrsieve::win32 {

// Bytes in the system's ANSI code page to UTF-16 (precomposed forms), and
// back (a character the code page lacks becomes a close equivalent or "?").
// Exactly the given length is converted; a failed conversion gives empty.
std::wstring to_wide(std::string_view bytes);
std::string to_bytes(std::wstring_view units);

// A found file name in bytes, to be opened again by them: a character the
// code page lacks becomes "?", never a look-alike ("\u0142" is not "l", a
// fullwidth backslash is no backslash), so that the name opens that file
// or none (a name holding "?" is never opened).
std::string name_to_bytes(std::wstring_view units);
// The same, and lost says whether any character was missing from the code
// page (or, in a UTF-8 code page, was half of a surrogate pair): then the
// bytes do not say what the text was.
std::string name_to_bytes(std::wstring_view units, bool& lost);

// The system's explanation of an error code, on one line without a final
// full stop ("Access is denied").
std::string error_reason(std::uint32_t error);

// Opens and closes a guarded call: the system shows no error dialog box for
// the length of the call (a drive without a medium, say), and the thread's
// last-error value is cleared before it and read after it. A call that
// reports damaged memory control blocks, an invalid memory block address or
// an invalid environment ends the process at once with exit status 255.
std::uint32_t begin_guarded_call() noexcept;                      // the error mode to restore
std::uint32_t end_guarded_call(std::uint32_t saved_mode) noexcept;  // the last-error value

template <class value_type>
struct guarded_result {
  value_type value;
  std::uint32_t error;  // the last-error value after the call; 0: none
};

// Runs call() as a guarded call and returns its result with the error value.
template <class function>
auto guarded(function&& call) {
  const std::uint32_t saved_mode = begin_guarded_call();
  auto value = call();
  const std::uint32_t error = end_guarded_call(saved_mode);
  return guarded_result<decltype(value)>{value, error};
}

}  // namespace addrsieve::win32
