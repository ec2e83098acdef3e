#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace addrsieve {
namespace {

TEST(command_line, switches_and_patterns) {
  struct row {
    std::vector<std::string> arguments;
    bool headers_only;
    std::vector<std::string> patterns;
    bool strict = false;
    bool decode = false;
  };
  const row rows[] = {
      {{"/headers", "*.txt"}, true, {"*.txt"}},
      {{"*.txt", "/headers"}, true, {"*.txt"}},
      {{"x/headersy.txt"}, true, {"xy.txt"}},
      {{"/he/headersaders"}, true, {"/headers"}},  // one pass of removal
      {{"/HEADERS", "*.txt"}, false, {"/HEADERS", "*.txt"}},
      {{"\"my mail.txt\""}, false, {"my mail.txt"}},
      {{"my mail.txt", "/headers"}, true, {"my mail.txt"}},
      {{"mail/", "/headers"}, true, {"mail/"}},
      {{"a.eml", "b.eml", "c.eml"}, false, {"a.eml", "b.eml", "c.eml"}},  // shell-expanded, in order
      {{"", "  ", "\"\"", "/headers"}, true, {}},  // empty arguments are dropped
      {{}, false, {}},
      // The whole command tail as one argument, as a platform without
      // argument splitting hands it over: one pattern, inner spaces kept.
      {{"  *.txt  /headers "}, true, {"*.txt"}},
      {{"/headers \"my mail.txt\""}, true, {"my mail.txt"}},
      {{"two names.txt"}, false, {"two names.txt"}},
      // "/strict" is read the same way, and before "/headers".
      {{"/strict", "*.txt"}, false, {"*.txt"}, true},
      {{"*.txt", "/headers", "/strict"}, true, {"*.txt"}, true},
      {{" /strict *.txt /headers "}, true, {"*.txt"}, true},
      {{"mail/strict/a.eml"}, false, {"mail/a.eml"}, true},
      {{"/STRICT", "/Strict"}, false, {"/STRICT", "/Strict"}},
      {{"/he/strictaders"}, true, {}, true},      // "/headers" once "/strict" is gone
      {{"/stri/headersct"}, true, {"/strict"}},   // read as it always was
      {{"/st/strictrict"}, false, {"/strict"}, true},
      // "/decode" likewise, after the other two.
      {{"/decode", "a.gz"}, false, {"a.gz"}, false, true},
      {{" a.gz /decode /strict "}, false, {"a.gz"}, true, true},
      {{"/DECODE"}, false, {"/DECODE"}},
      {{"/hea/decodeders"}, false, {"/headers"}, false, true},  // read as it always was
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.arguments));
    const command parsed = parse_command(r.arguments);
    EXPECT_EQ(parsed.headers_only, r.headers_only);
    EXPECT_EQ(parsed.strict, r.strict);
    EXPECT_EQ(parsed.decode, r.decode);
    EXPECT_EQ(parsed.patterns, r.patterns);
  }
}

}  // namespace
}  // namespace addrsieve
