#include "harvest/mail_address.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reference_scanner.h"

namespace addrsieve {
namespace {

TEST(mail_address, trimming_takes_full_stops_and_hyphens_from_both_ends_and_apostrophes_from_the_start) {
  EXPECT_EQ(trim_run("..-a.b-c@d.e-.-"), "a.b-c@d.e");
  EXPECT_EQ(trim_run("a@b.cd"), "a@b.cd");
  EXPECT_EQ(trim_run(".-.-"), "");
  EXPECT_EQ(trim_run(""), "");
  EXPECT_EQ(trim_run("'.'o'c@d.ef"), "o'c@d.ef");
  EXPECT_EQ(trim_run("''"), "");
  EXPECT_EQ(trim_run("a'"), "a'");  // a run's end never holds one after its "@"
}

TEST(mail_address, local_parts) {
  struct row {
    std::string local;
    bool accepted;
  };
  const row rows[] = {
      {"916805", true},       // only digits: every Debian bug's address
      {"0", true},
      {"1.5", false},         // digits and full stops
      {"1.", false},
      {".", false},
      {"1.5a", true},
      {"tiarnan.o'corrain", true},
      {"'", true},
      {"list-bounces+user=example.org", true},
      {"a..b", false},
      {std::string(64, '7'), true},
      {std::string(65, '7'), false},
      {"", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.local);
    EXPECT_EQ(is_mail_local_part(r.local), r.accepted);
    // Through the whole rule too, with a short domain and a long one.
    EXPECT_EQ(is_mail_address(r.local + "@example.org"), r.accepted);
    EXPECT_EQ(is_mail_address(r.local + "@" + std::string(60, 'd') + ".example.org"), r.accepted);
  }
}

// Candidates of every length up to well past the longest address, made of
// address bytes in the pieces that the rule turns on: the rule agrees with
// the reference's plain reading of it on each (candidates with a short
// domain and the others are judged by different code), whether it finds
// the "@" itself or is told where it is.
TEST(mail_address, agrees_with_the_plain_rule_on_random_candidates) {
  static const std::vector<std::string> pieces = {
      "@", ".", ".", "-", "a", "Z", "q", "7", "0", "+", "_", "xn--", "XN--", "com", "de",
      "p1ai", "example", "..", "-.", ".-", "@x.", "a@b.cd", "'", "=", "1", "9.",
      std::string(30, 'k'),
      std::string(63, 'n') + ".", std::string(20, '9')};
  std::mt19937 random(18);
  std::uniform_int_distribution<std::size_t> count(0, 14), piece(0, pieces.size() - 1);
  int accepted = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string candidate;
    for (std::size_t n = count(random); n > 0; --n) candidate += pieces[piece(random)];
    const bool expected = testing_support::literal::strict_accepts(candidate);
    ASSERT_EQ(is_mail_address(candidate), expected) << testing::PrintToString(candidate);
    const std::size_t at = candidate.find('@');
    if (at != std::string::npos) {
      ASSERT_EQ(is_mail_address(candidate, at), expected) << testing::PrintToString(candidate);
    }
    accepted += expected ? 1 : 0;
  }
  EXPECT_GT(accepted, 1000);  // the rounds reach the accepting paths too
}

}  // namespace
}  // namespace addrsieve
