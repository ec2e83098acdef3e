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

TEST(wildcard, letters_in_any_case_where_asked) {
  EXPECT_TRUE(wildcard_match("*.eml", "A.EML", true));
  EXPECT_TRUE(wildcard_match("Mail?", "mAILs", true));
  EXPECT_FALSE(wildcard_match("*.eml", "A.EML"));
  EXPECT_FALSE(wildcard_match("\xe9*", "\xc9x", true));  // ASCII letters only
}

TEST(wildcard, tree_patterns) {
  struct row {
    std::string pattern;
    bool is_tree;
    std::string base, rest;
  };
  const row rows[] = {
      {"mail/**", true, "mail/", ""},
      {"mail/**/*.eml", true, "mail/", "*.eml"},
      {"**", true, "", ""},
      {"**/cur/*", true, "", "cur/*"},
      {"a/b/**/**/x", true, "a/b/", "**/x"},  // the first one splits
      {"mail/a**b", false, "", ""},           // inside a name: a "*" like any other
      {"mail/**x/y", false, "", ""},
      {"mail/*", false, "", ""},
      {"", false, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    const tree_pattern tree = split_tree(r.pattern, "/");
    EXPECT_EQ(tree.is_tree, r.is_tree);
    EXPECT_EQ(tree.base, r.base);
    EXPECT_EQ(tree.rest, r.rest);
  }
  EXPECT_EQ(split_tree("C:**\\*.eml", "\\/:").base, "C:");
}

TEST(wildcard, tree_matches) {
  struct row {
    std::string rest, path;
    bool match;
  };
  const row rows[] = {
      {"", "a.eml", true},  // every file at any depth
      {"", "cur/1/a.eml", true},
      {"*.eml", "a.eml", true},  // none of the folders included
      {"*.eml", "cur/a.eml", true},
      {"*.eml", "x/y/z/a.eml", true},
      {"*.eml", "cur/a.txt", false},
      {"*.eml", "a.eml/b.txt", false},  // a folder's name is no file's
      {"cur/*", "cur/a", true},
      {"cur/*", "box/cur/a", true},
      {"cur/*", "cur/new/a", false},
      {"cur/*", "a", false},
      {"cur/**", "cur/new/a", true},  // a final "**": any depth below
      {"cur/**", "cur/a", true},
      {"cur/**", "cur", false},       // a file named like the folder
      {"**/b/*.txt", "a/b/c.txt", true},
      {"a/**/c/*", "a/c/x", true},
      {"a/**/c/*", "z/a/q/r/c/x", true},
      {"a/**/c/*", "a/q/x", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.rest + " " + r.path);
    EXPECT_EQ(tree_matcher(r.rest, "/").matches(r.path), r.match);
  }
  EXPECT_TRUE(tree_matcher("Cur\\*.EML", "\\/", true).matches("box\\cur\\a.eml"));
  EXPECT_FALSE(tree_matcher("Cur\\*.EML", "\\/").matches("box\\cur\\a.eml"));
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
