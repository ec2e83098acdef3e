// Times one run of a Windows program whose display is a console screen
// buffer of a given size: the buffer is sized, the cursor put on its last
// row, the program started with standard output into a file (the display
// then goes to standard error, the console), and its wall time printed in
// seconds. Built and run by bench/windows_output.sh under Wine, on a
// pseudo-terminal so that there is a console.
//
//   console_run.exe ROWS LIST_FILE COMMAND_LINE
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: console_run.exe ROWS LIST_FILE COMMAND_LINE\n");
    return 2;
  }
  const auto rows = static_cast<SHORT>(std::wcstol(argv[1], nullptr, 10));
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                    0, nullptr);
  const SMALL_RECT window{0, 0, 79, 24};
  SetConsoleWindowInfo(screen, TRUE, &window);
  if (!SetConsoleScreenBufferSize(screen, COORD{80, rows})) {
    std::fprintf(stderr, "console_run.exe: no console of %d rows\n", rows);
    return 2;
  }
  DWORD done = 0;
  FillConsoleOutputCharacterW(screen, L' ', 80u * static_cast<DWORD>(rows), COORD{0, 0}, &done);
  SetConsoleCursorPosition(screen, COORD{0, static_cast<SHORT>(rows - 1)});
  const HANDLE list = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, 0, &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = list;
  startup.hStdError = screen;
  std::wstring line = argv[3];
  PROCESS_INFORMATION process{};
  LARGE_INTEGER frequency{}, start{}, end{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "console_run.exe: could not start the program (%lu)\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  QueryPerformanceCounter(&end);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  std::printf("%.3f %lu\n", static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart,
              exit_code);
  return 0;
}
