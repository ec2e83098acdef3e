/*
 * Table-driven tests of the command-line layer. parse_command turns either separate arguments or
 * one whole command tail into switches, patterns and the place of a "--". unknown_option checks a
 * parsed command against a lookup of existing names, requested_action picks help, version or
 * harvest, and help_lines words the help to suit the form. Each test walks its rows in a loop, and
 * SCOPED_TRACE names the row's input so a failed expectation points at the row that broke.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace addrsieve {
namespace {

using lines = std::vector<std::string>;

TEST(command_line, switches_and_patterns) {
  // none is the options_end of a command with no "--". In this form a row with one gives the count
  // of patterns before the first "--": in {"/strict","a","--",...} only "a" precedes it, so 1.
  constexpr auto none = command::no_options_end;
  // Defaults let most rows give only arguments, headers_only and patterns; strict, decode and
  // options_end are spelled out where a row sets them.
  struct row {
    lines arguments;
    bool headers_only;
    lines patterns;
    bool strict = false;
    bool decode = false;
    std::size_t options_end = none;
  };
  // Switches match case-sensitively and only as a whole argument, so "/HEADERS", "/Strict" and
  // "/DECODE" stay patterns.
  const row rows[] = {
      {{"/headers", "*.txt"}, true, {"*.txt"}},
      {{"*.txt", "/headers"}, true, {"*.txt"}},
      // A switch counts only as a whole argument: inside one it is part of
      // the pattern, a path such as lib/wsgiref/headers.py included.
      {{"x/headersy.txt"}, false, {"x/headersy.txt"}},
      {{"/he/headersaders"}, false, {"/he/headersaders"}},
      {{"lib/wsgiref/headers.py"}, false, {"lib/wsgiref/headers.py"}},
      {{"/HEADERS", "*.txt"}, false, {"/HEADERS", "*.txt"}},
      {{" /headers"}, false, {"/headers"}},  // not the whole argument
      {{"\"my mail.txt\""}, false, {"my mail.txt"}},
      {{"my mail.txt", "/headers"}, true, {"my mail.txt"}},
      {{"mail/", "/headers"}, true, {"mail/"}},
      {{"a.eml", "b.eml", "c.eml"}, false, {"a.eml", "b.eml", "c.eml"}},  // shell-expanded, in order
      {{"", "  ", "\"\"", "/headers"}, true, {}},  // empty arguments are dropped
      {{}, false, {}},
      // Split arguments that hold a whole tail's words stay one pattern.
      {{"  *.txt  /headers "}, false, {"*.txt  /headers"}},
      {{"/strict", "*.txt"}, false, {"*.txt"}, true},
      {{"*.txt", "/headers", "/strict"}, true, {"*.txt"}, true},
      {{"mail/strict/a.eml"}, false, {"mail/strict/a.eml"}},
      {{"mail/strict/*"}, false, {"mail/strict/*"}},
      {{"/STRICT", "/Strict"}, false, {"/STRICT", "/Strict"}},
      {{"/decode", "a.gz"}, false, {"a.gz"}, false, true},
      {{"/DECODE"}, false, {"/DECODE"}},
      // "--" ends the options: every argument after it is a pattern.
      {{"/strict", "a", "--", "/headers", "-x", "--", "-"},
       false,
       {"a", "/headers", "-x", "--", "-"},
       true,
       false,
       1},
      {{"--", "--help"}, false, {"--help"}, false, false, 0},
      {{"--"}, false, {}, false, false, 0},
      // Options that are not switches stay among the patterns.
      {{"--help", "-x", "-"}, false, {"--help", "-x", "-"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    // A switch is matched against the argument before its outer spaces and quotes are trimmed. So
    // " /headers" becomes the pattern "/headers" and sets nothing, while arguments that trim to
    // empty are dropped.
    const command parsed = parse_command(r.arguments, command_form::arguments);
    EXPECT_EQ(parsed.headers_only, r.headers_only);
    EXPECT_EQ(parsed.strict, r.strict);
    EXPECT_EQ(parsed.decode, r.decode);
    EXPECT_EQ(parsed.patterns, r.patterns);
    EXPECT_EQ(parsed.options_end, r.options_end);
    // This form never reports an unknown switch and never sets whole_tail, whatever the row.
    EXPECT_EQ(parsed.unknown_switch, "");
    EXPECT_FALSE(parsed.whole_tail);
  }
}

TEST(command_line, a_whole_tail_is_one_pattern_and_its_switches_are_words) {
  constexpr auto none = command::no_options_end;
  struct row {
    std::string tail;
    bool headers_only;
    lines patterns;
    bool strict = false;
    bool decode = false;
    std::string unknown_switch = {};
    std::size_t options_end = none;
  };
  // A switch is cut out of the tail where it stands and the bytes around it stay. "a.txt /strict
  // b.txt" leaves "a.txt  b.txt" with two spaces, and only outer spaces, not tabs, are then
  // trimmed.
  const row rows[] = {
      {"/headers *.txt", true, {"*.txt"}},
      {"*.txt /headers", true, {"*.txt"}},
      {"  *.txt  /headers ", true, {"*.txt"}},
      {"/headers \"my mail.txt\"", true, {"my mail.txt"}},
      {"\"my mail.txt\"", false, {"my mail.txt"}},
      {"two names.txt", false, {"two names.txt"}},
      {"", false, {}},
      {"/headers", true, {}},
      // Inside a word the bytes are the pattern's.
      {"x/headersy.txt", false, {"x/headersy.txt"}},
      {"mail\\strict\\*", false, {"mail\\strict\\*"}},
      {"mail/strict/*", false, {"mail/strict/*"}},
      {"/headers/a.eml", false, {"/headers/a.eml"}},
      // Quotes hold a word together across spaces: no switch in there.
      {"\"a /strict b\"", false, {"a /strict b"}},
      {"\"a /strict b", false, {"a /strict b"}},  // unclosed: to the end
      {"\"/strict\"", false, {"/strict"}},
      // Taking a switch out leaves the rest of the tail as it was.
      {"a.txt /strict b.txt", false, {"a.txt  b.txt"}, true},
      {"a.txt\t/decode\tb.txt", false, {"a.txt\t\tb.txt"}, false, true},
      {"\t/headers", true, {"\t"}},  // a tab is not trimmed
      {" /strict *.txt /headers ", true, {"*.txt"}, true},
      {" a.gz /decode /strict ", false, {"a.gz"}, true, true},
      // A word that only a switch could be, but no known one.
      {"/Strict a.txt", false, {"/Strict a.txt"}, false, false, "/Strict"},
      {"/x /HEADERS", false, {"/x /HEADERS"}, false, false, "/x"},
      {"/mail/*.eml", false, {"/mail/*.eml"}},
      {"/mail\\a.eml", false, {"/mail\\a.eml"}},
      {"/?", false, {"/?"}},
      {"/a?", false, {"/a?"}},
      // "--" ends the options.
      {"/strict -- /headers -x", false, {"/headers -x"}, true, false, "", 0},
      {"-- /x", false, {"/x"}, false, false, "", 0},
      {"a.txt -- b", false, {"a.txt  b"}, false, false, "", 0},
      {"\"--\"", false, {"--"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.tail));
    // The tail is passed as the single element of the list, as one string.
    const command parsed = parse_command({r.tail}, command_form::whole_tail);
    EXPECT_EQ(parsed.headers_only, r.headers_only);
    EXPECT_EQ(parsed.strict, r.strict);
    EXPECT_EQ(parsed.decode, r.decode);
    EXPECT_EQ(parsed.patterns, r.patterns);
    EXPECT_EQ(parsed.unknown_switch, r.unknown_switch);
    // Whenever a tail holds "--", options_end is 0, since the tail yields one pattern whichever
    // side of the "--" its words stood.
    EXPECT_EQ(parsed.options_end, r.options_end);
    EXPECT_TRUE(parsed.whole_tail);
  }
}

TEST(command_line, unknown_options) {
  const std::set<std::string> existing = {"-x", "-dir"};
  lines asked;
  // The lookup records each name it is asked about in asked, and answers true only for names in
  // existing, which stand for files that are present.
  const auto names_existing = [&](std::string_view name) {
    asked.emplace_back(name);
    return existing.count(std::string(name)) != 0;
  };
  struct row {
    lines arguments;
    command_form form;
    std::string unknown;
  };
  // Short aliases keep each row on one line.
  constexpr auto split = command_form::arguments;
  constexpr auto tail = command_form::whole_tail;
  // The first option-like argument with no file of that name is reported. "-", "--help", "-h" and
  // "--version" are never reported, nor is anything after "--". A quoted argument is reported with
  // its quotes trimmed.
  const row rows[] = {
      {{"--bogus"}, split, "--bogus"},
      {{"a.txt", "-y", "--bogus"}, split, "-y"},  // the first one
      {{"-x"}, split, ""},                        // a file of that name
      {{"-dir"}, split, ""},
      {{"-", "--help", "-h", "--version", "a.txt"}, split, ""},
      {{"--", "-y"}, split, ""},
      {{"\"-y\""}, split, "-y"},
      {{"-y x"}, split, "-y x"},  // one argument, named whole
      {{"/Strict"}, split, ""},   // a path here
      {{"--bogus"}, tail, "--bogus"},
      {{"-y a.txt"}, tail, "-y"},  // the tail's first word
      {{"-x"}, tail, ""},
      {{"-- -y"}, tail, ""},
      {{"/Strict a.txt"}, tail, "/Strict"},
      {{"/strict --bogus /x"}, tail, "/x"},
      {{"-- /x"}, tail, ""},
      {{"a.txt -y"}, tail, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    // The same lookup and its log serve every row, so asked holds names from all of them until it
    // is cleared below.
    EXPECT_EQ(unknown_option(parse_command(r.arguments, r.form), names_existing), r.unknown);
  }
  // Only what starts with "-" is looked up.
  asked.clear();
  // Of these, "a" and "/b" do not start with "-", and a lone "-" is not looked up either, so only
  // "-x" reaches the lookup.
  EXPECT_EQ(unknown_option(parse_command({"a", "-", "-x", "/b"}, split), names_existing), "");
  EXPECT_EQ(asked, (lines{"-x"}));
}

TEST(command_line, help_and_version_are_asked_for_before_any_double_dash) {
  struct row {
    lines arguments;
    command_form form;
    action wanted;
  };
  // The first of help and version in argument order wins, and only ahead of a "--". A "-h" before
  // a "--" still asks for help, but "--help" after one is a pattern.
  const row rows[] = {
      {{"a", "--help"}, command_form::arguments, action::show_help},
      {{"--version", "-h"}, command_form::arguments, action::show_version},
      {{"--", "--help"}, command_form::arguments, action::harvest},
      {{"-h", "--"}, command_form::arguments, action::show_help},
      {{"/strict /?"}, command_form::whole_tail, action::show_help},
      {{"-- --help"}, command_form::whole_tail, action::harvest},
      {{"--help /x"}, command_form::whole_tail, action::harvest},  // one pattern
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    // "/?" is passed as the help switch. In the tail "/strict /?" it asks for help, while "--help
    // /x" is a single pattern and so harvests.
    EXPECT_EQ(requested_action(parse_command(r.arguments, r.form), "/?"), r.wanted);
  }
}

// Whether some line of the help holds text.
bool says(const lines& help, std::string_view text) {
  // A substring match on any line, so a row may name a fragment of a longer help line.
  return std::any_of(help.begin(), help.end(), [text](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
}

TEST(command_line, the_help_describes_the_command_line_as_it_comes) {
  struct row {
    command_form form;
    std::string_view help_switch;
    std::vector<std::string_view> said;
    std::vector<std::string_view> not_said;
  };
  // The argument form gets an empty help switch, and its help must not mention "/?"; the tail form
  // names "/?" beside "-h" and "--help".
  const row rows[] = {
      {command_form::arguments, "",
       {"PATTERN|- ...", "several patterns may be given", "every argument after it is a pattern",
        "  -h, --help      this text"},
       {"one pattern", "/?", "console"}},
      {command_form::whole_tail, "/?",
       {"The command line is one pattern, spaces", "the rest of the line is the pattern",
        "  /?, -h, --help  this text", "shown on the console"},
       {"PATTERN|- ...", "several patterns", "argument", "terminal"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.form == command_form::arguments ? "arguments" : "whole tail");
    const lines help = help_lines("1.2.3", r.help_switch, r.form);
    // Whatever the form, the first help line carries the version string given to help_lines.
    EXPECT_EQ(help.front(),
              "addrsieve 1.2.3: harvests all unique email addresses from a file or set of files");
    // Streaming the text into the failure message shows which expected phrase was missing or
    // present.
    for (const std::string_view text : r.said) EXPECT_TRUE(says(help, text)) << text;
    for (const std::string_view text : r.not_said) EXPECT_FALSE(says(help, text)) << text;
  }
}

}  // namespace
}  // namespace addrsieve
