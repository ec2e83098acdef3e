#include "unwrap/layer_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gzip_support.h"
#include "zip_support.h"

namespace addrsieve {
namespace {

using testing_support::gzip_member;
using testing_support::string_access;
using testing_support::string_source;
using testing_support::utf16_text;
using testing_support::zip_file;
using kind = unwrap_step::kind;

// One step as the tests compare it: its kind and path, and then either
// the text read to its end (with how its reading ended) or the problem.
struct seen {
  kind what;
  std::string path;
  std::string text_or_why;
  bool markup = false;
  bool operator==(const seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const seen& step) {
  return out << static_cast<int>(step.what) << " [" << step.path << "] " << step.text_or_why
             << (step.markup ? " (markup)" : "");
}

// Every step of the bytes, read by their central directory where
// at_random, else in order; each text read in reads of `step` bytes.
std::vector<seen> walk(const std::string& bytes, bool at_random, member_budget budget = {},
                       std::size_t read_size = 4096) {
  string_source in_order(bytes);
  string_access random(bytes);
  layer_stack stack(in_order, at_random ? &random : nullptr, budget);
  std::vector<seen> steps;
  unwrap_step step;
  while (stack.next(step)) {
    seen one{step.what, step.path, step.why.reason, step.markup};
    if (step.what == kind::text) {
      std::string buffer(read_size, '\0');
      for (;;) {
        std::size_t got = 0;
        const io_status read = stack.text().read(buffer.data(), read_size, got);
        one.text_or_why.append(buffer, 0, got);
        if (!read.ok) {
          one.text_or_why += " | " + read.reason;
          break;
        }
        if (got < read_size) break;
      }
    }
    steps.push_back(std::move(one));
    if (steps.size() > 100) break;
  }
  return steps;
}

TEST(layer_stack, opens_each_layer_by_its_first_bytes_and_names_each_text) {
  const std::string page = "<?xml version=\"1.0\"?><p>a&#64;b.org</p>";
  const std::string inner = zip_file({{.name = "deep.txt", .text = "deep", .deflated = true}});
  const std::string zip = zip_file({
      {.name = "dir/"},
      {.name = "page.xhtml", .text = page, .deflated = true},
      {.name = "notes.gz", .text = gzip_member("inflated")},
      {.name = "wide.txt", .text = utf16_text("<html>wide</html>", true), .deflated = true},
      {.name = "inner.zip", .text = inner},
      {.name = "locked", .text = "x", .encrypted = true},
  });
  const std::vector<seen> expected = {
      {kind::text, "page.xhtml", page, true},
      {kind::text, "notes.gz", "inflated"},
      {kind::text, "wide.txt", "<html>wide</html>", true},
      {kind::container, "inner.zip", ""},
      {kind::text, "inner.zip > deep.txt", "deep"},
      {kind::problem, "locked", "the member is encrypted"},
  };
  for (const bool at_random : {true, false}) {
    SCOPED_TRACE(at_random ? "by directory" : "in order");
    EXPECT_EQ(walk(zip, at_random), expected);
    // The same zip inside a gzip stream is read in order, with the same
    // texts.
    EXPECT_EQ(walk(gzip_member(zip), at_random), expected);
  }
  // Damage after the gzip stream that holds a zip or a mail is told once
  // their texts are read.
  const std::string zip_then_junk = gzip_member(zip_file({{.name = "a", .text = "a"}})) + "JUNK";
  const std::string mail_then_junk = gzip_member("From: a@b.org\r\n\r\nhi\r\n") + "JUNK";
  for (const std::string& damaged : {zip_then_junk, mail_then_junk}) {
    const std::vector<seen> steps = walk(damaged, true);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].what, kind::text);
    EXPECT_EQ(steps[1], (seen{kind::problem, "",
                              "the compressed data is damaged (incorrect header check)"}));
  }
  // Plain bytes are one text with no path, markup or not.
  EXPECT_EQ(walk("plain a@b.org", true), (std::vector<seen>{{kind::text, "", "plain a@b.org"}}));
  EXPECT_EQ(walk("  <!doctype html>", false),
            (std::vector<seen>{{kind::text, "", "  <!doctype html>", true}}));
}

TEST(layer_stack, reads_layers_deeper_than_the_limit_as_their_bytes) {
  // gzip in gzip, four deep: the fourth layer's bytes are read as they are.
  std::string bytes = "text";
  for (int i = 0; i < max_layers + 1; ++i) bytes = gzip_member(bytes);
  const std::vector<seen> steps = walk(bytes, true);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].what, kind::problem);
  EXPECT_EQ(steps[0].text_or_why,
            "it lies more than 4 layers deep; its bytes are read as they are");
  EXPECT_EQ(steps[1].what, kind::text);
  EXPECT_EQ(steps[1].text_or_why, gzip_member("text"));
}

TEST(layer_stack, members_stop_at_the_budget_and_the_rest_of_the_file_is_passed_over) {
  const std::string thousand(1000, 'm');
  const std::string zip = zip_file({{.name = "one", .text = thousand, .deflated = true},
                                    {.name = "two", .text = thousand, .deflated = true},
                                    {.name = "three", .text = thousand, .deflated = true}});
  const std::string over = " | its members hold more than 1500 bytes plus 0 times the file's own "
                           "bytes; the rest of the file is passed over";
  for (const bool at_random : {true, false}) {
    for (const std::size_t read_size : {std::size_t{1}, std::size_t{333}, std::size_t{4096}}) {
      SCOPED_TRACE(std::to_string(read_size) + (at_random ? " by directory" : " in order"));
      EXPECT_EQ(walk(zip, at_random, {1500, 0}, read_size),
                (std::vector<seen>{{kind::text, "one", thousand},
                                   {kind::text, "two", thousand.substr(0, 500) + over}}));
    }
  }
  // The budget grows with the file's own bytes read.
  EXPECT_EQ(walk(zip, true, {0, 1000}).size(), 3u);
}

}  // namespace
}  // namespace addrsieve
