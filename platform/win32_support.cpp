#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <iterator>
#include <limits>
#include <string>

#include "platform/win32_support.h"

namespace addrsieve::win32 {

std::wstring to_wide(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return {};
  }
  const int size = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  const int converted =
      MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes.data(), size, wide.data(), units);
  if (converted <= 0) return {};
  wide.resize(static_cast<std::size_t>(converted));
  return wide;
}

namespace {

// units in the ANSI code page, with the given conversion flags and default
// character (nullptr: the code page's own); used_default, when given, is
// set when the default character took the place of any unit.
std::string convert_to_bytes(std::wstring_view units, DWORD flags, const char* default_char,
                             BOOL* used_default = nullptr) {
  if (units.empty() || units.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return {};
  }
  const int size = static_cast<int>(units.size());
  const int count = WideCharToMultiByte(CP_ACP, flags, units.data(), size, nullptr, 0,
                                        default_char, used_default);
  if (count <= 0) return {};
  std::string bytes(static_cast<std::size_t>(count), '\0');
  const int converted = WideCharToMultiByte(CP_ACP, flags, units.data(), size, bytes.data(), count,
                                            default_char, used_default);
  if (converted <= 0) return {};
  bytes.resize(static_cast<std::size_t>(converted));
  return bytes;
}

}  // namespace

std::string to_bytes(std::wstring_view units) { return convert_to_bytes(units, 0, nullptr); }

std::string name_to_bytes(std::wstring_view units) {
  // A UTF-8 code page holds every character, and takes neither the flag
  // nor a default character.
  if (GetACP() == CP_UTF8) return to_bytes(units);
  return convert_to_bytes(units, WC_NO_BEST_FIT_CHARS, "?");
}

std::string name_to_bytes(std::wstring_view units, bool& lost) {
  std::string bytes;
  if (GetACP() == CP_UTF8) {
    // Only half of a surrogate pair can be lost; the flag makes it fail.
    bytes = convert_to_bytes(units, WC_ERR_INVALID_CHARS, nullptr);
    lost = bytes.empty() && !units.empty();
    return lost ? to_bytes(units) : bytes;
  }
  BOOL used_default = FALSE;
  bytes = convert_to_bytes(units, WC_NO_BEST_FIT_CHARS, "?", &used_default);
  lost = used_default != FALSE || (bytes.empty() && !units.empty());
  return bytes;
}

std::string error_reason(std::uint32_t error) {
  wchar_t text[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                     text, static_cast<DWORD>(std::size(text)), nullptr);
  std::wstring_view message(text, length);
  // Messages end with CR LF and often a full stop; a few span lines.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  if (message.empty()) return "system error " + std::to_string(error);
  std::wstring one_line(message);
  for (wchar_t& unit : one_line) {
    if (unit == L'\r' || unit == L'\n') unit = L' ';
  }
  return to_bytes(one_line);
}

std::uint32_t begin_guarded_call() noexcept {
  const UINT saved = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetLastError(0);
  return saved;
}

std::uint32_t end_guarded_call(std::uint32_t saved_mode) noexcept {
  const DWORD error = GetLastError();
  SetErrorMode(saved_mode);
  if (error == ERROR_ARENA_TRASHED || error == ERROR_INVALID_BLOCK ||
      error == ERROR_BAD_ENVIRONMENT) {
    // The process's own memory can no longer be trusted: stop, show nothing.
    ExitProcess(255);
  }
  return error;
}

}  // namespace addrsieve::win32
