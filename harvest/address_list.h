#pragma once
// The unique addresses found in the files: each shown as it is first found,
// and all listed in byte order at the end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harvest/seen_addresses.h"
#include "storage/memory.h"
#include "storage/pool_memory.h"
#include "storage/string_list.h"

namespace addrsieve {

class display;
class standard_output;

class address_list {
 public:
  // Creates the list with room for 1024 addresses.
  explicit address_list(display& screen, memory& mem = system_memory());
  address_list(const address_list&) = delete;
  address_list& operator=(const address_list&) = delete;
  ~address_list();

  // Stores and shows ("  " + address) an address that is not yet in the
  // list; a repeat (byte-equal to a stored entry) does nothing. Once memory
  // has run out, says so once and stores nothing more. False when this
  // address alone was refused: one longer than refused_alone whose bytes
  // found no memory; the list goes on (memory too short for one huge
  // address may well hold many more of the usual size).
  bool add_address(std::string_view address);
  static constexpr std::size_t refused_alone = 4096;

  // add_address for each of count addresses in turn (the same list, the
  // same lines shown), at less cost per address than one call each.
  void add_addresses(const std::string_view* addresses, std::size_t count);

  // Room for an address of count bytes, for the caller to fill and pass to
  // add_reserved, or to give back with discard_reserved, before anything
  // else reaches the list: a long address is then stored without a copy.
  // nullptr when count is 0 or there is no room.
  char* reserve_address(std::size_t count) noexcept;
  // The reserved room's next bytes, already written: the list may start on
  // them while they are still in the processor's cache. Optional; in order
  // from the room's start.
  void hash_reserved(std::string_view bytes) noexcept;
  // add_address for the address written into the reserved room.
  void add_reserved(std::string_view address);
  void discard_reserved() noexcept;

  // Shows an empty row and the closing line, sorts the addresses in
  // ascending byte order and writes them to out, one per line. Call once,
  // after the last add_address.
  void final_report(standard_output& out);

  // Stops storing new addresses and tells the user so, once.
  void note_out_of_memory();

  // The entries stored: the addresses found, each once, except that a list
  // that shows nothing may store repeats unchecked (see seen_addresses.h)
  // before it finds them out; final_report lists every address once.
  std::int32_t stored_count() const noexcept { return stored_count_ - seen_.repeats_stored(); }
  // True once an address could not be stored for lack of memory.
  bool out_of_memory() const noexcept { return out_of_memory_; }

 private:
  // Where a new address's bytes are: to be copied into the list, or
  // written already into the room reserve_address gave.
  enum class bytes_at { caller, reserved_room };
  void add_hashed(std::string_view address, std::uint64_t hash, bytes_at bytes,
                  address_index::place hint = {0, 0});
  // Stores, remembers and shows a new address; false when memory ran out.
  bool store(std::string_view address, std::uint64_t hash, bytes_at bytes,
             const seen_addresses::verdict& found);

  display& screen_;
  bool shows_lines_;     // else a new address's line is not even built
  memory& memory_;
  pool_memory pool_;     // the entries' bytes, packed, given back all at once
  string_list entries_;  // the addresses in the order found, from entry 1
  std::int32_t stored_count_ = 0;
  std::int32_t list_capacity_ = 0;
  bool out_of_memory_ = false;
  bool refused_ = false;  // the address being added was refused alone
  seen_addresses seen_;
  std::string line_;     // scratch for the display line
};

}  // namespace addrsieve
