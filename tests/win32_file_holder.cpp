// Holds a file open as another program would while addrsieve.exe reads it:
// an indexer or a virus scanner reading it, a mail client writing to it.
// For the end-to-end tests.
//
//   addrsieve_win32_file_holder read|write PATH [APPEND]
//
// Opens PATH for reading, or for reading and writing, shared with every
// other opener; writes "holding" and CR LF to standard output; keeps the
// file open until standard input ends. A writer then appends the bytes of
// APPEND to the file through the handle it held. Exit code 0 when all of
// that went well, 1 when something failed, 2 for a wrong command line.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return 2;
  const std::string_view mode = argv[1];
  if (mode != "read" && mode != "write") return 2;
  const bool writer = mode == "write";
  const HANDLE file =
      CreateFileA(argv[2], writer ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD done = 0;
  if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "holding\r\n", 9, &done, nullptr) || done != 9) {
    return 1;
  }
  // Until standard input ends (or fails: its writer is gone).
  char ignored[64];
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), ignored, sizeof ignored, &done, nullptr) &&
         done > 0) {
  }
  bool ok = true;
  if (writer && argc == 4) {
    const auto length = static_cast<DWORD>(std::strlen(argv[3]));
    LARGE_INTEGER at{};
    ok = SetFilePointerEx(file, at, nullptr, FILE_END) &&
         WriteFile(file, argv[3], length, &done, nullptr) && done == length;
  }
  return CloseHandle(file) && ok ? 0 : 1;
}
