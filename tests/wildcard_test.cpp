#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace addrsieve {
namespace {

using namespace std::string_literals;

TEST(wildcard, matches) {
  struct row {
    std::string pattern, name;
    bool match;
  };
  const row rows[] = {
      {"*", "anything.txt", true},
      {"*", "", true},
      {"*.txt", "a.txt", true},
      {"*.txt", ".txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "a.TXT", false},  // case-sensitive
      {"*.*", "README", true},    // "*.*" takes names without a dot too
      {"*.*", "a.b", true},
      {"a*.*", "abc", false},     // only the bare "*.*" is special
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*b*c", "aXXbYYbZZc", true},
      {"a*b*c", "aXXbYYbZZ", false},
      {"*ab", "aab", true},      // backtracking after a false start
      {"**a**", "xxa", true},
      {"[ab].txt", "[ab].txt", true},  // no bracket classes
      {"[ab].txt", "a.txt", false},
      {"\\*.txt", "\\x.txt", true},    // no escapes: backslash is a byte
      {"mail.eml", "mail.eml", true},
      {"mail.eml", "mail.emlx", false},
      {"a\xe9*", "a\xe9t\xe9.txt", true},  // bytes above 127
      {"*\0*"s, "x\0y"s, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("pattern=" + r.pattern + " name=" + r.name);
    EXPECT_EQ(wildcard_match(r.pattern, r.name), r.match);
  }
}

TEST(wildcard, long_names_do_not_blow_up) {
  // Many stars against a long near-miss: must finish (no exponential
  // backtracking) and give the right answer.
  const std::string name(5000, 'a');
  EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(wildcard_match("*a*a*a*a*a*a*a*a", name));
}

TEST(wildcard, has_wildcards) {
  EXPECT_TRUE(has_wildcards("*.txt"));
  EXPECT_TRUE(has_wildcards("a?"));
  EXPECT_FALSE(has_wildcards("plain.txt"));
  EXPECT_FALSE(has_wildcards(""));
}

}  // namespace
}  // namespace addrsieve
