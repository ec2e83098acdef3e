#include "harvest/mail_address.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reference_scanner.h"

namespace addrsieve {
namespace {

TEST(mail_address, trimming_takes_full_stops_and_hyphens_from_both_ends_only) {
  EXPECT_EQ(trim_stops_and_hyphens("..-a.b-c@d.e-.-"), "a.b-c@d.e");
  EXPECT_EQ(trim_stops_and_hyphens("a@b.cd"), "a@b.cd");
  EXPECT_EQ(trim_stops_and_hyphens(".-.-"), "");
  EXPECT_EQ(trim_stops_and_hyphens(""), "");
}

// Candidates of every length up to well past the longest address, made of
// address bytes in the pieces that the rule turns on: the rule agrees with
// the reference's plain reading of it on each (candidates with a short
// domain and the others are judged by different code), whether it finds
// the "@" itself or is told where it is.
TEST(mail_address, agrees_with_the_plain_rule_on_random_candidates) {
  static const std::vector<std::string> pieces = {
      "@", ".", ".", "-", "a", "Z", "q", "7", "0", "+", "_", "xn--", "XN--", "com", "de",
      "p1ai", "example", "..", "-.", ".-", "@x.", "a@b.cd", std::string(30, 'k'),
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
