#include "harvest/run_refetch.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "harvest/address_bytes.h"
#include "platform/pages.h"

namespace addrsieve {
namespace {

using namespace address_bytes;

// A followed run is fetched again in pieces of this size, each small enough
// to stay in the processor's cache until it has been checked.
constexpr std::size_t fetch_piece = std::size_t{256} << 10;

// Fetches a run's bytes in pieces of fetch_piece, in order, on a thread of
// its own when the run is long, while the caller checks each piece as it
// arrives: the reading, and the setting up of the fresh memory it fills,
// overlap the checking. Without that thread each piece is fetched when it
// is asked for. Stops fetching after a failure or a short piece, and when
// it goes (waiting for the piece under way).
class piece_fetcher {
 public:
  piece_fetcher(const run_fetch& fetch, std::uint64_t first, char* into, std::size_t count)
      : fetch_(fetch), first_(first), into_(into), count_(count) {
    if (count_ <= 2 * fetch_piece) return;
    try {
      thread_ = std::thread([this] { fetch_all(); });
    } catch (const std::system_error&) {
      // No second thread: pieces are fetched as they are asked for.
    }
  }
  piece_fetcher(const piece_fetcher&) = delete;
  piece_fetcher& operator=(const piece_fetcher&) = delete;
  ~piece_fetcher() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    thread_.join();
  }

  // The piece of the run at done (the pieces before it all arrived whole):
  // the fetch's status, and in got how many of its bytes arrived.
  io_status piece_at(std::size_t done, std::size_t& got) {
    const std::size_t piece = std::min(count_ - done, fetch_piece);
    if (!thread_.joinable()) return fetch_(first_ + done, into_ + done, piece, got);
    // Setting up the fresh pages a fetch fills costs about as much as the
    // reading itself: while the other thread reads, this one sets up the
    // pages of the piece two further on, so that the two share that work.
    // (Pages already set up are left alone, and their bytes are never
    // touched.)
    const std::size_t ahead = done + 2 * fetch_piece;
    if (ahead < count_) prepare_pages(into_ + ahead, std::min(count_ - ahead, fetch_piece));
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return fetched_ >= done + piece || ended_; });
    got = fetched_ > done ? std::min(fetched_ - done, piece) : 0;
    if (got == piece) return io_status::success();
    // What the fetch threw goes on from here, as if it had been called here.
    if (thrown_) std::rethrow_exception(thrown_);
    return status_;
  }

 private:
  void fetch_all() {
    for (std::size_t done = 0; done < count_;) {
      const std::size_t piece = std::min(count_ - done, fetch_piece);
      std::size_t got = 0;
      io_status status;
      std::exception_ptr thrown;
      try {
        status = fetch_(first_ + done, into_ + done, piece, got);
      } catch (...) {
        thrown = std::current_exception();
        got = 0;
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        fetched_ = done + got;
        status_ = status;
        thrown_ = thrown;
        ended_ = !status.ok || thrown || got != piece || stop_;
      }
      arrived_.notify_one();
      if (ended_) return;
      done += piece;
    }
  }

  const run_fetch& fetch_;
  const std::uint64_t first_;
  char* const into_;
  const std::size_t count_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t fetched_ = 0;  // bytes fetched from the run's start
  io_status status_;         // the last fetch's
  std::exception_ptr thrown_;  // what the last fetch threw, if anything
  bool ended_ = false;       // no more pieces come
  bool stop_ = false;        // the caller wants no more pieces
  std::thread thread_;
};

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
  piece_fetcher pieces(fetch, first, text, count);
  for (std::size_t done = 0; done < count && same_run;) {
    const std::size_t piece = std::min(count - done, fetch_piece);
    std::size_t got = 0;
    const io_status status = pieces.piece_at(done, got);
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
