#include "platform/command_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace addrsieve {
namespace {

std::string narrow(std::wstring_view text) { return {text.begin(), text.end()}; }

TEST(command_tail, skips_the_program_name_and_only_spaces) {
  struct row {
    std::wstring line;
    std::wstring tail;
  };
  const row rows[] = {
      {L"", L""},
      {L"addrsieve", L""},
      {L"addrsieve   ", L""},
      {L"addrsieve *.txt", L"*.txt"},
      // Inner and trailing spaces stay.
      {L"addrsieve  *.txt  /headers ", L"*.txt  /headers "},
      // A quoted program path: the tail starts after the quote and its spaces.
      {L"\"C:\\Program Files\\addrsieve.exe\" a.txt", L"a.txt"},
      {L"\"C:\\Program Files\\addrsieve.exe\"a.txt", L"a.txt"},
      {L"\"addrsieve.exe\"\ta.txt", L"\ta.txt"},
      {L"\"addrsieve.exe\"", L""},
      {L"\"C:\\never closed a.txt", L""},
      // A tab (or any control unit) ends the name and stays in the tail.
      {L"addrsieve\ta.txt", L"\ta.txt"},
      {L"addrsieve\x01 a.txt", L"\x01 a.txt"},
      // A line that opens with spaces names no program.
      {L" a.txt", L"a.txt"},
      {L"   a.txt b", L"a.txt b"},
      // Quotes inside the tail are left for the pattern's own trimming.
      {L"addrsieve \"my mail.txt\" /headers", L"\"my mail.txt\" /headers"},
      {L"add\"rsieve x", L"x"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(narrow(r.line));
    EXPECT_EQ(command_tail(r.line), r.tail);
  }
}

}  // namespace
}  // namespace addrsieve
