// The string list and the address list against a plain vector-and-set
// model, with the memory service refusing on demand.
//
// The first part of the input chooses which of the two to drive; the rest
// is a sequence of operations (create, grow, set, sort on the string list;
// new, repeated and generated addresses on the address list).

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "harvest/address_list.h"
#include "platform/console.h"
#include "storage/memory.h"
#include "storage/string_list.h"

namespace {

using addrsieve::list_status;
using strings = std::vector<std::string>;

constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "mismatch: %s\n", what);
  std::abort();
}

// The C heap, refusing every request while `failing` is set or from the
// call numbered fail_from on, and every request above size_limit (so that
// huge slot ranges fail cleanly instead of exhausting the machine).
class fuzz_memory final : public addrsieve::memory {
 public:
  static constexpr std::size_t size_limit = 64 * 1024;
  bool failing = false;
  long fail_from = -1;    // -1: never
  bool fail_once = false; // only the call numbered fail_from fails
  bool refused = false;   // some request was refused
  long calls = 0;
  long live = 0;

  void* allocate(std::size_t bytes) noexcept override {
    if (!admit(bytes)) return nullptr;
    void* block = addrsieve::system_memory().allocate(bytes);
    if (block != nullptr) ++live;
    return block;
  }
  void* reallocate(void* block, std::size_t bytes) noexcept override {
    if (!admit(bytes)) return nullptr;
    void* moved = addrsieve::system_memory().reallocate(block, bytes);
    if (moved != nullptr && block == nullptr) ++live;
    return moved;
  }
  void release(void* block) noexcept override {
    if (block != nullptr) --live;
    addrsieve::system_memory().release(block);
  }

 private:
  bool admit(std::size_t bytes) {
    const long call = calls++;
    const bool scheduled = fail_from >= 0 && (fail_once ? call == fail_from : call >= fail_from);
    if (failing || scheduled || bytes > size_limit) {
      refused = true;
      return false;
    }
    return true;
  }
};

// Ascending unsigned byte order, the shorter of a prefix pair first.
bool plain_less(const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// What a string list should hold, in plain terms.
struct model_list {
  bool created = false;
  std::int64_t first = 0, last = -1;
  // Slots the list has room for: it enlarges by half as much again, so a
  // grow within that room needs no memory.
  std::int64_t capacity = 0;
  strings slots;

  bool inside(std::int64_t index) const { return created && index >= first && index <= last; }

  list_status create(std::int64_t first_index, std::int64_t last_index, bool failing) {
    if (created) return list_status::ok;
    if (last_index < first_index) return list_status::index_range;
    const std::int64_t count = last_index - first_index + 1;
    if (failing || count * 8 > static_cast<std::int64_t>(fuzz_memory::size_limit)) {
      return list_status::out_of_memory;
    }
    created = true;
    first = first_index;
    last = last_index;
    capacity = count;
    slots.assign(static_cast<std::size_t>(count), "");
    return list_status::ok;
  }

  list_status grow(std::int64_t first_index, std::int64_t new_last, bool failing) {
    if (!created) return create(first_index, new_last, failing);
    if (first_index != first || new_last < first_index) return list_status::index_range;
    const std::int64_t count = new_last - first + 1;
    if (count == last - first + 1) return list_status::ok;
    const auto fits = [&](std::int64_t slots_wanted) {
      return !failing && slots_wanted * 8 <= static_cast<std::int64_t>(fuzz_memory::size_limit);
    };
    if (count < last - first + 1) {
      // Shrinking takes a block of the new size.
      if (!fits(count)) return list_status::out_of_memory;
      capacity = count;
    } else if (count > capacity) {
      // Room for half as many again, else for just these.
      const std::int64_t roomy = std::max(count, capacity + capacity / 2);
      if (fits(roomy)) {
        capacity = roomy;
      } else if (fits(count)) {
        capacity = count;
      } else {
        return list_status::out_of_memory;
      }
    }
    slots.resize(static_cast<std::size_t>(count));
    last = new_last;
    return list_status::ok;
  }

  list_status set(std::int64_t index, const std::string& text, bool failing) {
    if (!inside(index)) return list_status::index_range;
    if (!text.empty() && (failing || text.size() + sizeof(std::size_t) > fuzz_memory::size_limit)) {
      return list_status::out_of_memory;
    }
    slots[static_cast<std::size_t>(index - first)] = text;
    return list_status::ok;
  }

  list_status sort(std::int64_t from, std::int64_t count) {
    if (!inside(from)) return list_status::index_range;
    if (count < 0) return list_status::bad_count;
    const std::int64_t start = from - first;
    const std::int64_t end = count == 0 ? static_cast<std::int64_t>(slots.size()) : start + count;
    if (end > static_cast<std::int64_t>(slots.size())) return list_status::bad_count;
    std::stable_sort(slots.begin() + start, slots.begin() + end, plain_less);
    return list_status::ok;
  }
};

std::int32_t clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, int32_min, int32_max));
}

