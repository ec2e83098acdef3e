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
    // Hand-over: with every job done, the list and the display are this
    // thread's for this one address (the worker takes no job meanwhile, as
    // none is handed over).
    finish();
    return list_.add_address(address);
  }
  if (gathering_.ends.size() >= group_size) send();
  add_entry(kind::addresses, address);
  return true;
}

void list_feeder::add_entry(kind what, std::string_view bytes) {
  gathering_.bytes.append(bytes);
  gathering_.ends.push_back(gathering_.bytes.size());
  // Addresses after addresses extend their stretch; anything else starts
  // one.
  if (what != kind::addresses || gathering_.parts.empty() ||
      gathering_.parts.back().what != kind::addresses) {
    gathering_.parts.push_back({what, 0});
  }
  gathering_.parts.back().last_end = gathering_.ends.size();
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
  if (gathering_.ends.size() >= group_size) send();
  add_entry(kind::line, line);
}

void list_feeder::show_problem(std::string_view line) {
  if (gathering_.ends.size() >= group_size) send();
  add_entry(kind::problem_line, line);
}

void list_feeder::note_out_of_memory() {
  try {
    if (gathering_.ends.size() >= group_size) send();
    add_entry(kind::out_of_memory, {});
  } catch (const std::bad_alloc&) {
    // No room even to note it in order: once everything before is done,
    // the list is told directly. Hand-over: as for a long address above.
    finish();
    list_.note_out_of_memory();
  }
}

void list_feeder::send() {
  if (!gathering_.parts.empty()) submit();
}

void list_feeder::send_soon() {
  if (gathering_.parts.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (gathering_.ends.size() >= group_size || gathering_.bytes.size() >= soon_bytes ||
      now - last_sent_ >= soon_time) {
    submit();
  }
}

void list_feeder::finish() {
  send();
  worker_.wait_until_idle();
}

void list_feeder::submit() {
  last_sent_ = std::chrono::steady_clock::now();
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
  std::size_t entry = 0;
  std::size_t start = 0;  // where the entry's bytes begin
  for (const part& each : work.parts) {
    try {
      switch (each.what) {
        case kind::addresses:
          for (; entry < each.last_end; ++entry) {
            views_.emplace_back(work.bytes.data() + start, work.ends[entry] - start);
            start = work.ends[entry];
          }
          list_.add_addresses(views_.data(), views_.size());
          break;
        case kind::line:
          screen_.display_line({work.bytes.data() + start, work.ends[entry] - start});
          break;
        case kind::problem_line:
          screen_.problem_line({work.bytes.data() + start, work.ends[entry] - start});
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
    // A part's entries are done, however it went.
    entry = each.last_end;
    start = entry == 0 ? 0 : work.ends[entry - 1];
  }
  work.bytes.clear();
  work.ends.clear();
  work.parts.clear();
}

}  // namespace addrsieve
