#include "app/run.h"

#include <algorithm>
#include <cstdint>
#include <limits>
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
#include "unwrap/layer_stack.h"
#include "unwrap/markup_text.h"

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
// for a source read once) to its end, or until it cannot be read; the
// addresses go to the feeder, and the runs that could not be handed over
// to passed_over. Markup is scanned twice over, in one reading: as its
// bytes, and as the text a reader of it sees.
io_status scan_open_file(std::uint64_t length, bool markup, bool read_here, const scan_mode& mode,
                         const byte_set& delimiters, block_reader& reader, list_feeder& feeder,
                         const pass_over_sink& passed_over) {
  const address_sink add_address = [&feeder, &passed_over](std::string_view address) {
    if (!feeder.add(address)) passed_over({passed_over_run::cause::no_memory, address.size()});
  };
  // Long runs of a file are fetched again from it rather than kept; a source
  // read only once keeps them up to a bound, and passes over longer ones.
  const run_fetch fetch = [&reader](std::uint64_t offset, char* into, std::size_t count,
                                    std::size_t& got) {
    return reader.read_at(offset, into, count, got);
  };
  const bool read_once = length == block_reader::unknown_length;
  try {
    address_scanner scanner(mode, delimiters, add_address, read_once ? nullptr : &fetch,
                            read_once ? block_reader::max_kept_once : block_reader::max_kept,
                            &feeder, &passed_over);
    // The text of markup is made as its bytes arrive, and is read once.
    std::optional<address_scanner> text_scanner;
    markup_text text_of;
    std::string text;          // the text not yet scanned
    std::size_t kept_raw = 0;  // the bytes at a window's start that the last one had
    if (markup) {
      text_scanner.emplace(mode, delimiters, add_address, nullptr, block_reader::max_kept_once,
                           &feeder, &passed_over);
    }
    return reader.scan_file(length, [&](std::string_view window, bool last) {
      const std::size_t done = scanner.scan(window, last);
      if (text_scanner) {
        text_of.feed(window.substr(kept_raw), text);
        if (last) text_of.finish(text);
        text.erase(0, text_scanner->scan(text, last));
        kept_raw = window.size() - done;
        if (scanner.status().ok && !text_scanner->status().ok) {
          return window_result{done, text_scanner->status()};
        }
      }
      // Someone watching sees each block's new addresses soon after; those
      // of short texts, a few texts at a time.
      if (read_here) {
        feeder.send_soon();
      } else {
        feeder.send();
      }
      return window_result{done, scanner.status()};
    }, read_here);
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

// What the file loop leaves for the final report.
struct harvest_outcome {
  bool any_file = false;     // something was there to read (or to fail to)
  bool unread_file = false;  // a file, folder or standard input could not be read
  // The file that receives the list, as the first line passing it over
  // names it; empty when none was met.
  std::string list_target;
};

// The loop over the patterns: every file they name, standard input, and
// the lines about them, in order, through the feeder to the list and the
// display.
class file_loop {
 public:
  file_loop(const command& request, file_search& search, input_reader& files,
            decoded_input* decoder, block_reader& reader, list_feeder& feeder,
            harvest_outcome& outcome)
      : mode_{request.headers_only, request.strict},
        delimiters_(delimiters_of(mode_)),
        // Where a shell splits the arguments, it would also expand a "**"
        // that is not quoted.
        tree_quote_(request.whole_tail ? "" : "'"),
        search_(search),
        files_(files),
        decoder_(decoder),
        reader_(reader),
        feeder_(feeder),
        outcome_(outcome) {}

  // may_be_option: the pattern came before "--", so that "-" stands for
  // standard input.
  void read_pattern(const std::string& pattern, bool may_be_option) {
    if (may_be_option && pattern == standard_input_pattern) {
      read_standard_input();
      return;
    }
    const std::string folder(folder_part(pattern));
    std::string name = search_.first_match(pattern);
    for (;;) {
      name_unlisted_folders();
      if (name.empty()) break;
      // The name after this one is found first, so that its reading can
      // start as this file's ends. Folders the search could not list on
      // the way are still named after this file, as they come after it.
      std::string next = search_.next_match();
      if (!next.empty()) reader_.expect_next(folder + next);
      read_file(folder + name, name);
      name = std::move(next);
    }
    const io_status searched = search_.search_status();
    if (!searched.ok) {
      // Files that could not even be listed are as good as unread.
      count_file();
      warn(folder.empty() ? "." : folder, searched);
    }
    const io_status named = search_.exact_name_status();
    if (!named.ok) {
      show_or_hold(line_kind::warning, unread_line(pattern, named));
      outcome_.unread_file = true;
    }
    // Passed over all the same: "addrsieve *" in a folder with folders in
    // it reads its files and ends well.
    if (search_.exact_name_is_folder()) show_or_hold(line_kind::folder, folder_line(pattern));
  }

  // After the last pattern: when nothing at all was found to read, the
  // lines that waited for it are shown now, before the error line ends the
  // run. A missing name's warning is left to that error line; a folder
  // passed over tells why nothing was read, also on standard error.
  void finish() {
    if (outcome_.any_file) return;
    for (const waiting_line& line : waiting_) {
      if (line.kind == line_kind::folder) feeder_.show_problem(line.text);
      if (line.kind == line_kind::passing_over) feeder_.show(line.text);
    }
    waiting_.clear();
  }

 private:
  void read_file(const std::string& path, const std::string& name) {
    io_status status = files_.open_input(path);
    if (status.ok && files_.input_is_standard_output()) {
      // The list is being written into it: read, it would feed itself.
      files_.close_input();
      if (outcome_.list_target.empty()) outcome_.list_target = name;
      show_or_hold(line_kind::passing_over, "Passing over " + name + ": the list is written to it");
      return;
    }
    count_file();
    std::uint64_t length = 0;
    if (status.ok) status = files_.input_length(length);
    if (!status.ok) length = 0;
    feeder_.show("Scanning " + name + " (" + format_grouped(static_cast<std::int64_t>(length)) +
                 " bytes)");
    feeder_.send();
    if (status.ok) status = scan_input(length, path, name);
    files_.close_input();
    if (!status.ok) warn(path, status);
  }

  void read_standard_input() {
    if (input_read_) return;  // it is read once
    input_read_ = true;
    count_file();
    io_status status = files_.open_standard_input();
    feeder_.show("Scanning standard input");
    feeder_.send();
    if (status.ok) {
      status = scan_input(block_reader::unknown_length, "standard input", "standard input");
    }
    files_.close_input();
    if (!status.ok) warn("standard input", status);
  }

  // Scans the open input of the given length, named `what` in warnings and
  // `shown` on the display. With "/decode", each text it holds is scanned
  // in turn, and what goes wrong with one is told with the path to it.
  io_status scan_input(std::uint64_t length, const std::string& what, const std::string& shown) {
    if (decoder_ == nullptr) return scan_text(length, false, false, what);
    std::string named = what;
    try {
      unwrap_step step;
      while (decoder_->next_text(step)) {
        named = step.path.empty() ? what
                                  : what + std::string(layer_stack::path_separator) + step.path;
        if (step.what == unwrap_step::kind::problem) {
          warn(named, step.why);
          continue;
        }
        if (!step.path.empty() && !step.continues) feeder_.show(member_line(shown, step));
        if (step.what == unwrap_step::kind::container) continue;
        // Decoded, its length is the decoder's to know.
        // A short member is read where it is scanned: handing its reads to
        // another thread would cost more than they do.
        const bool short_text =
            step.size_known && step.size <= block_reader::default_block_size;
        io_status scanned =
            scan_text(decoder_->text_is_file() ? length : block_reader::unknown_length, step.markup,
                      short_text, named);
        // Damage after the last whole text ends it without cutting it:
        // what was found is kept, then the damage is told.
        if (scanned.ok) scanned = decoder_->damage_after_end();
        if (!scanned.ok) warn(named, scanned);
      }
    } catch (const std::bad_alloc&) {
      warn(named, io_status::failure("not enough memory to decode it"));
    }
    return io_status::success();
  }

  // "Scanning FILE > MEMBER (N bytes)", the size when the zip states it.
  static std::string member_line(const std::string& shown, const unwrap_step& step) {
    std::string line = "Scanning " + shown + std::string(layer_stack::path_separator) + step.path;
    if (step.size_known) {
      const std::uint64_t most = std::numeric_limits<std::int64_t>::max();
      line += " (" + format_grouped(static_cast<std::int64_t>(std::min(step.size, most))) +
              " bytes)";
    }
    return line;
  }

  io_status scan_text(std::uint64_t length, bool markup, bool read_here, const std::string& what) {
    const pass_over_sink passed_over = [this, &what](const passed_over_run& run) {
      feeder_.show_problem(passed_over_line(what, run));
      outcome_.unread_file = true;
    };
    return scan_open_file(length, markup, read_here, mode_, delimiters_, reader_, feeder_,
                          passed_over);
  }

  static std::string passed_over_line(std::string_view what, const passed_over_run& run) {
    std::string line = "warning: " + std::string(what) + ": ";
    if (run.why == passed_over_run::cause::too_long) {
      return line + "a run of address bytes longer than " +
             std::to_string(block_reader::max_kept_once >> 20) + " MiB was passed over";
    }
    return line + "not enough memory for an address of " +
           format_grouped(static_cast<std::int64_t>(run.bytes)) + " bytes";
  }

  // Folders inside a tree that could not be listed are as good as unread.
  void name_unlisted_folders() {
    std::string path;
    io_status why;
    while (search_.unlisted_folder(path, why)) {
      count_file();
      warn(path, why);
    }
  }

  // The lines that wait while nothing has been found to read: a warning
  // for an exact name that led nowhere, a folder passed over, the file
  // that receives the list passed over.
  enum class line_kind { warning, folder, passing_over };
  struct waiting_line {
    line_kind kind;
    std::string text;
  };

  // Shows the line once something has been found to read; until then it
  // waits, so that the lines keep their order whatever becomes of them.
  void show_or_hold(line_kind kind, std::string line) {
    if (!outcome_.any_file) {
      waiting_.push_back({kind, std::move(line)});
    } else if (kind == line_kind::warning) {
      feeder_.show_problem(line);
    } else {
      feeder_.show(line);
    }
  }

  // Something was found to read: the lines that waited are shown in their
  // places.
  void count_file() {
    if (outcome_.any_file) return;
    outcome_.any_file = true;
    for (waiting_line& line : waiting_) show_or_hold(line.kind, std::move(line.text));
    waiting_.clear();
  }

  // Says how the files of the folder named by pattern are asked for.
  std::string folder_line(const std::string& pattern) const {
    const std::string folder = pattern + search_.path_separator();
    return "Passing over " + pattern + ": a folder (name " + folder + " or " +
           std::string(tree_quote_) + folder + "**" + std::string(tree_quote_) +
           " to read its files)";
  }

  static std::string unread_line(std::string_view what, const io_status& why) {
    return "warning: could not read " + std::string(what) + ": " + why.reason;
  }

  void warn(std::string_view what, const io_status& why) {
    feeder_.show_problem(unread_line(what, why));
    outcome_.unread_file = true;
  }

  const scan_mode mode_;
  const byte_set delimiters_;
  const std::string_view tree_quote_;  // around a "**" pattern the line suggests
  file_search& search_;
  input_reader& files_;     // the open input, read through decoder_ with "/decode"
  decoded_input* decoder_;
  block_reader& reader_;
  list_feeder& feeder_;
  harvest_outcome& outcome_;
  std::vector<waiting_line> waiting_;
  bool input_read_ = false;
};

// Why the request's patterns cannot be searched at all, as the error line
// says it; empty when they can. A character lost on the way in stands for
// another ("?" a wildcard), and a pattern cut to fit would match more than
// was asked for: neither is searched.
std::string refused_patterns(const command& request, const run_services& services) {
  if (services.lost_characters) {
    return "error: the pattern holds characters this system's code page lacks";
  }
  for (const std::string& pattern : request.patterns) {
    if (services.files.pattern_too_long(pattern)) return "error: the pattern is too long";
  }
  return {};
}

// Reads every input the request names into the address list.
void harvest(const command& request, const run_services& services, address_list& addresses,
             harvest_outcome& outcome) {
  // The second thread adds each block's addresses to the list while the
  // next block is scanned, and in its spare time reads the block after
  // that when it is in memory (app/THREADS.md).
  worker second_thread;
  // From here until every file is scanned, the list and the display are
  // reached only through the feeder, which keeps them in order.
  list_feeder feeder(addresses, services.screen, second_thread);
  // With "/decode", every input is read through the decoder, which leaves
  // a plain file as it is.
  decoded_input decoder(services.files);
  input_reader& files = request.decode ? static_cast<input_reader&>(decoder) : services.files;
  // A block that must come from the disk is read by a thread of its own:
  // it waits there, and a thread that waits takes no processor time from
  // the other two. Where no read ever waits so, there is no such thread.
  std::optional<worker> disk_thread;
  if (files.any_read_may_wait()) disk_thread.emplace();
  block_reader reader(files, services.mem, &second_thread, block_reader::default_block_size,
                      disk_thread ? &*disk_thread : nullptr);
  file_loop loop(request, services.files, files, request.decode ? &decoder : nullptr, reader,
                 feeder, outcome);
  for (std::size_t i = 0; i < request.patterns.size(); ++i) {
    loop.read_pattern(request.patterns[i], i < request.options_end);
  }
  loop.finish();
  feeder.finish();
}

}  // namespace

int run(const std::vector<std::string>& arguments, const run_services& services) {
  // A command line that memory is too short to read leaves the harvest
  // below to report it.
  std::optional<command> request;
  try {
    request = parse_command(arguments, services.form);
  } catch (const std::bad_alloc&) {
  }
  // A tail that lost characters may only look like a request for help
  // ("/?" from a "/" and a letter the code page lacks).
  if (request && !services.lost_characters) {
    const action wanted = requested_action(*request, services.help_switch);
    try {
      if (wanted == action::show_help) {
        return show_text(help_lines(ADDRSIEVE_VERSION, services.help_switch, services.form),
                         services);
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
  const bool no_arguments =
      std::all_of(arguments.begin(), arguments.end(),
                  [](const std::string& argument) { return argument.empty(); });
  if (no_arguments) {
    // Started bare, as someone trying it out would: where to learn more.
    std::string pointer = "-> addrsieve ";
    if (!services.help_switch.empty()) pointer.append(services.help_switch).append(" or ");
    screen.display_line(pointer + "--help lists every switch and pattern form");
  }

  harvest_outcome outcome;
  std::string refused;
  std::string unknown;
  try {
    if (!request) throw std::bad_alloc();
    refused = refused_patterns(*request, services);
    if (refused.empty()) {
      unknown = unknown_option(*request, [&services](std::string_view pattern) {
        return services.files.names_existing(pattern);
      });
    }
    if (refused.empty() && unknown.empty()) harvest(*request, services, addresses, outcome);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the scanner: for a name, a line, the reading
    // thread. The list keeps what it holds and is still written.
    services.files.close_input();
    addresses.note_out_of_memory();
  }
  if (!refused.empty()) {
    // Nothing is read: what the pattern would find is not what was asked for.
    screen.problem_line(refused);
    return exit_nothing_to_scan;
  }
  if (!unknown.empty()) {
    // Nothing is read: whatever else was asked for, it was not what was meant.
    screen.problem_line("error: unknown option " + unknown + " (see --help)");
    return exit_nothing_to_scan;
  }
  if (!outcome.any_file && !addresses.out_of_memory()) {
    if (!outcome.list_target.empty()) {
      screen.problem_line("error: the only file found, " + outcome.list_target +
                          ", receives the list");
    } else {
      screen.problem_line("error: file not found or not specified");
    }
    return exit_nothing_to_scan;
  }

  addresses.final_report(services.out);
  const io_status written = services.out.finish();
  if (!written.ok) {
    screen.problem_line("error: could not write the list to standard output: " + written.reason);
  }
  return outcome.unread_file || addresses.out_of_memory() || !written.ok ? exit_incomplete
                                                                         : exit_ok;
}

}  // namespace addrsieve
