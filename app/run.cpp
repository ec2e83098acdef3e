#include "app/run.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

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

// Holds one file's bytes at a time. The storage is kept for the next file
// when it is large enough, so a run over many small files allocates little.
class file_buffer {
 public:
  // Room for size bytes; false when the memory cannot be had.
  bool make_room(std::uint64_t size) {
    if (size <= capacity_) return true;
    if (size > std::numeric_limits<std::size_t>::max()) return false;
    storage_.reset();  // let go of the old bytes before asking for more
    capacity_ = 0;
    storage_.reset(new (std::nothrow) char[static_cast<std::size_t>(size)]);
    if (!storage_) return false;
    capacity_ = size;
    return true;
  }
  char* data() { return storage_.get(); }

 private:
  std::unique_ptr<char[]> storage_;
  std::uint64_t capacity_ = 0;
};

// Opens, measures, reads and closes the file at path. On success bytes views
// what was read (fewer bytes than measured when the file shrank meanwhile).
io_status load_file(input_files& files, const std::string& path, file_buffer& buffer,
                    std::string_view& bytes) {
  bytes = {};
  io_status status = files.open_input(path);
  if (!status.ok) return status;
  std::uint64_t length = 0;
  status = files.input_length(length);
  if (status.ok && !buffer.make_room(length)) {
    status = io_status::failure("not enough memory to hold the file");
  }
  std::uint64_t got = 0;
  if (status.ok) status = files.read_input(buffer.data(), length, got);
  files.close_input();
  if (status.ok) bytes = {buffer.data(), static_cast<std::size_t>(got)};
  return status;
}

}  // namespace

int run(const std::vector<std::string>& arguments, const run_services& services) {
  display& screen = services.screen;
  address_list addresses(screen);
  for (const std::string_view line : banner) screen.display_line(line);

  const command request = parse_command(arguments);
  const byte_set delimiters = build_delimiter_set();
  const address_sink add_address = [&addresses](std::string_view address) {
    addresses.add_address(address);
  };

  file_buffer buffer;
  bool any_file = false;
  bool unread_file = false;
  for (const std::string& pattern : request.patterns) {
    const std::string folder(folder_part(pattern));
    for (std::string name = services.files.first_match(pattern); !name.empty();
         name = services.files.next_match()) {
      any_file = true;
      const std::string path = folder + name;
      std::string_view bytes;
      const io_status loaded = load_file(services.files, path, buffer, bytes);
      screen.display_line("Scanning " + name + " (" +
                          format_grouped(static_cast<std::int64_t>(bytes.size())) + " bytes)");
      if (!loaded.ok) {
        screen.display_line("warning: could not read " + path + ": " + loaded.reason);
        unread_file = true;
      }
      try {
        scan_buffer_for_addresses(bytes, request.headers_only, delimiters, add_address);
      } catch (const std::bad_alloc&) {
        // Only a gigantic address can get here; the list keeps what it has.
        addresses.note_out_of_memory();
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
