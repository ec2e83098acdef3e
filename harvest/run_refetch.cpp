#include "harvest/run_refetch.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "harvest/address_bytes.h"

namespace addrsieve {
namespace {

using namespace address_bytes;

// A followed run is fetched again in pieces of this size, each small enough
// to stay in the processor's cache until it has been checked.
constexpr std::size_t fetch_piece = std::size_t{256} << 10;

}  // namespace

io_status hand_over_fetched_run(const run_fetch& fetch, run_store* store,
                                const address_sink& accept, std::uint64_t first, std::size_t at,
                                std::size_t count) {
  // Exactly the run's size, and not set to anything first: the fetch fills
  // it. The store's room when it has some, so that the run is not copied
  // again; it goes back unless it is taken.
  struct reserved_room {
    run_store* store;
    char* room;
    ~reserved_room() {
      if (room != nullptr) store->discard();
    }
  } reserved{store, store != nullptr ? store->reserve(count) : nullptr};
  std::unique_ptr<char[]> bytes;
  if (reserved.room == nullptr) bytes = std::make_unique_for_overwrite<char[]>(count);
  char* const text = reserved.room != nullptr ? reserved.room : bytes.get();
  // The file may have changed since the run went by: hand over nothing that
  // is not the run that was tested. Each piece is checked and lower-cased
  // right after its fetch, while it is still in the processor's cache.
  bool same_run = true;
  for (std::size_t done = 0; done < count && same_run;) {
    const std::size_t piece = std::min(count - done, fetch_piece);
    std::size_t got = 0;
    const io_status status = fetch(first + done, text + done, piece, got);
    if (!status.ok) return status;
    const std::size_t before_at = at > done ? std::min(at - done, piece) : 0;
    same_run = got == piece && std::memchr(text + done, '@', before_at) == nullptr &&
               lower_address_run(text + done, piece);
    if (same_run && reserved.room != nullptr) store->filled(std::string_view(text + done, piece));
    done += piece;
  }
  const void* stop = same_run ? std::memchr(text + at + 1, '.', count - at - 1) : nullptr;
  same_run = stop != nullptr && stop != text + count - 1 && text[at] == '@' &&
             not_only_digits_and_stops(text, at);
  if (!same_run) return io_status::failure("the file changed while it was read");
  if (reserved.room == nullptr) {
    accept(std::string_view(text, count));
    return io_status::success();
  }
  reserved.room = nullptr;
  store->take(std::string_view(text, count));
  return io_status::success();
}

}  // namespace addrsieve
