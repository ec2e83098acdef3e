#include "app/run.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/block_reader.h"
#include "app/command_line.h"
#include "app/decoded_input.h"
#include "app/list_feeder.h"
#include "app/text_ops.h"
#include "app/worker.h"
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

// The pattern that stands for standard input ("./-" names a file "-").
constexpr std::string_view standard_input_pattern = "-";

// Scans the open file of the given length (block_reader::unknown_length
// for standard input) to its end, or until it cannot be read; the addresses
// go to the feeder.
io_status scan_open_file(std::uint64_t length, const scan_mode& mode, const byte_set& delimiters,
                         block_reader& reader, list_feeder& feeder) {
  const address_sink add_address = [&feeder](std::string_view address) { feeder.add(address); };
  // Long runs of a file are fetched again from it rather than kept; a source
  // read only once keeps them.
  const run_fetch fetch = [&reader](std::uint64_t offset, char* into, std::size_t count,
                                    std::size_t& got) {
    return reader.read_at(offset, into, count, got);
  };
  const bool read_once = length == block_reader::unknown_length;
  try {
    address_scanner scanner(mode, delimiters, add_address, read_once ? nullptr : &fetch,
                            block_reader::max_kept, &feeder);
    return reader.scan_file(length, [&](std::string_view window, bool last) {
      const std::size_t done = scanner.scan(window, last);
      // Someone watching sees each block's new addresses soon after.
      feeder.send();
      return window_result{done, scanner.status()};
    });
  } catch (const std::bad_alloc&) {
    // Only a gigantic address can get here; the list keeps what it has.
    feeder.note_out_of_memory();
    return io_status::success();
  }
}

// "--help" and "--version": their text goes to standard output, like a list.
int show_text(const std::vector<std::string>& lines, const run_services& services) {
  for (const std::string& line : lines) services.out.stdout_line(line);
  const io_status written = services.out.finish();
  if (written.ok) return exit_ok;
  services.screen.problem_line("error: could not write to standard output: " + written.reason);
  return exit_incomplete;
}

}  // namespace

int run(const std::vector<std::string>& arguments, const run_services& services) {
  // A command line that memory is too short to read leaves the harvest
  // below to report it.
  std::optional<command> request;
  try {
    request = parse_command(arguments);
  } catch (const std::bad_alloc&) {
  }
  if (request) {
    const action wanted = requested_action(*request, services.help_switch);
    try {
      if (wanted == action::show_help) {
        return show_text(help_lines(ADDRSIEVE_VERSION, services.help_switch), services);
      }
      if (wanted == action::show_version) {
        return show_text({"addrsieve " ADDRSIEVE_VERSION}, services);
      }
    } catch (const std::bad_alloc&) {
      services.screen.problem_line("error: out of memory");
      return exit_incomplete;
    }
  }

  display& screen = services.screen;
  address_list addresses(screen, services.mem);
  for (const std::string_view line : banner) screen.display_line(line);

  bool any_file = false;
  bool unread_file = false;
  try {
    if (!request) throw std::bad_alloc();
    const scan_mode mode{request->headers_only, request->strict};
    const byte_set delimiters = delimiters_of(mode);
    // The second thread adds each block's addresses to the list while the
    // next block is scanned, and in its spare time reads the block after
    // that (app/THREADS.md).
    worker second_thread;
    // From here until every file is scanned, the list and the display are
    // reached only through the feeder, which keeps them in order.
    list_feeder feeder(addresses, screen, second_thread);
    // With "/decode", every input is read through the decoder, which
    // leaves a plain file as it is.
    decoded_input decoder(services.files);
    input_files& files = request->decode ? decoder : services.files;
    block_reader reader(files, services.mem, &second_thread);
    // Scans the open input of the given length; decoded, its length is the
    // decoder's to know.
    const auto scan_input = [&](std::uint64_t length) {
      if (request->decode) {
        decoded_input::encoding found = decoded_input::encoding::plain;
        const io_status status = decoder.find_encoding(found);
        if (!status.ok) return status;
        if (found != decoded_input::encoding::plain) length = block_reader::unknown_length;
      }
      return scan_open_file(length, mode, delimiters, reader, feeder);
    };

    // A warning for an exact name that leads nowhere waits until some file
    // is found: when none is, the error line alone ends the run.
    std::vector<std::string> waiting_warnings;
    const auto count_file = [&] {
      if (!any_file) {
        for (const std::string& line : waiting_warnings) feeder.show_problem(line);
      }
      any_file = true;
    };
    // Folders inside a tree that could not be listed are as good as unread.
    const auto name_unlisted_folders = [&] {
      std::string path;
      io_status why;
      while (files.unlisted_folder(path, why)) {
        count_file();
        feeder.show_problem("warning: could not read " + path + ": " + why.reason);
        unread_file = true;
      }
    };
    bool input_read = false;  // standard input, which is read once
    for (const std::string& pattern : request->patterns) {
      if (pattern == standard_input_pattern) {
        if (input_read) continue;
        input_read = true;
        count_file();
        io_status status = files.open_standard_input();
        feeder.show("Scanning standard input");
        if (status.ok) {
          status = scan_input(block_reader::unknown_length);
        }
        files.close_input();
        if (!status.ok) {
          feeder.show_problem("warning: could not read standard input: " + status.reason);
          unread_file = true;
        }
        continue;
      }
      const std::string folder(folder_part(pattern));
      for (std::string name = files.first_match(pattern);;
           name = files.next_match()) {
        name_unlisted_folders();
        if (name.empty()) break;
        const std::string path = folder + name;
        std::uint64_t length = 0;
        io_status status = files.open_input(path);
        if (status.ok && files.input_is_standard_output()) {
          // The list is being written into it: read, it would feed itself.
          files.close_input();
          feeder.show("Passing over " + name + ": the list is written to it");
          continue;
        }
        count_file();
        if (status.ok) status = files.input_length(length);
        if (!status.ok) length = 0;
        feeder.show("Scanning " + name + " (" +
                    format_grouped(static_cast<std::int64_t>(length)) + " bytes)");
        if (status.ok) status = scan_input(length);
        files.close_input();
        if (!status.ok) {
          feeder.show_problem("warning: could not read " + path + ": " + status.reason);
          unread_file = true;
        }
      }
      const io_status searched = files.search_status();
      if (!searched.ok) {
        // Files that could not even be listed are as good as unread.
        count_file();
        feeder.show_problem("warning: could not read " + (folder.empty() ? "." : folder) + ": " +
                            searched.reason);
        unread_file = true;
      }
      const io_status named = files.exact_name_status();
      if (!named.ok) {
        std::string line = "warning: could not read " + pattern + ": " + named.reason;
        if (any_file) {
          feeder.show_problem(line);
        } else {
          waiting_warnings.push_back(std::move(line));
        }
        unread_file = true;
      }
    }
    feeder.finish();
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the scanner: for a name, a line, the reading
    // thread. The list keeps what it holds and is still written.
    services.files.close_input();
    addresses.note_out_of_memory();
  }
  if (!any_file && !addresses.out_of_memory()) {
    screen.problem_line("error: file not found or not specified");
    return exit_nothing_to_scan;
  }

  addresses.final_report(services.out);
  const io_status written = services.out.finish();
  if (!written.ok) {
    screen.problem_line("error: could not write the list to standard output: " + written.reason);
  }
  return unread_file || addresses.out_of_memory() || !written.ok ? exit_incomplete : exit_ok;
}

}  // namespace addrsieve
