#include "app/worker.h"

#include <system_error>
#include <utility>

namespace addrsieve {

worker::worker() {
  try {
    thread_ = std::thread([this] { loop(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No second thread to be had: each job runs as it is posted.
  }
}

worker::~worker() {
  if (!threaded_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  work_waiting_.notify_one();
  thread_.join();
}

void worker::wait_for_room() {
  if (!threaded_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [this] { return queued_ < depth; });
}

void worker::post(job work) {
  if (!threaded_) {
    work();
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    work_done_.wait(lock, [this] { return queued_ < depth; });
    // Hand-over: from here the job is the thread's.
    jobs_[(head_ + queued_) % depth] = std::move(work);
    ++queued_;
  }
  work_waiting_.notify_one();
}

void worker::wait_until_idle() {
  if (!threaded_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [this] { return queued_ == 0; });
}

void worker::lend(task work) {
  if (!threaded_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [this] { return !in_spare_task_; });
  spare_task_ = std::move(work);
  spare_work_ = static_cast<bool>(spare_task_);
  lock.unlock();
  work_waiting_.notify_one();
}

void worker::work_waiting() {
  if (!threaded_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_task_) return;
    spare_work_ = true;
  }
  work_waiting_.notify_one();
}

void worker::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_waiting_.wait(lock, [this] { return queued_ > 0 || quit_ || spare_work_; });
    if (queued_ > 0) {
      // The poster only writes to free slots, so this one is ours until it
      // is counted as done.
      job& next = jobs_[head_];
      lock.unlock();
      next();
      next = nullptr;
      lock.lock();
      head_ = (head_ + 1) % depth;
      --queued_;
      work_done_.notify_all();
    } else if (quit_) {
      return;
    } else {
      // One step of the lent task at a time, so that the next job waits no
      // longer than that.
      spare_work_ = false;
      in_spare_task_ = true;
      lock.unlock();
      const bool more = spare_task_();
      lock.lock();
      in_spare_task_ = false;
      if (more) spare_work_ = true;
      work_done_.notify_all();
    }
  }
}

}  // namespace addrsieve