// An index near the model's slots most of the time, any 32-bit value else.
std::int32_t pick_index(FuzzedDataProvider& input, const model_list& model) {
  if (input.ConsumeBool()) return input.ConsumeIntegral<std::int32_t>();
  const std::int64_t low = model.created ? model.first : -4;
  const std::int64_t high = model.created ? model.last : 4;
  return clamp32(input.ConsumeIntegralInRange<std::int64_t>(low - 2, high + 2));
}

void check_same(const addrsieve::string_list& list, const model_list& model) {
  check(list.created() == model.created, "created");
  if (!model.created) return;
  check(list.first_index() == model.first && list.last_index() == model.last, "index range");
  for (std::size_t i = 0; i < model.slots.size(); ++i) {
    check(list.entry_at(clamp32(model.first + static_cast<std::int64_t>(i))) == model.slots[i], "entry");
  }
  for (const std::int64_t outside : {model.first - 1, model.last + 1, std::int64_t{int32_min}}) {
    if (outside >= int32_min && !model.inside(outside)) {
      check(list.entry_at(static_cast<std::int32_t>(outside)).empty(), "entry outside the list");
    }
  }
}

void drive_string_list(FuzzedDataProvider& input) {
  fuzz_memory memory;
  {
    addrsieve::string_list list(memory);
    model_list model;
    while (input.remaining_bytes() > 0) {
      memory.failing = input.ConsumeIntegralInRange(0, 7) == 0;
      const bool failing = memory.failing;
      list_status actual = list_status::ok, expected = list_status::ok;
      switch (input.ConsumeIntegralInRange(0, 5)) {
        case 0:
        case 1: {  // create or grow: a range of up to a few thousand slots, or any
          const std::int32_t first = model.created && input.ConsumeBool() ? clamp32(model.first)
                                                                           : pick_index(input, model);
          const std::int32_t last =
              input.ConsumeBool() ? input.ConsumeIntegral<std::int32_t>()
                                  : clamp32(first + input.ConsumeIntegralInRange<std::int64_t>(-2, 9000));
          if (input.ConsumeBool()) {
            actual = list.create_list(first, last);
            expected = model.create(first, last, failing);
          } else {
            actual = list.grow_list(first, last);
            expected = model.grow(first, last, failing);
          }
          break;
        }
        case 2:
        case 3: {  // set, possibly to the empty string or a copy of another entry
          const std::int32_t index = pick_index(input, model);
          std::string text = input.ConsumeRandomLengthString(24);
          if (text == "=" && model.created) {
            text = std::string(list.entry_at(clamp32(model.first)));
            actual = list.set_entry(index, list.entry_at(clamp32(model.first)));
          } else {
            actual = list.set_entry(index, text);
          }
          expected = model.set(index, text, failing);
          break;
        }
        case 4: {  // an entry prepared, then written in place (never for the empty string)
          const std::int32_t index = pick_index(input, model);
          const std::string text = input.ConsumeRandomLengthString(24);
          char* room = list.prepare_entry(index, text.size());
          if (text.empty()) {
            check(room == nullptr, "no room for nothing");
            break;
          }
          if (room != nullptr) std::copy(text.begin(), text.end(), room);
          expected = model.set(index, text, failing);
          actual = room != nullptr ? list_status::ok : expected;
          check((room != nullptr) == (expected == list_status::ok), "room when a set would succeed");
          break;
        }
        default: {  // sort
          const std::int32_t first = pick_index(input, model);
          const std::int32_t count = input.ConsumeBool()
                                         ? input.ConsumeIntegral<std::int32_t>()
                                         : input.ConsumeIntegralInRange<std::int32_t>(-1, 40);
          actual = list.sort_list(first, count);
          expected = model.sort(first, count);
          break;
        }
      }
      check(actual == expected, "status");
      check_same(list, model);
    }
  }
  check(memory.live == 0, "every block released");
}

class recording_display final : public addrsieve::display {
 public:
  strings shown;
  void display_line(std::string_view text) override { shown.emplace_back(text); }
};

