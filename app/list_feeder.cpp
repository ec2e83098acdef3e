#include "app/list_feeder.h"

#include <new>
#include <system_error>
#include <utility>

#include "harvest/address_list.h"
#include "platform/console.h"

namespace addrsieve {

list_feeder::list_feeder(address_list& list, display& screen) : list_(list), screen_(screen) {
  gathering_.ends.reserve(group_size);
  views_.reserve(group_size);
  try {
    worker_ = std::thread([this] { work(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No second thread to be had: each group goes to the list at once.
  }
}

list_feeder::~list_feeder() {
  if (!threaded_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  work_waiting_.notify_one();
  worker_.join();
}

void list_feeder::add(std::string_view address) {
  if (address.size() > largest_copied) {
    finish();
    list_.add_address(address);
    return;
  }
  if (gathering_.ends.size() == group_size) send();
  gathering_.bytes.append(address);
  gathering_.ends.push_back(gathering_.bytes.size());
}

char* list_feeder::reserve(std::size_t count) {
  // Hand-over: with every job done, the list is the caller's until take or
  // discard (the worker takes no job meanwhile, as none is handed over).
  finish();
  return list_.reserve_address(count);
}

void list_feeder::filled(std::string_view bytes) { list_.hash_reserved(bytes); }

void list_feeder::take(std::string_view address) { list_.add_reserved(address); }

void list_feeder::discard() noexcept { list_.discard_reserved(); }

void list_feeder::show(std::string_view line) {
  send();
  gathering_.bytes.assign(line);
  submit(kind::line);
}

void list_feeder::note_out_of_memory() {
  send();
  submit(kind::out_of_memory);
}

void list_feeder::send() {
  if (!gathering_.ends.empty()) submit(kind::addresses);
}

void list_feeder::finish() {
  send();
  if (!threaded_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [this] { return queued_ == 0; });
}

void list_feeder::submit(kind what) {
  gathering_.what = what;
  if (!threaded_) {
    run_job(gathering_);
    return;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    work_done_.wait(lock, [this] { return queued_ < depth; });
    // The free slot holds a finished job's emptied buffers: they become the
    // next group's, so that gathering allocates nothing once warmed up.
    std::swap(queue_[(head_ + queued_) % depth], gathering_);
    ++queued_;
  }
  work_waiting_.notify_one();
}

void list_feeder::run_job(job& work) {
  try {
    switch (work.what) {
      case kind::addresses: {
        std::size_t start = 0;
        for (const std::size_t end : work.ends) {
          views_.emplace_back(work.bytes.data() + start, end - start);
          start = end;
        }
        list_.add_addresses(views_.data(), views_.size());
        break;
      }
      case kind::line:
        screen_.display_line(work.bytes);
        break;
      case kind::out_of_memory:
        list_.note_out_of_memory();
        break;
    }
  } catch (const std::bad_alloc&) {
    // Showing a line can need memory; the list keeps what it has.
    try {
      list_.note_out_of_memory();
    } catch (const std::bad_alloc&) {
      // Its own line could not be shown either; the list knows all the same.
    }
  }
  views_.clear();
  work.bytes.clear();
  work.ends.clear();
}

void list_feeder::lend(task work) {
  if (!threaded_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [this] { return !in_spare_task_; });
  spare_task_ = std::move(work);
  spare_work_ = static_cast<bool>(spare_task_);
  lock.unlock();
  work_waiting_.notify_one();
}

void list_feeder::work_waiting() {
  if (!threaded_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_task_) return;
    spare_work_ = true;
  }
  work_waiting_.notify_one();
}

void list_feeder::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_waiting_.wait(lock, [this] { return queued_ > 0 || quit_ || spare_work_; });
    if (queued_ > 0) {
      // The caller only writes to free slots, so this one is ours until it
      // is counted as done.
      job& next = queue_[head_];
      lock.unlock();
      run_job(next);
      lock.lock();
      head_ = (head_ + 1) % depth;
      --queued_;
      work_done_.notify_all();
    } else if (quit_) {
      return;
    } else {
      // One piece of the lent task at a time, so that the list's next job
      // waits no longer than that.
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
