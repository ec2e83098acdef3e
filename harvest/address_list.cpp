#include "harvest/address_list.h"

#include <limits>

#include "platform/console.h"

namespace addrsieve {
namespace {

constexpr std::int32_t growth_step = 1024;

}  // namespace

address_list::address_list(display& screen, memory& mem)
    : screen_(screen),
      shows_lines_(screen.shows_lines()),
      memory_(mem),
      pool_(mem),
      entries_(pool_),
      seen_(entries_, !shows_lines_, mem) {
  if (entries_.create_list(1, growth_step) == list_status::ok) list_capacity_ = growth_step;
}

address_list::~address_list() = default;

bool address_list::add_address(std::string_view address) {
  refused_ = false;
  add_hashed(address, seen_.hash_of(address), bytes_at::caller);
  return !refused_;
}

void address_list::add_addresses(const std::string_view* addresses, std::size_t count) {
  // The lines of the new addresses reach the display together.
  struct batch_of_lines {
    display& screen;
    bool shown;
    batch_of_lines(display& to, bool shows) : screen(to), shown(shows) {
      if (shown) screen.begin_batch();
    }
    batch_of_lines(const batch_of_lines&) = delete;
    batch_of_lines& operator=(const batch_of_lines&) = delete;
    ~batch_of_lines() {
      if (shown) screen.end_batch();
    }
  } lines(screen_, shows_lines_);
  seen_.look_up_each(addresses, count,
                     [this, addresses](std::size_t i, std::uint64_t hash, address_index::place hint) {
                       add_hashed(addresses[i], hash, bytes_at::caller, hint);
                     });
}

char* address_list::reserve_address(std::size_t count) noexcept {
  if (out_of_memory_ || stored_count_ >= list_capacity_) return nullptr;
  char* room = entries_.prepare_entry(stored_count_ + 1, count);
  seen_.start_hash(room != nullptr ? count : 0);
  return room;
}

void address_list::hash_reserved(std::string_view bytes) noexcept { seen_.hash_piece(bytes); }

void address_list::add_reserved(std::string_view address) {
  const std::int32_t count = stored_count_;
  add_hashed(address, seen_.finish_hash(address), bytes_at::reserved_room);
  // A repeat, or not stored for lack of memory: the room goes back.
  if (stored_count_ == count) discard_reserved();
}

void address_list::discard_reserved() noexcept {
  // The slot after the last address is always in the list (reserve_address
  // needs room), and holds nothing but the reserved room.
  entries_.set_entry(stored_count_ + 1, {});
}

void address_list::add_hashed(std::string_view address, std::uint64_t hash, bytes_at bytes,
                              address_index::place hint) {
  if (out_of_memory_) return;
  if (!seen_.ready()) {
    note_out_of_memory();
    return;
  }
  const seen_addresses::verdict found = seen_.look_up(address, hash, hint);
  if (found.out_of_memory) note_out_of_memory();
  if (found.seen || found.out_of_memory) return;
  if (store(address, hash, bytes, found) && !seen_.after_stored(hash, found)) {
    // Nothing more is stored; the repeats already stored are dropped by the
    // sort all the same.
    note_out_of_memory();
  }
}

bool address_list::store(std::string_view address, std::uint64_t hash, bytes_at bytes,
                         const seen_addresses::verdict& found) {
  // Stored in the next slot of the list, then remembered.
  if (bytes == bytes_at::caller &&
      (stored_count_ >= list_capacity_ ||
       entries_.set_entry(stored_count_ + 1, address) != list_status::ok)) {
    if (address.size() > refused_alone) {
      refused_ = true;
    } else {
      note_out_of_memory();
    }
    return false;
  }
  ++stored_count_;
  bool grown = seen_.remember(stored_count_, hash, found);
  if (grown && stored_count_ == list_capacity_) {
    grown = list_capacity_ <= std::numeric_limits<std::int32_t>::max() - growth_step &&
            entries_.grow_list(1, list_capacity_ + growth_step) == list_status::ok;
    if (grown) list_capacity_ += growth_step;
  }

  if (shows_lines_) {
    line_.assign("  ");
    line_.append(address);
    screen_.display_line(line_);
  }
  if (!grown) note_out_of_memory();
  return true;
}

void address_list::note_out_of_memory() {
  if (out_of_memory_) return;
  out_of_memory_ = true;
  screen_.problem_line("error: out of memory; the list holds the addresses found so far");
}

void address_list::final_report(standard_output& out) {
  screen_.display_line("");
  screen_.display_line("Outputting list of emails to STDIO now:");
  // The index is of no more use: its memory, already in place, serves the
  // sort's keys.
  const address_index::block spare = seen_.give_up_memory();
  spare_block_memory scratch(memory_, spare.start, spare.bytes);
  // Each line is written as soon as its part of the list is sorted. (A
  // count of 0 would mean every slot up to the list's end.)
  if (stored_count_ == 0) return;
  // Repeats stored unchecked end up next to their first copies. (One
  // reference captured: the visitor then needs no memory of its own.)
  struct unique_lines {
    standard_output& out;
    std::string_view previous;
    bool any = false;
  } lines{out, {}, false};
  entries_.visit_in_order(
      1, stored_count_,
      [&lines](std::string_view address) {
        if (lines.any && address == lines.previous) return;
        lines.any = true;
        lines.previous = address;
        lines.out.stdout_line(address);
      },
      &scratch);
}

}  // namespace addrsieve
