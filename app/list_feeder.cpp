#include "app/list_feeder.h"

#include <new>
#include <utility>

#include "harvest/address_list.h"
#include "platform/console.h"

namespace addrsieve {

list_feeder::list_feeder(address_list& list, display& screen, worker& second_thread)
    : list_(list), screen_(screen), worker_(second_thread) {
  gathering_.ends.reserve(group_size);
  views_.reserve(group_size);
}

// The worker's jobs refer to this feeder's batches: none may be left.
list_feeder::~list_feeder() { worker_.wait_until_idle(); }

bool list_feeder::add(std::string_view address) {
  static_assert(largest_copied <= address_list::refused_alone,
                "only an address handed over here can be refused alone");
  if (address.size() > largest_copied) {
    finish();
    return list_.add_address(address);
  }
  if (gathering_.ends.size() == group_size) send();
  gathering_.bytes.append(address);
  gathering_.ends.push_back(gathering_.bytes.size());
  return true;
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

void list_feeder::show(std::string_view line) { submit_line(line, kind::line); }

void list_feeder::show_problem(std::string_view line) { submit_line(line, kind::problem_line); }

void list_feeder::submit_line(std::string_view line, kind what) {
  send();
  gathering_.bytes.assign(line);
  submit(what);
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
  worker_.wait_until_idle();
}

void list_feeder::submit(kind what) {
  gathering_.what = what;
  if (!worker_.threaded()) {
    run_batch(gathering_);
    return;
  }
  // With room for one more job, the batch of the job handed over a full
  // round ago is done: its emptied buffers become the next group's.
  worker_.wait_for_room();
  batch& slot = handed_over_[next_slot_];
  next_slot_ = (next_slot_ + 1) % worker::depth;
  std::swap(slot, gathering_);
  // Hand-over: the batch is the worker's until its job is done.
  worker_.post([this, &slot] { run_batch(slot); });
}

void list_feeder::run_batch(batch& work) {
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
      case kind::problem_line:
        screen_.problem_line(work.bytes);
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

}  // namespace addrsieve