class recording_output final : public addrsieve::standard_output {
 public:
  strings written;
  void stdout_line(std::string_view text) override { written.emplace_back(text); }
  addrsieve::io_status finish() override { return addrsieve::io_status::success(); }
};

void drive_address_list(FuzzedDataProvider& input) {
  static const std::string out_of_memory_line =
      "error: out of memory; the list holds the addresses found so far";
  fuzz_memory memory;
  if (input.ConsumeBool()) {
    memory.fail_from = input.ConsumeIntegralInRange<long>(0, 3000);
    memory.fail_once = input.ConsumeBool();
  }
  recording_display screen;
  recording_output out;
  strings discovered;  // each distinct address, in the order first added
  std::set<std::string> seen;
  std::int32_t count = 0;
  bool out_of_memory = false;
  bool refused = false;  // memory was refused before the report
  {
    addrsieve::address_list list(screen, memory);
    const auto add = [&](const std::string& address) {
      if (seen.insert(address).second) discovered.push_back(address);
      // The long-address way in: room in the list, filled in place. Having
      // no room is no error; the address then goes the usual way.
      if (input.ConsumeBool()) {
        const bool refused_before = memory.refused;
        char* room = list.reserve_address(address.size());
        if (room == nullptr) {
          memory.refused = refused_before;
        } else {
          // Filled in pieces, each handed over as it is written.
          const std::size_t piece = input.ConsumeIntegralInRange<std::size_t>(1, 80);
          for (std::size_t done = 0; done < address.size(); done += piece) {
            const std::size_t n = std::min(piece, address.size() - done);
            std::copy_n(address.data() + done, n, room + done);
            list.hash_reserved({room + done, n});
          }
          list.add_reserved({room, address.size()});
          return;
        }
      }
      list.add_address(address);
    };
    long generated = 0;
    while (input.remaining_bytes() > 0) {
      switch (input.ConsumeIntegralInRange(0, 4)) {
        case 0:  // a run of new addresses, enough to cross the growth steps
          for (int n = input.ConsumeIntegralInRange(1, 1500); n > 0; --n) {
            add("g" + std::to_string(generated++) + "@example.com");
          }
          break;
        case 1:  // a repeat of an earlier one
          if (!discovered.empty()) {
            add(discovered[input.ConsumeIntegralInRange<std::size_t>(0, discovered.size() - 1)]);
          }
          break;
        case 2: {  // room reserved and given back unused
          const bool refused_before = memory.refused;
          if (list.reserve_address(input.ConsumeIntegralInRange<std::size_t>(0, 100)) != nullptr) {
            list.discard_reserved();
          } else {
            memory.refused = refused_before;
          }
          break;
        }
        default:
          add(input.ConsumeRandomLengthString(160));
          break;
      }
    }
    count = list.stored_count();
    out_of_memory = list.out_of_memory();
    refused = memory.refused;
    // The report may ask for memory too (to sort faster), and must do
    // without when refused.
    list.final_report(out);
  }
  check(memory.live == 0, "every block released");
  // A refusal while the list is made surfaces at the first address.
  check(!out_of_memory || refused, "out of memory only when memory was refused");
  if (refused && !discovered.empty()) check(out_of_memory, "a refusal is reported");

  // Shown: "  " + each stored address in order of discovery, a prefix of
  // the model's; then, once memory ran out, the message; then the report.
  strings shown_addresses;
  std::size_t line = 0;
  for (; line < screen.shown.size() && screen.shown[line].rfind("  ", 0) == 0; ++line) {
    shown_addresses.push_back(screen.shown[line].substr(2));
  }
  check(shown_addresses.size() <= discovered.size() &&
            std::equal(shown_addresses.begin(), shown_addresses.end(), discovered.begin()),
        "shown addresses are the first ones found, in order");
  check(static_cast<std::size_t>(count) == shown_addresses.size(), "count of stored addresses");
  if (!refused) check(shown_addresses.size() == discovered.size(), "nothing lost");
  if (out_of_memory) check(line < screen.shown.size() && screen.shown[line++] == out_of_memory_line, "message");
  check(screen.shown.size() == line + 2 && screen.shown[line].empty() &&
            screen.shown[line + 1] == "Outputting list of emails to STDIO now:",
        "closing lines");
  std::stable_sort(shown_addresses.begin(), shown_addresses.end(), plain_less);
  check(out.written == shown_addresses, "the list written is the stored addresses, sorted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    drive_address_list(input);
  } else {
    drive_string_list(input);
  }
  return 0;
}
