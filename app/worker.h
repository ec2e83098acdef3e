#pragma once
// The run's second thread: it does the jobs posted to it, in order, and in
// its spare time a task lent to it (spare_time).

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "app/spare_time.h"

namespace addrsieve {

class worker final : public spare_time {
 public:
  // Jobs posted and not yet done, at most this many.
  static constexpr std::size_t depth = 4;

  using job = std::function<void()>;

  // Starts the thread. When none is to be had, each job is done on the
  // poster's thread as it is posted, and a lent task never runs.
  worker();
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;
  // Does the jobs already posted, then stops the thread.
  ~worker();

  bool threaded() const noexcept { return threaded_; }

  // Waits until fewer than depth jobs are waiting or under way, so that
  // whatever the job posted depth posts ago worked on is free again. For a
  // single poster.
  void wait_for_room();
  // Hands job over (after wait_for_room); it runs after every job posted
  // before it.
  void post(job work);
  // Returns once every job posted is done.
  void wait_until_idle();

  // spare_time: the task runs, a step at a time, whenever no job waits,
  // so that the next job waits at most one step.
  void lend(task work) override;
  void work_waiting() override;

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable work_waiting_;  // a job posted, the task has work, or quit
  std::condition_variable work_done_;     // a job done, or a step of the task
  job jobs_[depth];
  std::size_t head_ = 0;  // the oldest job not yet done
  std::size_t queued_ = 0;
  bool quit_ = false;
  task spare_task_;
  bool spare_work_ = false;     // the task may have work
  bool in_spare_task_ = false;  // the task is running
  bool threaded_ = false;
  std::thread thread_;
};

}  // namespace addrsieve
