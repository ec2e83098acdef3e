#pragma once
// What the user asked for: the "/headers" switch and the file patterns.

#include <string>
#include <string_view>
#include <vector>

namespace addrsieve {

struct command {
  bool headers_only = false;          // "/headers" stood somewhere in the arguments
  bool strict = false;                // and "/strict"
  bool decode = false;                // and "/decode"
  std::vector<std::string> patterns;  // file patterns, in the order given
};

// Reads the switches and the patterns from the arguments. A switch is the
// exact, case-sensitive text "/strict", "/headers" or "/decode", recognised
// and removed wherever it stands, also inside an argument, in that order:
// "/strict" before "/headers", so that an argument without it reads as it
// always has, and "/decode" last for the same reason. Each argument then loses its
// surrounding spaces and double quotes; arguments left empty are dropped.
//
// A platform that hands over the whole command tail as one argument gets the
// same treatment: the tail is one pattern, spaces inside it included.
command parse_command(const std::vector<std::string>& arguments);

enum class action { harvest, show_help, show_version };

// What the patterns ask for beyond a harvest: a pattern that is exactly
// "--help", "-h" or the platform's own help switch (empty: none) asks for
// the usage, "--version" for the version; the first of them decides. A
// file of such a name is still read as "./-h".
action requested_action(const command& request, std::string_view platform_help_switch);

// The usage, the switches and the exit codes, a line each, for "--help".
std::vector<std::string> help_lines(std::string_view version,
                                    std::string_view platform_help_switch);

}  // namespace addrsieve
