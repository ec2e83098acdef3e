#include "app/run.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/text_ops.h"
#include "harvest/address_list.h"
#include "harvest/scanner.h"
#include "platform/console.h"
#include "platform/files.h"
#include "storage/memory.h"

namespace addrsieve {
namespace {

constexpr std::string_view banner[] = {
    "addrsieve // by the addrsieve developers // addrsieve.example.org",
    "harvests all unique email addresses from a file or set of files",
    "-> usage: addrsieve files.ext (wildcards are ok) [/headers]",
    "-> output is to stdio",
    "-> /headers specifies that only from/to addresses should be used",
};

// The bytes of the file being read: one buffer reused from block to block
// and from file to file. It grows only while a single run of address bytes
// does not fit in half of it.
class block_buffer {
 public:
  block_buffer() = default;
  block_buffer(const block_buffer&) = delete;
  block_buffer& operator=(const block_buffer&) = delete;
  ~block_buffer() { system_memory().release(data_); }

  // Room for at least twice kept bytes and one block, the first kept bytes
  // unchanged; false when the memory cannot be had.
  bool make_room(std::size_t kept) {
    std::size_t wanted = capacity_ == 0 ? block_size : capacity_;
    while (kept > wanted / 2) {
      if (wanted > std::numeric_limits<std::size_t>::max() / 2) return false;
      wanted *= 2;
    }
    return wanted == capacity_ || resize(wanted);
  }
  // Back to one block, once a file that needed more is done.
  void shrink() {
    if (capacity_ > block_size) resize(block_size);
  }
  char* data() { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  // Bytes read per block: large enough that the calls cost little, small
  // enough to stay in the processor's cache while they are scanned.
  static constexpr std::size_t block_size = std::size_t{1} << 20;

  bool resize(std::size_t bytes) {
    void* moved = system_memory().reallocate(data_, bytes);
    if (moved == nullptr) return false;
    data_ = static_cast<char*>(moved);
    capacity_ = bytes;
    return true;
  }

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// Gathers the addresses the scanner finds in one block, so that the list
// takes them as a group (address_list::add_addresses). Flushed after every
// block, so each address is still shown before anything that follows it.
class address_batch {
 public:
  explicit address_batch(address_list& list) : list_(list) {
    ends_.reserve(capacity);
    views_.reserve(capacity);
  }

  void add(std::string_view address) {
    if (address.size() > largest_copied) {
      // Not worth a copy: the list takes it as it is, in its turn.
      flush();
      list_.add_address(address);
      return;
    }
    if (ends_.size() == capacity) flush();
    bytes_.append(address);
    ends_.push_back(bytes_.size());
  }

  // Hands what was gathered to the list. Allocates nothing.
  void flush() {
    std::size_t start = 0;
    for (const std::size_t end : ends_) {
      views_.emplace_back(bytes_.data() + start, end - start);
      start = end;
    }
    list_.add_addresses(views_.data(), views_.size());
    views_.clear();
    ends_.clear();
    bytes_.clear();
  }

 private:
  static constexpr std::size_t capacity = 256;
  static constexpr std::size_t largest_copied = 4096;

  address_list& list_;
  std::string bytes_;               // the addresses, end to end
  std::vector<std::size_t> ends_;   // where each one ends in bytes_
  std::vector<std::string_view> views_;
};

// Reads the open file from its start, at most length bytes, block by block,
// and scans each block as it arrives. A file that ends early is scanned as
// far as it goes. A failed read ends the scan with the addresses found in
// the bytes before it, but none from a run that the failure cut off.
io_status scan_blocks(input_files& files, std::uint64_t length, block_buffer& buffer,
                      address_scanner& scanner, address_batch& found) {
  std::size_t kept = 0;
  std::uint64_t remaining = length;
  for (;;) {
    if (!buffer.make_room(kept)) return io_status::failure("not enough memory to hold the file");
    const std::uint64_t want = std::min<std::uint64_t>(buffer.capacity() - kept, remaining);
    std::uint64_t got = 0;
    const io_status status =
        want == 0 ? io_status::success() : files.read_input(buffer.data() + kept, want, got);
    remaining -= got;
    const bool last = status.ok && (got < want || remaining == 0);
    const std::size_t filled = kept + static_cast<std::size_t>(got);
    const std::size_t done = scanner.scan({buffer.data(), filled}, last);
    found.flush();
    if (!status.ok || last) return status;
    kept = filled - done;
    std::memmove(buffer.data(), buffer.data() + done, kept);
  }
}

}  // namespace

int run(const std::vector<std::string>& arguments, const run_services& services) {
  display& screen = services.screen;
  address_list addresses(screen);
  for (const std::string_view line : banner) screen.display_line(line);

  const command request = parse_command(arguments);
  const byte_set delimiters = build_delimiter_set();
  address_batch found(addresses);
  const address_sink add_address = [&found](std::string_view address) { found.add(address); };

  block_buffer buffer;
  bool any_file = false;
  bool unread_file = false;
  for (const std::string& pattern : request.patterns) {
    const std::string folder(folder_part(pattern));
    for (std::string name = services.files.first_match(pattern); !name.empty();
         name = services.files.next_match()) {
      any_file = true;
      const std::string path = folder + name;
      std::uint64_t length = 0;
      io_status status = services.files.open_input(path);
      if (status.ok) status = services.files.input_length(length);
      if (!status.ok) length = 0;
      screen.display_line("Scanning " + name + " (" +
                          format_grouped(static_cast<std::int64_t>(length)) + " bytes)");
      if (status.ok) {
        try {
          address_scanner scanner(request.headers_only, delimiters, add_address);
          status = scan_blocks(services.files, length, buffer, scanner, found);
        } catch (const std::bad_alloc&) {
          // Only a gigantic address can get here; the list keeps what it has.
          found.flush();
          addresses.note_out_of_memory();
        }
      }
      services.files.close_input();
      buffer.shrink();
      if (!status.ok) {
        screen.display_line("warning: could not read " + path + ": " + status.reason);
        unread_file = true;
      }
    }
  }
  if (!any_file) {
    screen.display_line("error: file not found or not specified");
    return exit_nothing_to_scan;
  }

  addresses.final_report(services.out);
  const io_status written = services.out.finish();
  if (!written.ok) {
    screen.display_line("error: could not write the list to standard output: " + written.reason);
  }
  return unread_file || addresses.out_of_memory() || !written.ok ? exit_incomplete : exit_ok;
}

}  // namespace addrsieve
