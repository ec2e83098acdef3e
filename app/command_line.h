#pragma once
// What the user asked for: the switches, the file patterns and the options.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace addrsieve {

// How the platform hands over the command line.
enum class command_form {
  arguments,   // one element per argument, split by the shell
  whole_tail,  // the whole command tail as one element, quotes and all
};

struct command {
  // No "--" among the arguments.
  static constexpr std::size_t no_options_end = std::numeric_limits<std::size_t>::max();

  bool headers_only = false;          // "/headers" was given
  bool strict = false;                // and "/strict"
  bool decode = false;                // and "/decode"
  std::vector<std::string> patterns;  // file patterns, in the order given
  // The patterns from this index on followed "--": each is a file pattern
  // whatever it looks like ("-" a file of that name, "--help" too).
  std::size_t options_end = no_options_end;
  // In a whole tail, the first word that looks like a switch but is none
  // ("/Strict", "/x"); empty when there is none.
  std::string unknown_switch;
  bool whole_tail = false;  // the patterns came from a whole command tail
};

// Reads the switches and the patterns from the arguments. A switch is the
// exact, case-sensitive text "/strict", "/headers" or "/decode" standing on
// its own: an argument that is exactly that text, or in a whole tail a word
// that is (bounded by the tail's ends or by spaces or tabs outside double
// quotes). Inside a longer argument or word, such as "mail/strict/*", it is
// part of the pattern. An argument (or word) "--" ends the options: nothing
// after it is a switch.
//
// Each argument, once its switches are gone, loses its surrounding spaces
// and double quotes; arguments left empty are dropped. A whole tail is one
// pattern, spaces inside it included: taking its switch words out leaves
// the rest of it as it was, and then it is trimmed the same way.
command parse_command(const std::vector<std::string>& arguments, command_form form);

enum class action { harvest, show_help, show_version };

// What the patterns ask for beyond a harvest: a pattern that is exactly
// "--help", "-h" or the platform's own help switch (empty: none) asks for
// the usage, "--version" for the version; the first of them decides. None
// after "--" counts. A file of such a name is still read as "./-h".
action requested_action(const command& request, std::string_view platform_help_switch);

// The first option asked for that there is none of, as the error names it;
// empty when there is none: a whole tail's unknown switch word, or a pattern
// before "--" that starts with "-", is no option ("-", "--help", "-h",
// "--version") and that names_existing says names nothing there ("--bogus",
// "-x"; in a whole tail the error names the pattern's first word).
std::string unknown_option(const command& request,
                           const std::function<bool(std::string_view)>& names_existing);

// The usage, the switches and the exit codes, a line each, for "--help",
// as they work where the command line comes in the given form: split into
// arguments, several patterns; as a whole tail, one.
std::vector<std::string> help_lines(std::string_view version, std::string_view platform_help_switch,
                                    command_form form);

}  // namespace addrsieve
