#pragma once
// Feeding the address list from a second thread, so that the list's work on
// the addresses of one block overlaps the scan of the next.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/spare_time.h"
#include "harvest/scanner.h"

namespace addrsieve {

class address_list;
class display;

// Everything the run shows or adds to the list while files are scanned goes
// through here, in order: the list sees the addresses, and the display the
// lines (a file's progress line, its new addresses, a warning), exactly in
// the order they were handed over. Without a second thread each group is
// handed to the list at once, on the caller's thread.
//
// As a run_store, it lets a long address be fetched straight into the list.
// As spare_time, its thread does another task when the list has no work for
// it (reading the next block, say): the two then share a processor and the
// scanner has the other to itself.
class list_feeder final : public run_store, public spare_time {
 public:
  list_feeder(address_list& list, display& screen);
  list_feeder(const list_feeder&) = delete;
  list_feeder& operator=(const list_feeder&) = delete;
  // Does the jobs already handed over (a group still being gathered is
  // dropped: call finish first), then stops the thread.
  ~list_feeder();

  // An address for address_list::add_address; the view need not outlive
  // the call.
  void add(std::string_view address);
  // address_list::reserve_address, once everything handed over is done;
  // the list is then the caller's until take or discard.
  char* reserve(std::size_t count) override;
  void filled(std::string_view bytes) override;
  void take(std::string_view address) override;
  void discard() noexcept override;
  // A line for the display, after every address added before it.
  void show(std::string_view line);
  // address_list::note_out_of_memory, after every address added before it.
  void note_out_of_memory();
  // Hands over the addresses gathered so far without waiting for them.
  void send();
  // Returns once everything handed over is done; the list may then be used
  // directly.
  void finish();

  void lend(task work) override;
  void work_waiting() override;

 private:
  enum class kind { addresses, line, out_of_memory };
  struct job {
    kind what = kind::addresses;
    std::string bytes;               // the addresses end to end, or the line
    std::vector<std::size_t> ends;   // where each address ends in bytes
  };

  void submit(kind what);
  void run_job(job& work);
  void work();

  // Jobs handed over and not yet done, at most this many: enough to ride
  // out the list's slower moments, few enough to keep the copies small.
  static constexpr std::size_t depth = 4;
  static constexpr std::size_t group_size = 4096;
  // A longer address goes to the list without a copy, once it is idle.
  static constexpr std::size_t largest_copied = 4096;

  address_list& list_;
  display& screen_;
  job gathering_;
  std::vector<std::string_view> views_;  // run_job's scratch

  std::mutex mutex_;
  std::condition_variable work_waiting_;
  std::condition_variable work_done_;  // a job done, or the task left
  job queue_[depth];
  std::size_t head_ = 0;   // the oldest job not yet done
  std::size_t queued_ = 0;
  bool quit_ = false;
  task spare_task_;
  bool spare_work_ = false;     // the task may have work
  bool in_spare_task_ = false;  // the task is running
  bool threaded_ = false;
  std::thread worker_;
};

}  // namespace addrsieve
