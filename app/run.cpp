#include "app/run.h"

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/block_reader.h"
#include "app/command_line.h"
#include "app/text_ops.h"
#include "harvest/address_list.h"
#include "harvest/scanner.h"
#include "platform/console.h"
#include "platform/files.h"

namespace addrsieve {
namespace {

constexpr std::string_view banner[] = {
    "addrsieve // by the addrsieve developers // addrsieve.example.org",
    "harvests all unique email addresses from a file or set of files",
    "-> usage: addrsieve files.ext (wildcards are ok) [/headers]",
    "-> output is to stdio",
    "-> /headers specifies that only from/to addresses should be used",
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

}  // namespace

int run(const std::vector<std::string>& arguments, const run_services& services) {
  display& screen = services.screen;
  address_list addresses(screen, services.mem);
  for (const std::string_view line : banner) screen.display_line(line);

  bool any_file = false;
  bool unread_file = false;
  try {
    const command request = parse_command(arguments);
    const byte_set delimiters = build_delimiter_set();
    address_batch found(addresses);
    const address_sink add_address = [&found](std::string_view address) { found.add(address); };

    block_reader reader(services.files, services.mem);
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
            status = reader.scan_file(length, [&](std::string_view window, bool last) {
              const std::size_t done = scanner.scan(window, last);
              found.flush();
              return done;
            });
          } catch (const std::bad_alloc&) {
            // Only a gigantic address can get here; the list keeps what it has.
            found.flush();
            addresses.note_out_of_memory();
          }
        }
        services.files.close_input();
        if (!status.ok) {
          screen.display_line("warning: could not read " + path + ": " + status.reason);
          unread_file = true;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the scanner: for a name, a line, the reading
    // thread. The list keeps what it holds and is still written.
    services.files.close_input();
    addresses.note_out_of_memory();
  }
  if (!any_file && !addresses.out_of_memory()) {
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
