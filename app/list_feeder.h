#pragma once
// Feeding the address list through the run's second thread (app/worker.h),
// so that the list's work on the addresses of one block overlaps the scan
// of the next.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/worker.h"
#include "harvest/scanner.h"

namespace addrsieve {

class address_list;
class display;

// Everything the run shows or adds to the list while files are scanned goes
// through here, in order: the list sees the addresses, and the display the
// lines (a file's progress line, its new addresses, a warning), exactly in
// the order they were handed over, as batches of the second thread's work.
// Without a second thread each batch is handed to the list at once, on the
// caller's thread.
//
// As a run_store, it lets a long address be fetched straight into the list.
class list_feeder final : public run_store {
 public:
  // second_thread must outlive the feeder.
  list_feeder(address_list& list, display& screen, worker& second_thread);
  list_feeder(const list_feeder&) = delete;
  list_feeder& operator=(const list_feeder&) = delete;
  // Waits for the batches already handed over (a group still being
  // gathered is dropped: call finish first).
  ~list_feeder();

  // An address for address_list::add_address; the view need not outlive
  // the call. False when the list refused it alone (a long one, for lack
  // of memory; see address_list::add_address).
  bool add(std::string_view address);
  // address_list::reserve_address, once everything handed over is done;
  // the list is then the caller's until take or discard.
  char* reserve(std::size_t count) override;
  void filled(std::string_view bytes) override;
  void take(std::string_view address) override;
  void discard() noexcept override;
  // A line for the display, after every address added before it; and an
  // error or warning line (display::problem_line).
  void show(std::string_view line);
  void show_problem(std::string_view line);
  // address_list::note_out_of_memory, after every address added before it.
  void note_out_of_memory();
  // Hands over the addresses and lines gathered so far without waiting for
  // them.
  void send();
  // Hands them over once there are many, or some time has passed since the
  // last hand-over: for short texts one after the other, where a hand-over
  // each would cost more than the texts.
  void send_soon();
  // Returns once everything handed over is done; the list may then be used
  // directly.
  void finish();

 private:
  enum class kind { addresses, line, problem_line, out_of_memory };
  // A stretch of a batch: addresses one after the other, or one line.
  struct part {
    kind what = kind::addresses;
    std::size_t last_end = 0;  // one past its last entry of ends
  };
  struct batch {
    std::string bytes;               // the addresses and lines end to end
    std::vector<std::size_t> ends;   // where each one ends in bytes
    std::vector<part> parts;         // in order
  };

  void add_entry(kind what, std::string_view bytes);
  void submit();
  void run_batch(batch& work);

  static constexpr std::size_t group_size = 4096;
  // What send_soon lets wait at most.
  static constexpr std::size_t soon_bytes = std::size_t{64} << 10;
  static constexpr std::chrono::milliseconds soon_time{20};
  // A longer address goes to the list without a copy, once it is idle.
  static constexpr std::size_t largest_copied = 4096;

  address_list& list_;
  display& screen_;
  worker& worker_;
  batch gathering_;
  std::vector<std::string_view> views_;  // run_batch's scratch
  // The batches handed over, one for each job the worker may hold; a
  // finished one's emptied buffers become the next group's, so that
  // gathering allocates nothing once warmed up.
  batch handed_over_[worker::depth];
  std::size_t next_slot_ = 0;
  std::chrono::steady_clock::time_point last_sent_ = std::chrono::steady_clock::now();
};

}  // namespace addrsieve
