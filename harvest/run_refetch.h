#pragma once
// A long run of address bytes that the scanner followed past a window's end
// without keeping its bytes, and found accepted: read again from the file,
// checked to be still that run, lower-cased and handed over.

#include <cstddef>
#include <cstdint>

#include "harvest/scanner.h"
#include "platform/status.h"

namespace addrsieve {

// Fetches the run of count bytes at file offset first, whose first "@" is
// `at` bytes in, through fetch (in pieces, each checked and lower-cased
// while it is still in the processor's cache). Checks that it is still the
// accepted run: address bytes only, that "@" its first, a full stop after
// it that is not its last byte, and a local part not only of digits and
// full stops. Hands it over lower-cased, into store's room when
// store has some, else to accept. Returns success, the fetch's failure, or
// "the file changed while it was read", handing over nothing then. Throws
// std::bad_alloc when there is no memory for the run.
io_status hand_over_fetched_run(const run_fetch& fetch, run_store* store,
                                const address_sink& accept, std::uint64_t first, std::size_t at,
                                std::size_t count);

}  // namespace addrsieve
