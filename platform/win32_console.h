#pragma once
// The console as the run found it, on Windows.

namespace addrsieve::win32 {

// Takes the console modes of the standard handles as they are, before
// make_display sets its own, and puts them back when destroyed, so that the
// console the user goes on typing in echoes and edits as before (and keeps
// its escape sequences). Meanwhile a console control event that arrives
// (Ctrl+Break, the window closed, Ctrl+C where the console delivers it as an
// event, one sent by another program) puts them back too and ends the
// process at once with exit status STATUS_CONTROL_C_EXIT: the list is then
// not complete, and nothing may say it is. One at a time.
class console_keeper {
 public:
  console_keeper();
  console_keeper(const console_keeper&) = delete;
  console_keeper& operator=(const console_keeper&) = delete;
  ~console_keeper();
};

}  // namespace addrsieve::win32
