#include "app/command_line.h"

#include <algorithm>

#include "app/text_ops.h"

namespace addrsieve {

command parse_command(const std::vector<std::string>& arguments) {
  static constexpr std::string_view strict_switch = "/strict";
  static constexpr std::string_view header_switch = "/headers";
  static constexpr std::string_view decode_switch = "/decode";
  command result;
  for (const std::string& argument : arguments) {
    std::string text = argument;
    const auto take_switch = [&text](std::string_view name, bool& flag) {
      if (text.find(name) == std::string::npos) return;
      flag = true;
      text = remove_text(text, name);
    };
    take_switch(strict_switch, result.strict);
    take_switch(header_switch, result.headers_only);
    take_switch(decode_switch, result.decode);
    const std::string_view pattern = trim_any(trim_spaces(text), "\" ");
    if (!pattern.empty()) result.patterns.emplace_back(pattern);
  }
  return result;
}

action requested_action(const command& request, std::string_view platform_help_switch) {
  for (const std::string& pattern : request.patterns) {
    if (pattern == "--help" || pattern == "-h" ||
        (!platform_help_switch.empty() && pattern == platform_help_switch)) {
      return action::show_help;
    }
    if (pattern == "--version") return action::show_version;
  }
  return action::harvest;
}

std::vector<std::string> help_lines(std::string_view version,
                                    std::string_view platform_help_switch) {
  std::string help_forms = "-h, --help";
  if (!platform_help_switch.empty()) {
    help_forms = std::string(platform_help_switch) + ", " + help_forms;
  }
  const auto option = [](std::string form, std::string_view meaning) {
    form.resize(std::max<std::size_t>(form.size() + 2, 16), ' ');
    return "  " + form + std::string(meaning);
  };
  return {
      "addrsieve " + std::string(version) +
          ": harvests all unique email addresses from a file or set of files",
      "",
      "usage: addrsieve [/strict] [/headers] [/decode] PATTERN|- ...",
      "",
      option("PATTERN", "a file, a folder ending in a path separator (all its files),"),
      option("", "or file names with the wildcards * and ?; a folder ** stands for"),
      option("", "any depth of folders (quote it); several patterns may be given"),
      option("-", "standard input, read once (not a terminal)"),
      option("/headers", "only addresses on lines holding \"from:\" or \"to:\" (not \"-to:\")"),
      option("/strict", "addresses as mail systems read them: hyphens kept, a trailing"),
      option("", "full stop dropped, only names with a real domain"),
      option("/decode", "gzip files read uncompressed, UTF-16 files (with a byte-order"),
      option("", "mark) read as their text"),
      option(help_forms, "this text"),
      option("--version", "the version"),
      "",
      "The sorted list goes to standard output; the progress and each address as",
      "it is first found are shown on the terminal, and errors and warnings also",
      "reach standard error when that is no terminal.",
      "",
      "exit codes:",
      "  0  every file read and the list written",
      "  1  nothing to scan: no pattern, or no file matched",
      "  2  a file or folder could not be read, memory ran out, or the list could",
      "     not be written",
  };
}

}  // namespace addrsieve
