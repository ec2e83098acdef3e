#pragma once
// The run's unique addresses, shown as they are found and listed at the end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harvest/address_index.h"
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
  // has run out, says so once and stores nothing more.
  void add_address(std::string_view address);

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

  // The addresses stored. In a list that shows nothing, an address stored
  // unchecked (see below) that repeats an earlier one counts until the list
  // looks for such repeats; final_report lists every address once.
  std::int32_t address_count() const noexcept { return address_count_ - repeats_kept_; }
  // True once an address could not be stored for lack of memory.
  bool out_of_memory() const noexcept { return out_of_memory_; }

 private:
  // An address stored lately: its bytes in the list (nullptr marks a free
  // slot), its hash and its length (clipped to 32 bits), so that most other
  // addresses are told apart without touching the stored bytes.
  struct recent_entry {
    const char* text;
    std::uint32_t hash;
    std::uint32_t length;
  };
  // Addresses seen lately, by hash: mail repeats an address within a few
  // lines (Return-Path and From, To and Delivered-To), and this small table
  // stays in the processor's cache where the index cannot.
  static constexpr std::size_t recent_size = 1024;

  // When nobody sees the addresses as they are found, the order they are
  // found in does not matter, only the final list: once a list is large
  // and has met almost no repeats, most new addresses are stored unchecked,
  // without a visit to the index, and the sort drops the repeats among
  // them. A sample of the addresses, chosen by hash, is still checked: it
  // shows how many repeats go by unchecked, and as soon as that is more
  // than a few, the whole list is indexed and checked from then on. So the
  // repeats stored stay few, and the list's memory stays in proportion to
  // its different addresses.
  enum class checking { every_address, a_sample };
  static constexpr std::int32_t sample_from = 65536;  // addresses indexed first
  // The sample: one address in 16, by bits of its hash that the index does
  // not keep.
  static bool sampled_by_hash(std::uint64_t hash) noexcept { return (hash >> 60) == 0; }
  // Whether an address is checked against the index: every long one is,
  // since its repeats would cost the most memory.
  bool checks(std::uint64_t hash, std::size_t size) const noexcept {
    return checking_ == checking::every_address || sampled_by_hash(hash) || size >= 256;
  }
  // Stores a new address, indexed (indexed) or not; false when memory ran out.
  // slot: where the index puts it, from address_index::find.
  bool store(std::string_view address, std::uint64_t hash, bool stored_in_place, bool indexed,
             std::size_t slot);
  // Goes back to checking every address: indexes the whole list, keeping
  // the repeats found as they are (the sort drops them).
  void check_every_address();

  // stored_in_place: the address is already the entry after the last one
  // (reserve_address's room).
  // hint: where the index had an entry of the same hash lately, if any.
  void add_hashed(std::string_view address, std::uint64_t hash, bool stored_in_place = false,
                  address_index::place hint = {0, 0});
  // Where the index has address (of hash), or where it goes.
  address_index::place find(std::string_view address, std::uint32_t hash,
                            address_index::place hint = {0, 0}) const;
  bool same_entry(const recent_entry& recent, std::uint32_t hash,
                  std::string_view address) const noexcept;

  display& screen_;
  bool shows_lines_;     // else a new address's line is not even built
  memory& memory_;
  pool_memory pool_;     // the entries' bytes, packed, given back all at once
  string_list entries_;
  std::int32_t address_count_ = 0;
  std::int32_t list_capacity_ = 0;
  std::int32_t repeats_kept_ = 0;   // stored entries known to repeat an earlier one
  checking checking_ = checking::every_address;
  bool sample_decided_ = false;     // whether to go on with a sample is decided once
  // Repeats met so far (while every address is checked), and since the
  // sample began: stored unchecked, stored from the sample, repeats in it.
  std::int64_t repeats_met_ = 0;
  std::int64_t unchecked_stored_ = 0;
  std::int64_t sample_stored_ = 0;
  std::int64_t sample_repeats_ = 0;
  bool out_of_memory_ = false;
  // The entries by hash, so that a repeat is found without comparing
  // against every stored address.
  address_index index_;
  std::uint64_t hash_key_;
  std::string line_;            // scratch for the display line
  std::array<recent_entry, recent_size> recent_{};
  // The hash of the reserved room, taken in block by block as it is filled.
  struct partial_hash {
    std::uint64_t lanes[4] = {};
    std::size_t taken = 0;  // bytes in the lanes, whole blocks from the start
    bool in_step = false;   // the bytes handed over so far came in whole blocks
  };
  partial_hash reserved_hash_;
};

}  // namespace addrsieve
