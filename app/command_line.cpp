/*
 * Turns the platform's command line into a command, then answers questions about it: which action
 * it asks for, which option is unknown, and what the help text says. Arguments split by the shell
 * are matched one by one. A whole command tail is cut into words at spaces or tabs outside double
 * quotes; its switch words are dropped and the rest stays one pattern. Both forms record in
 * command::options_end where "--" ended the options, and requested_action and unknown_option look
 * only at the patterns before that point.
 */
#include "app/command_line.h"

#include <algorithm>

#include "app/text_ops.h"

namespace addrsieve {
namespace {

constexpr std::string_view options_end_argument = "--";

// Sets the flag of the switch that text is exactly; false when it is none.
bool take_switch(std::string_view text, command& result) {
  // Case matters: "/Strict" is no switch. In a whole tail, looks_like_switch catches it instead.
  if (text == "/strict") {
    result.strict = true;
  } else if (text == "/headers") {
    result.headers_only = true;
  } else if (text == "/decode") {
    result.decode = true;
  } else {
    return false;
  }
  return true;
}

// A word of a whole tail that can only have been meant as a switch: "/"
// and a name without any further path separator or wildcard ("/Strict",
// "/x"). "/mail/*.eml" is a pattern, and so is "/?", the help switch.
bool looks_like_switch(std::string_view word) {
  // The search starts at index 1, past the leading slash, so "/" alone also counts as switch-like.
  return !word.empty() && word.front() == '/' &&
         word.find_first_of("/\\*?", 1) == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) { return trim_any(trim_spaces(text), "\" "); }

// A whole command tail: its switch words are taken out and the rest, as it
// was, is one pattern.
void parse_tail(std::string_view tail, command& result) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // rest keeps every blank and every word that is not a switch, in order, so the pattern's inner
  // spacing survives when the switches are removed: "/strict  my mail.eml" leaves rest as "  my
  // mail.eml" before trimming.
  std::string rest;
  bool options_ended = false;
  std::size_t at = 0;
  while (at < tail.size()) {
    if (blank(tail[at])) {
      rest += tail[at++];
      continue;
    }
    // A word runs to the next space or tab outside double quotes (an
    // unclosed quote: to the end).
    const std::size_t start = at;
    bool quoted = false;
    while (at < tail.size() && (quoted || !blank(tail[at]))) {
      // Quotes toggle, so "a b" in quotes is one word, and so is x"y z". An unclosed quote runs
      // the word to the end of the tail.
      if (tail[at] == '"') quoted = !quoted;
      ++at;
    }
    const std::string_view word = tail.substr(start, at - start);
    if (!options_ended) {
      // A switch word and "--" are dropped without touching rest. The blanks around them stay, to
      // be trimmed or kept inside the pattern.
      if (take_switch(word, result)) continue;
      if (word == options_end_argument) {
        options_ended = true;
        continue;
      }
      // Only the first switch-like word is recorded. It still falls through into rest, so it is
      // also part of the pattern.
      if (result.unknown_switch.empty() && looks_like_switch(word)) result.unknown_switch = word;
    }
    rest += word;
  }
  const std::string_view pattern = trimmed(rest);
  // A whole tail gives one pattern, so a "--" anywhere in it sets options_end to 0: every pattern
  // comes after the options.
  if (options_ended) result.options_end = 0;
  if (!pattern.empty()) result.patterns.emplace_back(pattern);
}

bool is_help(std::string_view pattern, std::string_view platform_help_switch) {
  return pattern == "--help" || pattern == "-h" ||
         (!platform_help_switch.empty() && pattern == platform_help_switch);
}

}  // namespace

command parse_command(const std::vector<std::string>& arguments, command_form form) {
  command result;
  if (form == command_form::whole_tail) {
    result.whole_tail = true;
    for (const std::string& tail : arguments) parse_tail(tail, result);
    return result;
  }
  for (const std::string& argument : arguments) {
    // Once "--" is seen, a switch or a second "--" becomes a pattern like any other argument.
    if (result.options_end == command::no_options_end) {
      if (take_switch(argument, result)) continue;
      if (argument == options_end_argument) {
        // This is the index the next pattern will get: "/strict a -- b" gives patterns a and b
        // with options_end 1, so only b lies beyond the options.
        result.options_end = result.patterns.size();
        continue;
      }
    }
    const std::string_view pattern = trimmed(argument);
    // An argument of only spaces or quotes trims to nothing and is dropped, after "--" as well.
    if (!pattern.empty()) result.patterns.emplace_back(pattern);
  }
  return result;
}

action requested_action(const command& request, std::string_view platform_help_switch) {
  // Without "--", options_end is the largest size_t; the min caps it at the pattern count.
  const std::size_t end = std::min(request.options_end, request.patterns.size());
  for (std::size_t i = 0; i < end; ++i) {
    const std::string& pattern = request.patterns[i];
    // The first pattern of either kind decides: the patterns "--version" then "-h" show the
    // version.
    if (is_help(pattern, platform_help_switch)) return action::show_help;
    if (pattern == "--version") return action::show_version;
  }
  return action::harvest;
}

