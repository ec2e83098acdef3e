#pragma once
// The tool's two output channels. The display is what the user watches while
// the tool works; standard output carries the final list and nothing else.

#include <memory>
#include <string_view>

#include "platform/status.h"

namespace addrsieve {

class display {
 public:
  virtual ~display() = default;
  // Shows text as one line and moves to the start of the next row. Never
  // fails visibly: when there is nowhere to show it, nothing is shown.
  virtual void display_line(std::string_view text) = 0;
  // An error or warning line: shown as display_line shows it and, where
  // standard error is no terminal (a script, cron, "2>err"), written there
  // too, so that a run nobody watches still tells what went wrong.
  virtual void problem_line(std::string_view text) { display_line(text); }
  // False when display_line shows nothing at all (no terminal to show it
  // on), so that callers may skip building lines nobody sees.
  virtual bool shows_lines() const noexcept { return true; }
  // Lines that come together (a batch of new addresses): between
  // begin_batch and end_batch a display may hold its lines back and show
  // them all at end_batch, at less cost than one at a time. Called in
  // pairs, on the thread that shows the lines.
  virtual void begin_batch() {}
  virtual void end_batch() noexcept {}
};

class standard_output {
 public:
  virtual ~standard_output() = default;
  // Appends the bytes of text, then CR LF. A failing write is remembered,
  // not reported; later lines are still attempted.
  virtual void stdout_line(std::string_view text) = 0;
  // Writes out anything still held back and says whether every line reached
  // standard output. A reader that went away (a broken pipe) is no failure.
  virtual io_status finish() = 0;
};

// The operating system's own channels. The display goes to standard output
// when that is a terminal (console), else to standard error when that is
// one, else nowhere: display text never enters a file or a pipe.
std::unique_ptr<display> make_display();
std::unique_ptr<standard_output> make_standard_output();

}  // namespace addrsieve