std::string unknown_option(const command& request,
                           const std::function<bool(std::string_view)>& names_existing) {
  if (!request.unknown_switch.empty()) return request.unknown_switch;
  const std::size_t end = std::min(request.options_end, request.patterns.size());
  for (std::size_t i = 0; i < end; ++i) {
    const std::string_view pattern = request.patterns[i];
    if (pattern.size() < 2 || pattern.front() != '-') continue;  // "-" is standard input
    // With an empty platform switch, only --help and -h are skipped here, besides --version.
    if (is_help(pattern, {}) || pattern == "--version") continue;
    // A pattern that names_existing accepts is read as a file, not reported.
    if (names_existing(pattern)) continue;
    // A whole tail's pattern may hold spaces: "-x foo bar" reports "-x".
    if (request.whole_tail) return std::string(pattern.substr(0, pattern.find_first_of(" \t")));
    return std::string(pattern);
  }
  return {};
}

std::vector<std::string> help_lines(std::string_view version, std::string_view platform_help_switch,
                                    command_form given_form) {
  // A platform switch "/?" makes this "/?, -h, --help".
  std::string help_forms = "-h, --help";
  if (!platform_help_switch.empty()) {
    help_forms = std::string(platform_help_switch) + ", " + help_forms;
  }
  const auto option = [](std::string form, std::string_view meaning) {
    // The form is padded to 16 characters, or to its length plus 2 when that is more: "--version"
    // (9) becomes 16 wide, so its meaning starts 18 characters in, as on continuation lines with
    // an empty form.
    form.resize(std::max<std::size_t>(form.size() + 2, 16), ' ');
    return "  " + form + std::string(meaning);
  };
  // A whole tail is one pattern, its switches being words of it; where it
  // comes, the display is a console.
  const bool tail = given_form == command_form::whole_tail;
  const std::string terminal = tail ? "console" : "terminal";
  std::vector<std::string> lines = {
      "addrsieve " + std::string(version) +
          ": harvests all unique email addresses from a file or set of files",
      "",
      std::string("usage: addrsieve [/strict] [/headers] [/decode] PATTERN|-") +
          (tail ? "" : " ..."),
      "",
      option("PATTERN", "a file, a folder ending in a path separator (all its files),"),
      option("", "or file names with the wildcards * and ?; a folder ** stands for"),
  };
  // Only the argument form's text says that several patterns may be given; the tail form says that
  // its spaces belong to the one pattern.
  if (tail) {
    lines.push_back(option("", "any depth of folders. The command line is one pattern, spaces"));
    lines.push_back(option("", "included, once its switches are taken out"));
  } else {
    lines.push_back(option("", "any depth of folders (quote it); several patterns may be given"));
  }
  const std::vector<std::string> switches = {
      option("-", "standard input, read once (not a " + terminal + ")"),
      option("/headers", "only addresses on lines holding \"from:\" or \"to:\" (not \"-to:\")"),
      option("/strict", "addresses as mail systems read them: hyphens kept, a trailing"),
      option("", "full stop dropped, only names with a real domain"),
      option("/decode", "gzip files read uncompressed, UTF-16 files (with a byte-order"),
      option("", "mark) read as their text, zip-based files (docx, odt, epub, jar,"),
      option("", "zip) member by member, markup also as its text, PDF as the text"),
      option("", "its pages show, mail by its MIME parts, to 4 layers deep"),
      option(help_forms, "this text"),
      option("--version", "the version"),
      tail ? option("--", "ends the switches: the rest of the line is the pattern")
           : option("--", "ends the options: every argument after it is a pattern"),
      "",
  };
  lines.insert(lines.end(), switches.begin(), switches.end());
  // The escape example follows the form: .\-x for a whole tail, ./-x for arguments.
  if (tail) {
    lines.insert(lines.end(),
                 {"A switch counts only as a word of its own outside double quotes, never",
                  "inside a pattern. A word /name that is no switch, or a pattern that starts",
                  "with - and is neither an option nor an existing file, is an error (name a",
                  "file -x as .\\-x, or after --)."});
  } else {
    lines.insert(lines.end(),
                 {"A switch counts only standing on its own, never inside a pattern. An",
                  "argument that starts with - and is neither an option nor an existing file",
                  "is an error (name a file -x as ./-x, or after --)."});
  }
  const std::vector<std::string> rest = {
      "",
      "The sorted list goes to standard output; the progress and each address as",
      "it is first found are shown on the " + terminal + ", and errors and warnings also",
      "reach standard error when that is no " + terminal + ".",
      "",
      "exit codes:",
      "  0  every file read and the list written",
      "  1  nothing to scan: no pattern, no file matched, or an unknown option",
      "  2  a file or folder could not be read, memory ran out, or the list could",
      "     not be written",
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

}  // namespace addrsieve
