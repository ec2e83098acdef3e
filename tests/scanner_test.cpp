#include "harvest/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reference_scanner.h"
#include "scan_in_pieces.h"

namespace addrsieve {
namespace {

using namespace std::string_literals;
using addresses = std::vector<std::string>;
namespace literal = testing_support::literal;

constexpr scan_mode plain{false, false};
constexpr scan_mode headers{true, false};
constexpr scan_mode strict{false, true};
constexpr scan_mode strict_headers{true, true};
constexpr scan_mode every_mode[] = {plain, headers, strict, strict_headers};

std::string name_of(scan_mode mode) {
  return std::string(mode.headers_only ? " /headers" : "") + (mode.strict ? " /strict" : "");
}

addresses scan(std::string_view buffer, scan_mode mode) {
  addresses found;
  scan_buffer_for_addresses(buffer, mode, delimiters_of(mode),
                            [&](std::string_view address) { found.emplace_back(address); });
  return found;
}

// The addresses found when buffer is fed in pieces (see scan_in_pieces.h);
// the scanner must never claim more bytes than it was given.
addresses scan_in_pieces(std::string_view buffer, scan_mode mode,
                         const std::vector<std::size_t>& cuts) {
  testing_support::pieces_result result = testing_support::scan_in_pieces(buffer, mode, cuts);
  EXPECT_FALSE(result.overran);
  // The strict mode keeps no more of an open run than can still become an
  // address.
  if (mode.strict) {
    EXPECT_LE(result.most_kept, longest_mail_address + 4);
  }
  return std::move(result.addresses);
}

std::vector<std::size_t> every(std::size_t block, std::size_t size) {
  return std::vector<std::size_t>(size / std::max<std::size_t>(block, 1) + 1, block);
}

TEST(scanner, delimiter_set_is_every_byte_outside_the_alphabet) {
  const byte_set delimiters = build_delimiter_set();
  int count = 0;
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    const bool in_alphabet = address_alphabet.find(static_cast<char>(byte)) != std::string_view::npos;
    EXPECT_EQ(delimiters.contains(byte), !in_alphabet) << value;
    count += delimiters.contains(byte) ? 1 : 0;
  }
  EXPECT_EQ(count, 190);
}

TEST(scanner, candidates_and_their_tests) {
  struct row {
    std::string buffer;
    addresses expected;
  };
  const row rows[] = {
      {"Write to Joe.Bloggs@Example.COM today", {"joe.bloggs@example.com"}},
      {"<joe@example.com>", {"joe@example.com"}},
      {"(a@b.cd),\"e@f.gh\";i@j.kl:m@n.op", {"a@b.cd", "e@f.gh", "i@j.kl", "m@n.op"}},
      {"first-last@example.com", {"last@example.com"}},  // the hyphen ends a candidate
      {"joe@my", {}},                                    // no full stop after the "@"
      {"joe@example.com.", {"joe@example.com."}},
      {"joe@example.", {}},  // the only full stop is the last byte
      {"joe@localhost", {}},
      {"123@example.com", {}},  // local part only digits
      {"1.5@example.com", {}},  // only digits and a full stop
      {"...@example.com", {}},
      {"1a@example.com", {"1a@example.com"}},
      {"@example.com", {}},  // empty local part
      {"a@b@example.com", {"a@b@example.com"}},  // one run, handed over once
      {"1@a@example.com", {}},   // the local part is judged before the first "@"
      {"a@1@b.c", {"a@1@b.c"}},  // and the full stop after that first "@"
      {"a@.", {}},
      {"a@.b", {"a@.b"}},
      {"a@b..", {"a@b.."}},
      {"x@y.z", {"x@y.z"}},  // first byte of the buffer, last byte of the buffer
      {"a\0b@c.d\0"s, {"b@c.d"}},  // NUL is a delimiter
      {"\x80x@y.z\xc8", {"x@y.z"}},  // so is every byte from 128 up
      {"\xc3\xa9t@ex.com", {"t@ex.com"}},
      {"t\xc3\xa9@ex.com", {}},  // the delimiter right before the "@" leaves no local part
      {"A+B_C@X.Y", {"a+b_c@x.y"}},
      // Every byte of the alphabet, at every place within eight-byte steps.
      {"+_.abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@@Z.Y",
       {"+_.abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0123456789@@z.y"}},
      {"ZA@AZ.ZAZAZAZAZAZAZAZA", {"za@az.zazazazazazazaza"}},
      {"abcdefgh@ijklmnoP.q", {"abcdefgh@ijklmnop.q"}},  // one capital, in the second word
      {"abcdefghijklmnop@q.rS", {"abcdefghijklmnop@q.rs"}},  // or past the last word
      {"@[`z{abc@AZ.az", {"abc@az.az"}},  // the bytes beside "A" and "Z" end it
      {"a@b.c a@b.c", {"a@b.c", "a@b.c"}},  // two runs: two hand-overs
      {"@@@", {}},
      {"", {}},
      {"no at sign here", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.buffer);
    EXPECT_EQ(scan(r.buffer, plain), r.expected);
  }
}

TEST(scanner, header_lines) {
  struct row {
    std::string buffer;
    addresses expected;
  };
  const row rows[] = {
      {"From: a@example.com\r\n", {"a@example.com"}},
      {"To: b@example.com\r\n", {"b@example.com"}},
      {"TO: b@example.com\r\n", {"b@example.com"}},
      {"fRoM: b@example.com\r\n", {"b@example.com"}},
      {"Reply-To: c@example.com\r\n", {}},
      {"Delivered-To: c@example.com\r\n", {}},
      {"mail d@example.com\r\n", {}},
      {"To: x@y.zz,\r\n e@example.com\r\n", {"x@y.zz"}},  // folded line: no "to:" of its own
      {"write to mailto:f@example.com\r\n", {"f@example.com"}},
      {"To: a@b.cd\r\nReply-To: c@d.ef\r\nCc: g@h.ij\r\nFrom: k@l.mn\r\n", {"a@b.cd", "k@l.mn"}},
      {"a@b.cd to: c@d.ef", {"c@d.ef"}},  // only what stands before the address counts
      {"To: a@b.cd -to: c@d.ef\r\n", {"a@b.cd"}},
      {"T\r\nO: a@b.cd\r\n", {}},  // a match never spans a line start
      {"to\r\n: a@b.cd", {}},
      {"X-Original-To: a@b.cd\r\n", {}},
      {"Xto: a@b.cd\r\n", {"a@b.cd"}},  // only the hyphen form is refused
      {"to;a@b.cd", {}},
      // A lone CR or LF does not start a line: the "To:" is still in view,
      // and so is the "Reply-To:".
      {"To: a@b.cd\nb@c.de\rc@d.ef\r\n", {"a@b.cd", "b@c.de", "c@d.ef"}},
      {"To: a@b.cd\nReply-To: x@y.zz\nFrom: z@y.xx\n", {"a@b.cd"}},
      {"\r\nFrom: a@b.cd", {"a@b.cd"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.buffer);
    EXPECT_EQ(scan(r.buffer, headers), r.expected);
  }
}

TEST(scanner, strict_delimiters_leave_out_only_the_hyphen) {
  const byte_set plain_set = build_delimiter_set();
  const byte_set strict_set = delimiters_of(strict);
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    EXPECT_EQ(strict_set.contains(byte), plain_set.contains(byte) && byte != '-') << value;
  }
}

TEST(scanner, strict_candidates_and_their_tests) {
  const std::string local64 = "l" + std::string(63, 'o');
  const std::string label63 = "d" + std::string(62, 'n');
  // 64 + 1 + 189 = 254 bytes, the longest address there is.
  const std::string domain189 = label63 + "." + label63 + "." + std::string(57, 'x') + ".com";
  struct row {
    std::string buffer;
    addresses expected;
  };
  const row rows[] = {
      // The hyphen belongs to both parts.
      {"to linux-kernel@vger.kernel.org now", {"linux-kernel@vger.kernel.org"}},
      {"stefanr@s5r6.in-berlin.de", {"stefanr@s5r6.in-berlin.de"}},
      {"x@green-communications.fr", {"x@green-communications.fr"}},
      {"First-Last@Example.COM", {"first-last@example.com"}},
      // Leading and trailing full stops and hyphens go.
      {"Write to kim@example.com.", {"kim@example.com"}},
      {"--kim@example.com--", {"kim@example.com"}},
      {"...-.kim@example.com.-.-..", {"kim@example.com"}},
      {"-@example.com", {}},  // nothing left of the local part
      {"kim@example.-", {}},
      // Things that are no address at all.
      {"getty@.service", {}},
      {"pnpm@7.x", {}},
      {"_idn2_punycode_decode@idn2_0.0.0", {}},
      {"mach_print@@glibc_2.32.", {}},
      {"b@.7", {}},
      {"joe@localhost", {}},
      {"a@b@c.org", {}},  // exactly one "@"
      {"@example.com", {}},
      // The local part.
      {"123@example.com", {"123@example.com"}},  // only digits
      {"916805@bugs.debian.org.", {"916805@bugs.debian.org"}},
      {"1.5@example.com", {}},  // digits and a full stop
      {"1a@example.com", {"1a@example.com"}},
      {"a..b@example.com", {}},
      // An apostrophe before the "@" belongs to the run, after it ends it,
      // and it is trimmed from the start.
      {"tiarnan.o'corrain@cmg.com", {"tiarnan.o'corrain@cmg.com"}},
      {"bob@example.org's inbox", {"bob@example.org"}},
      {"'bob@example.org'", {"bob@example.org"}},
      {"a@b.org'c@d.org", {"a@b.org", "c@d.org"}},
      {"a@b.org'@d.org", {"a@b.org"}},
      {"o'@b.org", {"o'@b.org"}},
      {"a@b'c.org", {}},
      // "=" ends a run outside the address fields' lines.
      {"?email=bob@example.org&x=1", {"bob@example.org"}},
      {"list-bounces+user=example.org@lists.example.net", {"example.org@lists.example.net"}},
      {"a.b@example.com", {"a.b@example.com"}},
      {"a.@example.com", {"a.@example.com"}},  // only leading full stops are trimmed before "@"
      {"a-@example.com", {"a-@example.com"}},
      {"A+B_C@X.YZ", {"a+b_c@x.yz"}},
      {local64 + "@example.com", {local64 + "@example.com"}},
      {"l" + local64 + "@example.com", {}},
      {"..--" + local64 + "@example.com", {local64 + "@example.com"}},  // 64 once trimmed
      // The domain.
      {"a@" + label63 + ".com", {"a@" + label63 + ".com"}},
      {"a@" + label63 + "n.com", {}},
      {"a@b." + std::string(63, 'z'), {"a@b." + std::string(63, 'z')}},
      {"a@b." + std::string(64, 'z'), {}},
      {"a@b.c", {}},       // a top-level label of one letter
      {"a@b.c0m", {}},     // or with a digit
      {"a@b.c-m", {}},     // or a hyphen, unless it is an xn-- name
      {"a@b.xn--p1ai", {"a@b.xn--p1ai"}},
      {"a@B.XN--P1AI", {"a@b.xn--p1ai"}},
      {"a@b.xn--.", {"a@b.xn"}},  // the trailing hyphens are trimmed
      {"a@xn--.cd", {}},          // a label ends with no hyphen
      {"a@b.xn--9-", {"a@b.xn--9"}},
      {"a@-b.cd", {}},
      {"a@b-.cd", {}},
      {"a@b-c.d-e.fg", {"a@b-c.d-e.fg"}},
      {"a@b..cd", {}},
      {"a@b_c.de", {}},
      {"a@b+c.de", {}},
      {"a@cd", {}},
      {"a@1.2.3.cd", {"a@1.2.3.cd"}},
      {"logo@2x.png", {"logo@2x.png"}},  // a known limit: png looks like a top-level label
      // The whole length.
      {local64 + "@" + domain189, {local64 + "@" + domain189}},
      {local64 + "@x" + domain189, {}},
      // Runs apart, each judged on its own; delimiters as ever.
      {"<a@b.cd>,(e@f.gh);\"i@j.kl\" m@n.op\xc3\xa9", {"a@b.cd", "e@f.gh", "i@j.kl", "m@n.op"}},
      {"a@b.cd a@b.cd", {"a@b.cd", "a@b.cd"}},
      {"a\0b@c.de"s, {"b@c.de"}},
      {"", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.buffer);
    EXPECT_EQ(scan(r.buffer, strict), r.expected);
  }
}

// The strict mode reads mail as mail: the kind of line a run stands on.
// Each row gives what /strict and /strict /headers list, and is fed whole,
// in blocks of every size and cut once at every place, so that field
// names, line ends and continuation lines fall across window ends.
TEST(scanner, strict_mail_lines_in_every_block_size) {
  const std::string far(300, ' ');  // more than a strict scan ever keeps
  struct row {
    std::string buffer;
    addresses strict_list;
    addresses headers_list;
  };
  const addresses a = {"a@b.cd"};
  const row rows[] = {
      // One row per address field; any case.
      {"From: a@b.cd\n", a, a},
      {"FROM: a@b.cd\n", a, a},
      {"Sender: a@b.cd\n", a, a},
      {"Reply-To: a@b.cd\n", a, a},
      {"To: a@b.cd\n", a, a},
      {"tO:a@b.cd", a, a},
      {"Cc: a@b.cd\n", a, a},
      {"Bcc: a@b.cd\n", a, a},
      {"Return-Path: <a@b.cd>\n", a, a},
      {"Delivered-To: a@b.cd\n", a, a},
      {"X-Original-To: a@b.cd\n", a, a},
      {"Envelope-To: a@b.cd\n", a, a},
      {"Resent-From: a@b.cd\n", a, a},
      {"Resent-Sender: a@b.cd\n", a, a},
      {"Resent-To: a@b.cd\n", a, a},
      {"Resent-Cc: a@b.cd\n", a, a},
      {"Resent-Bcc: a@b.cd\n", a, a},
      // The identifier fields give nothing; any case.
      {"Message-ID: <a@b.cd>\n", {}, {}},
      {"MESSAGE-id: <a@b.cd>\n", {}, {}},
      {"Resent-Message-ID: <a@b.cd>\n", {}, {}},
      {"References: <a@b.cd>\n", {}, {}},
      {"In-Reply-To: <a@b.cd>\n", {}, {}},
      {"Content-ID: <a@b.cd>\n", {}, {}},
      // Other fields, and lines that are no header line.
      {"Subject: a@b.cd\n", a, {}},
      {"X-SA-Exim-Mail-From: a@b.cd\n", a, {}},
      {"List-Unsubscribe: <mailto:a@b.cd>\n", a, {}},
      {"write to mailto:a@b.cd\n", a, {}},
      {"To : a@b.cd\n", a, {}},          // a space before the colon
      {": a@b.cd\n", a, {}},             // no name
      {" To: a@b.cd\n", a, {}},          // continues no header line
      {"From a@b.cd Mon Jan  1\n", a, {}},  // an mbox separator line
      {"Resent-Message-IDs: <a@b.cd>\n", a, {}},  // longer than any known name
      {std::string(40, 'X') + ": a@b.cd\n", a, {}},
      {"x\nTo: a@b.cd", a, a},
      {"To: x\nbody a@b.cd\n", a, {}},
      {"To: x\rbody a@b.cd\n", a, a},   // a lone CR starts no line
      // Folded lines, LF and CR LF; a continuation continues only a header
      // line, and the kind crosses any number of continuation lines.
      {"To: a@b.cd,\n\tc@d.ef,\n e@f.gh\nSubject: x@y.zz\n",
       {"a@b.cd", "c@d.ef", "e@f.gh", "x@y.zz"}, {"a@b.cd", "c@d.ef", "e@f.gh"}},
      {"Cc: a@b.cd,\r\n c@d.ef\r\nMessage-ID:\r\n\t<m@b.cd>\r\n x@y.zz\r\nTo: e@f.gh\r\n",
       {"a@b.cd", "c@d.ef", "e@f.gh"}, {"a@b.cd", "c@d.ef", "e@f.gh"}},
      {"References: <x@y.zz>\n <q@r.st>\n\t<u@v.wx>\nFrom: a@b.cd\n", a, a},
      {"hello x@y.zz\n c@d.ef\n", {"x@y.zz", "c@d.ef"}, {}},
      {"To: a@b.cd\n\n c@d.ef\n", {"a@b.cd", "c@d.ef"}, a},  // after a blank line
      // Continuation lines whose field name lies far behind, in an earlier
      // window than any byte kept.
      {"Cc: a@b.cd,\n" + far + "c@d.ef\n" + far + "\n\t" + far + "e@f.gh\n",
       {"a@b.cd", "c@d.ef", "e@f.gh"}, {"a@b.cd", "c@d.ef", "e@f.gh"}},
      {"Message-ID:\n" + far + "<m@b.cd>\n " + far + "x@y.zz\nTo: a@b.cd\n", a, a},
      {"To: " + far + "x,\n" + far + " a@b.cd\n", a, a},
      // A forwarded message's headers in a body count too.
      {"From: a@b.cd\nSubject: fwd\n\nSee below, x@y.zz.\n\n-------- Forwarded --------\n"
       "From: Kim <c@d.ef>\nMessage-ID: <m@d.ef>\nTo: e@f.gh,\n g@h.ij\n\nbody q@r.st\n",
       {"a@b.cd", "x@y.zz", "c@d.ef", "e@f.gh", "g@h.ij", "q@r.st"},
       {"a@b.cd", "c@d.ef", "e@f.gh", "g@h.ij"}},
      // "=" on the address fields' lines, and elsewhere.
      {"Return-Path: <list-bounces+user=example.org@lists.example.net>\n",
       {"list-bounces+user=example.org@lists.example.net"},
       {"list-bounces+user=example.org@lists.example.net"}},
      {"Delivered-To: SRS0=HhH=TT=example.com=kim@srs.example.net\n",
       {"srs0=hhh=tt=example.com=kim@srs.example.net"},
       {"srs0=hhh=tt=example.com=kim@srs.example.net"}},
      {"Cc: x,\n b=c@d.ef\n", {"b=c@d.ef"}, {"b=c@d.ef"}},
      {"To: a@b.cd=x\n", {}, {}},  // "=" in a domain
      {"Subject: list-bounces+user=example.org@lists.example.net\n",
       {"example.org@lists.example.net"}, {}},
      {"see https://x.org/?email=bob@example.org\n", {"bob@example.org"}, {}},
      // Local parts.
      {"To: 916805@bugs.debian.org\n", {"916805@bugs.debian.org"}, {"916805@bugs.debian.org"}},
      {"To: 1.5@example.com\n", {}, {}},
      {"Cc: Tiarnan <tiarnan.o'corrain@cmg.com>\n", {"tiarnan.o'corrain@cmg.com"},
       {"tiarnan.o'corrain@cmg.com"}},
      {"From: 'bob@example.org'\n", {"bob@example.org"}, {"bob@example.org"}},
      {"bob@example.org's inbox\n", {"bob@example.org"}, {}},
  };
  for (const row& r : rows) {
    for (const scan_mode mode : {strict, strict_headers}) {
      SCOPED_TRACE(testing::PrintToString(r.buffer) + name_of(mode));
      const addresses& expected = mode.headers_only ? r.headers_list : r.strict_list;
      ASSERT_EQ(scan(r.buffer, mode), expected);
      ASSERT_EQ(literal::folded(literal::scan(r.buffer, mode)), expected);
      for (std::size_t block = 1; block <= r.buffer.size(); ++block) {
        SCOPED_TRACE(block);
        ASSERT_EQ(scan_in_pieces(r.buffer, mode, every(block, r.buffer.size())), expected);
      }
      for (std::size_t cut = 0; cut <= r.buffer.size(); ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(scan_in_pieces(r.buffer, mode, {cut}), expected);
      }
    }
  }
}

TEST(scanner, lf_only_file_takes_everything_from_first_party_line_to_first_reply_to) {
  const std::string mbox =
      "Subject: hi a@b.cd\n"
      "From: b@b.cd\n"
      "body c@b.cd\n"
      "Reply-To: d@b.cd\n"
      "To: e@b.cd\n";
  EXPECT_EQ(scan(mbox, headers), (addresses{"b@b.cd", "c@b.cd"}));
}

std::string random_buffer(std::mt19937& random) {
  static const std::vector<std::string> pieces = {
      "@", "@", "@", ".", ".", "a", "b", "Q", "Z", "0", "7", "+", "_", "-", " ", " ",
      "\r\n", "\r\n", "\n", "\r", "\0"s, "\x80", "\x8e", "\xc8", "to:", "From:", "-to:",
      "Reply-To:", "mailto:", "TO:", ":", "x.y", "ab@cd.ef", "a-b@c-d.ef", "--", "..", ".xn--",
      "-p1ai", "cd", "'", "=", "\n ", "\n\t", "\nCc:", "\nMessage-ID:", "\nreferences:",
      "\nResent-Message-ID:", "\nReturn-Path:", "\nX-Y:", "\nresent-bcc:"};
  std::uniform_int_distribution<std::size_t> length(0, 80), piece(0, pieces.size() - 1);
  std::string buffer;
  for (std::size_t n = length(random); n > 0; --n) buffer += pieces[piece(random)];
  return buffer;
}

TEST(scanner, agrees_with_the_literal_steps_on_random_buffers) {
  // ADDRSIEVE_SCAN_SEED and ADDRSIEVE_SCAN_ROUNDS run it longer, elsewhere.
  const char* seed_text = std::getenv("ADDRSIEVE_SCAN_SEED");
  const char* rounds_text = std::getenv("ADDRSIEVE_SCAN_ROUNDS");
  const std::vector<unsigned> seeds =
      seed_text != nullptr ? std::vector<unsigned>{static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))}
                           : std::vector<unsigned>{1, 2, 3, 20261212};
  const long rounds = rounds_text != nullptr ? std::strtol(rounds_text, nullptr, 10) : 5000;
  for (const unsigned seed : seeds) {
    std::mt19937 random(seed);
    for (long round = 0; round < rounds; ++round) {
      const std::string buffer = random_buffer(random);
      for (const scan_mode mode : every_mode) {
        const addresses expected = literal::folded(literal::scan(buffer, mode));
        const addresses actual = scan(buffer, mode);
        if (actual != expected) {
          ADD_FAILURE() << "seed " << seed << " round " << round << name_of(mode)
                        << "\nbuffer: " << testing::PrintToString(buffer)
                        << "\nexpected: " << testing::PrintToString(expected)
                        << "\nactual: " << testing::PrintToString(actual);
          return;
        }
      }
    }
  }
}

TEST(scanner, pieces_give_the_addresses_of_the_whole) {
  const std::string cases[] = {
      "From: Joe <joe@example.com>\r\nTo: a@b.cd, x-y@e.fg\r\nReply-To: r@s.tu\r\n"
      "Cc: c@d.ef\r\n\r\nwrite to mailto:m@n.op or 12@x.yz, a@b@c.de @q.rs\r\n"
      "fRoM: Last@Example.COM.",
      "To: a@b.cd\nReply-To: x@y.zz\nFrom: z@y.xx\n",  // LF only: one long line
      "fr\r\nom: a@b.cd\r\nfrom\r\n: b@c.de\r\nx-\r\nto: c@d.ef",
      std::string(50, '@') + "a@b.cd " + std::string(40, '1') + "@x.yz " + "a@" +
          std::string(30, 'a') + "@b.c",
      "\r\n\r\n\r\nto:" + std::string(20, 'x') + "@" + std::string(20, 'y') + ".z\r\n",
      // Runs longer than a strict address may be: full stops and hyphens
      // around one, or too many bytes in it.
      "To: " + std::string(300, '.') + "a-b@c-d.ef" + std::string(300, '-') + "\nx@y.zz",
      "a@b.cd" + std::string(260, '.') + "\nTo: e@f.gh" + std::string(260, '.') + "x y@z.ab",
      "x" + std::string(250, '-') + "@e.fg " + std::string(260, 'q') + "@e.fg -" +
          std::string(63, 'l') + "@" + std::string(200, 'd') + ".com.",
  };
  for (const std::string& buffer : cases) {
    for (const scan_mode mode : every_mode) {
      SCOPED_TRACE(testing::PrintToString(buffer) + name_of(mode));
      const addresses whole = scan(buffer, mode);
      for (std::size_t block = 1; block <= buffer.size(); ++block) {
        SCOPED_TRACE(block);
        ASSERT_EQ(scan_in_pieces(buffer, mode, every(block, buffer.size())), whole);
      }
      // A first piece of every length, then the rest: every single cut point.
      for (std::size_t cut = 0; cut <= buffer.size(); ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(scan_in_pieces(buffer, mode, {cut}), whole);
      }
      // Empty pieces change nothing.
      ASSERT_EQ(scan_in_pieces(buffer, mode, {0, 0, 3, 0, 5, 0}), whole);
    }
  }
}

TEST(scanner, random_pieces_agree_with_the_whole_on_random_buffers) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const std::string buffer = random_buffer(random);
    std::vector<std::size_t> cuts;
    std::uniform_int_distribution<std::size_t> piece(0, 12);
    for (std::size_t total = 0; total < buffer.size();) cuts.push_back(piece(random)), total += cuts.back();
    for (const scan_mode mode : every_mode) {
      const addresses whole = folded(literal::scan(buffer, mode));
      const addresses pieces = scan_in_pieces(buffer, mode, cuts);
      if (pieces != whole) {
        ADD_FAILURE() << "round " << round << name_of(mode)
                      << "\nbuffer: " << testing::PrintToString(buffer)
                      << "\ncuts: " << testing::PrintToString(cuts)
                      << "\nexpected: " << testing::PrintToString(whole)
                      << "\nactual: " << testing::PrintToString(pieces);
        return;
      }
    }
  }
}

TEST(scanner, rejected_runs_are_not_kept) {
  // Runs that can no longer be accepted are passed over without keeping
  // their bytes; one that may still be accepted is kept whole.
  struct row {
    std::string window;
    bool headers_only;
    std::size_t kept;
  };
  const row rows[] = {
      {std::string(1000, '@'), false, 4},
      {"x " + std::string(1000, '1') + "@" + std::string(100, 'a'), false, 4},
      {"x " + std::string(1000, '.') + "@", false, 4},
      {"body " + std::string(1000, 'a') + "@b", true, 4},  // no "to:" on the line
      {"x " + std::string(1000, 'a'), false, 1000},  // may yet meet an "@"
      {"x " + std::string(1000, 'a') + "@", false, 1001},
      {"to: " + std::string(1000, 'a') + "@b", true, 1002},
      {"abc", false, 3},
      {"ab c", false, 4},
  };
  const byte_set delimiters = build_delimiter_set();
  const address_sink ignore = [](std::string_view) {};
  for (const row& r : rows) {
    SCOPED_TRACE(r.window.substr(0, 12));
    address_scanner scanner(scan_mode{r.headers_only, false}, delimiters, ignore);
    EXPECT_EQ(r.window.size() - scanner.scan(r.window, false), r.kept);
  }
}

TEST(scanner, strict_open_runs_keep_no_more_than_can_become_an_address) {
  // Leading full stops and hyphens are dropped; a run whose trimmed bytes
  // pass 254 is passed over, or decided and held apart when only full stops
  // and hyphens follow its address; a few bytes of context always stay.
  struct row {
    std::string window;
    scan_mode mode;
    std::size_t kept;
  };
  const row rows[] = {
      {"x " + std::string(250, 'a'), strict, 250},
      {"x " + std::string(300, 'a'), strict, 4},
      {"x " + std::string(1000, '.'), strict, 4},
      {"x " + std::string(1000, '-') + "abcdef", strict, 6},
      {"x " + std::string(100, '.') + "a@b" + std::string(100, '-'), strict, 103},
      {"x a@b.cd" + std::string(1000, '.'), strict, 4},
      {"x " + std::string(65, 'a') + "@b", strict, 4},  // a local part too long
      {"to: " + std::string(60, 'a') + "@b", strict_headers, 62},
      {"body " + std::string(60, 'a') + "@b", strict_headers, 4},
      {"To: x\nbody " + std::string(60, 'a') + "@b", strict_headers, 4},
  };
  const address_sink ignore = [](std::string_view) {};
  for (const row& r : rows) {
    SCOPED_TRACE(r.window.substr(0, 12) + name_of(r.mode));
    const byte_set delimiters = delimiters_of(r.mode);
    address_scanner scanner(r.mode, delimiters, ignore);
    EXPECT_EQ(r.window.size() - scanner.scan(r.window, false), r.kept);
  }
}

TEST(scanner, followed_runs_give_the_addresses_of_the_whole) {
  // With thresholds this small, most runs here are followed across many
  // windows and fetched again from the buffer when accepted.
  const std::string a40(40, 'a');
  const std::string cases[] = {
      "To: " + std::string(40, 'Q') + "@" + std::string(30, 'b') + ".Cd x@y.z",
      a40 + " " + std::string(50, 'b') + "\r\n" + a40,  // no "@" at all
      "x " + a40 + "@" + a40,                            // no full stop after the "@"
      "a@" + a40 + ".",                                  // the full stop only as the last byte
      "a@" + a40 + ".c.",
      "x" + a40 + "@" + a40 + "." + a40,                 // full stop far from the "@"
      std::string(40, '1') + ".5@" + a40 + ".com",       // local part only digits and "."
      std::string(30, '1') + "x" + std::string(10, '2') + "@e.com",
      "@" + a40 + ".b",                                  // empty local part
      "a@b@" + a40 + ".d " + std::string(40, '@') + "a@b.c",
      // The header verdict is decided by the line before the run.
      "From: " + a40 + "@g.hi\r\nReply-To: " + a40 + "@s.tu\r\nmail " + a40 +
          "@n.op\r\nTo: x" + a40 + "@u.v\r\nto:" + a40 + "@w.x\r\n" + a40 + "@y.z",
      "To: a@b.cd\n" + a40 + "@y.xx\nReply-To: " + a40 + "@v.uu\n" + a40 + "@t.ss",
  };
  int fetches = 0;
  for (const std::string& buffer : cases) {
    for (const scan_mode mode : {plain, headers}) {
      SCOPED_TRACE(testing::PrintToString(buffer) + name_of(mode));
      const addresses whole = scan(buffer, mode);
      for (const std::size_t threshold : {0u, 1u, 2u, 3u, 5u, 8u, 16u}) {
        for (std::size_t block = 1; block <= 20; ++block) {
          SCOPED_TRACE("threshold " + std::to_string(threshold) + ", block " +
                       std::to_string(block));
          const testing_support::pieces_result result = testing_support::scan_in_pieces(
              buffer, mode, every(block, buffer.size()), threshold);
          ASSERT_FALSE(result.overran);
          ASSERT_EQ(result.addresses, whole);
          ASSERT_TRUE(result.status.ok) << result.status.reason;
          // A few bytes of context are kept for the header test, whatever
          // the threshold.
          ASSERT_LE(result.most_kept, std::max<std::size_t>(threshold, 4));
          fetches += result.fetches;
        }
      }
    }
  }
  EXPECT_GT(fetches, 0);
}

TEST(scanner, random_pieces_with_followed_runs_agree_with_the_whole_on_random_buffers) {
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> piece(0, 12), threshold(0, 16);
  for (int round = 0; round < 3000; ++round) {
    const std::string buffer = random_buffer(random);
    std::vector<std::size_t> cuts;
    for (std::size_t total = 0; total < buffer.size(); total += cuts.back()) {
      cuts.push_back(piece(random));
    }
    const std::size_t follow_after = threshold(random);
    // Every other round, followed runs are fetched into a store's room.
    const bool into_store = round % 2 == 1;
    for (const scan_mode mode : every_mode) {
      const addresses whole = folded(literal::scan(buffer, mode));
      const testing_support::pieces_result result =
          testing_support::scan_in_pieces(buffer, mode, cuts, follow_after, into_store);
      if (result.overran || result.addresses != whole || !result.status.ok || result.room_left ||
          (mode.strict && result.fetches != 0)) {
        ADD_FAILURE() << "round " << round << name_of(mode) << " store "
                      << into_store << " threshold "
                      << follow_after << "\nbuffer: " << testing::PrintToString(buffer)
                      << "\ncuts: " << testing::PrintToString(cuts)
                      << "\nexpected: " << testing::PrintToString(whole)
                      << "\nactual: " << testing::PrintToString(result.addresses);
        return;
      }
    }
  }
}

TEST(scanner, long_open_runs_are_followed_not_kept) {
  struct row {
    std::string window;
    bool headers_only;
    std::size_t kept;
  };
  const row rows[] = {
      {"x " + std::string(1000, 'a'), false, 4},
      {"x " + std::string(1000, 'a') + "@", false, 4},
      {"x " + std::string(1000, 'a') + "@b.c", false, 4},
      {"to: " + std::string(1000, 'a') + "@b", true, 4},
      {"body " + std::string(1000, 'a'), true, 4},  // no "to:" before it: passed over
      {"x " + std::string(16, 'a'), false, 16},     // not longer than the threshold
      {"x " + std::string(10, 'a') + "@b", false, 12},
  };
  const byte_set delimiters = build_delimiter_set();
  const address_sink ignore = [](std::string_view) {};
  int fetches = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.window.substr(0, 12));
    const run_fetch fetch = testing_support::fetch_from(r.window, fetches);
    address_scanner scanner(scan_mode{r.headers_only, false}, delimiters, ignore, &fetch, 16);
    EXPECT_EQ(r.window.size() - scanner.scan(r.window, false), r.kept);
  }
  EXPECT_EQ(fetches, 0);  // none of them has ended
}

TEST(scanner, a_followed_run_fetched_otherwise_than_it_went_by_stops_the_scan) {
  // A run of 30 bytes, and one long enough to be fetched in several pieces,
  // each checked before the next is fetched.
  for (const std::size_t length : {std::size_t{30}, std::size_t{900000}}) {
  SCOPED_TRACE("a run of " + std::to_string(length));
  const std::string local(length, 'x');
  const std::string file = "a@b.cd " + local + "@Example.com e@f.gh";
  const std::size_t run = 7;  // where the long run starts
  const std::size_t at = run + length;  // its "@"
  const auto changed = [&](std::size_t where, std::string_view bytes) {
    std::string copy = file;
    copy.replace(where, bytes.size(), bytes);
    return copy;
  };
  const std::string changed_reason = "the file changed while it was read";
  const addresses all = {"a@b.cd", local + "@example.com", "e@f.gh"};
  struct row {
    std::string description;
    std::string fetched_file;  // what the fetch finds
    std::string fetch_error;   // non-empty: the fetch fails with this
    std::size_t fails_from;    // from this offset on
    addresses expected;
    std::string reason;        // empty: the scan succeeds
  };
  const row rows[] = {
      {"unchanged", file, "", 0, all, ""},
      {"a delimiter in the run", changed(run + 3, " "), "", 0, {"a@b.cd"}, changed_reason},
      {"a byte from 128 up", changed(at + 5, "\xc3"), "", 0, {"a@b.cd"}, changed_reason},
      {"an earlier \"@\"", changed(run + 2, "@"), "", 0, {"a@b.cd"}, changed_reason},
      {"the \"@\" gone", changed(at, "x"), "", 0, {"a@b.cd"}, changed_reason},
      {"a local part of digits", changed(run, std::string(length, '7')), "", 0, {"a@b.cd"},
       changed_reason},
      {"no full stop", changed(at + 8, "x"), "", 0, {"a@b.cd"}, changed_reason},
      {"the full stop last", changed(at + 8, "xxx."), "", 0, {"a@b.cd"}, changed_reason},
      {"cut short", file.substr(0, run + length * 2 / 3), "", 0, {"a@b.cd"}, changed_reason},
      {"capitals elsewhere", changed(run, "XX"), "", 0, all, ""},
      {"a failed read", file, "Input/output error", 0, {"a@b.cd"}, "Input/output error"},
      {"a read failing part-way", file, "Input/output error", run + length / 2, {"a@b.cd"},
       "Input/output error"},
  };
  // The fetched run goes to the sink, or into a store's room, or to the
  // sink again when the store has no room.
  class recording_store final : public run_store {
   public:
    recording_store(addresses& found, bool has_room) : found_(found), has_room_(has_room) {}
    int reserved = 0, taken = 0, discarded = 0;
    char* reserve(std::size_t count) override {
      ++reserved;
      room_.assign(count, '?');
      return has_room_ ? room_.data() : nullptr;
    }
    void filled(std::string_view bytes) override {
      EXPECT_EQ(bytes.data(), room_.data() + filled_.size());
      filled_.append(bytes);
    }
    void take(std::string_view address) override {
      ++taken;
      EXPECT_EQ(address.data(), room_.data());
      EXPECT_EQ(address, filled_);  // every byte was handed over, in order
      found_.emplace_back(address);
    }
    void discard() noexcept override { ++discarded; }

   private:
    addresses& found_;
    bool has_room_;
    std::string room_;
    std::string filled_;
  };
  enum class store_kind { none, with_room, without_room };
  const store_kind kinds[] = {store_kind::none, store_kind::with_room, store_kind::without_room};
  const byte_set delimiters = build_delimiter_set();
  for (const row& r : rows) {
    for (const store_kind kind : kinds) {
      SCOPED_TRACE(r.description + (kind == store_kind::none        ? ""
                                    : kind == store_kind::with_room ? ", into a store's room"
                                                                    : ", a store without room"));
      addresses found;
      const address_sink sink = [&](std::string_view address) { found.emplace_back(address); };
      recording_store store(found, kind == store_kind::with_room);
      int fetches = 0;
      const run_fetch from_file = testing_support::fetch_from(r.fetched_file, fetches);
      const run_fetch fetch = [&](std::uint64_t offset, char* into, std::size_t count,
                                  std::size_t& got) {
        if (r.fetch_error.empty() || offset + count <= r.fails_from) {
          return from_file(offset, into, count, got);
        }
        got = 0;
        return io_status::failure(r.fetch_error);
      };
      address_scanner scanner(plain, delimiters, sink, &fetch, 8,
                              kind == store_kind::none ? nullptr : &store);
      // Windows of a few new bytes each, as a reader would give them.
      const std::size_t new_bytes = length < 1000 ? 5 : 4096;
      std::string window;
      for (std::size_t taken = 0; taken < file.size();) {
        const std::size_t piece = std::min<std::size_t>(new_bytes, file.size() - taken);
        window.append(file, taken, piece);
        taken += piece;
        const std::size_t done = scanner.scan(window, taken == file.size());
        ASSERT_LE(done, window.size());
        window.erase(0, done);
      }
      EXPECT_EQ(found, r.expected);
      EXPECT_EQ(scanner.status().ok, r.reason.empty());
      EXPECT_EQ(scanner.status().reason, r.reason);
      // A room is taken when the run is handed over, else given back.
      EXPECT_EQ(store.reserved, kind == store_kind::none ? 0 : 1);
      EXPECT_EQ(store.taken, kind == store_kind::with_room && r.reason.empty() ? 1 : 0);
      EXPECT_EQ(store.discarded, kind == store_kind::with_room && !r.reason.empty() ? 1 : 0);
    }
  }
  }
}

TEST(scanner, what_a_fetch_throws_passes_on_to_the_caller) {
  // Half-way through the run: for the long one, after pieces of it were
  // fetched and checked.
  const byte_set delimiters = build_delimiter_set();
  for (const std::size_t length : {std::size_t{30}, std::size_t{900000}}) {
    SCOPED_TRACE("a run of " + std::to_string(length));
    const std::string file = "a@b.cd " + std::string(length, 'x') + "@example.com e@f.gh";
    int fetches = 0;
    const run_fetch from_file = testing_support::fetch_from(file, fetches);
    const run_fetch fetch = [&](std::uint64_t offset, char* into, std::size_t count,
                                std::size_t& got) -> io_status {
      if (offset + count > 7 + length / 2) throw std::bad_alloc();
      return from_file(offset, into, count, got);
    };
    addresses found;
    const address_sink sink = [&](std::string_view address) { found.emplace_back(address); };
    address_scanner scanner(plain, delimiters, sink, &fetch, 8);
    std::string window;
    bool thrown = false;
    for (std::size_t taken = 0; taken < file.size() && !thrown;) {
      // Windows too small to hold the run, which is then followed.
      const std::size_t piece = std::min<std::size_t>(length < 1000 ? 5 : 4096, file.size() - taken);
      window.append(file, taken, piece);
      taken += piece;
      try {
        window.erase(0, scanner.scan(window, taken == file.size()));
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(found, addresses{"a@b.cd"});
  }
}

TEST(scanner, runs_too_long_to_keep_are_told_and_passed_over) {
  // Without a fetch but with someone to tell (a source read once), a run
  // longer than the threshold is followed without its bytes and told when
  // it would have been an address; the addresses around it stand. With a
  // fetch that cannot find memory, the run is told as such and the scan
  // goes on.
  const byte_set delimiters = build_delimiter_set();
  const std::string run(40, 'x');
  struct row {
    std::string description, middle;
    bool address;  // an address when seen whole
  };
  const row rows[] = {
      {"an address in form", run + "@example.com", true},
      {"no @", run + "example.com", false},
      {"no full stop after the @", run + "@examplecom", false},
      {"only digits before the @", std::string(40, '7') + "@example.com", false},
      {"short enough to keep", "kept@example.com", true},
  };
  for (const row& r : rows) {
    for (const bool with_fetch : {false, true}) {
      for (const std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
        SCOPED_TRACE(r.description + (with_fetch ? ", fetched" : ", read once") + ", windows of " +
                     std::to_string(step));
        const std::string file = "a@b.cd " + r.middle + " e@f.gh";
        addresses found;
        const address_sink sink = [&](std::string_view address) { found.emplace_back(address); };
        std::vector<passed_over_run> told;
        const pass_over_sink tell = [&](const passed_over_run& each) { told.push_back(each); };
        const run_fetch no_memory = [](std::uint64_t, char*, std::size_t,
                                       std::size_t&) -> io_status { throw std::bad_alloc(); };
        address_scanner scanner(plain, delimiters, sink, with_fetch ? &no_memory : nullptr, 20,
                                nullptr, &tell);
        std::string window;
        for (std::size_t taken = 0; taken < file.size();) {
          const std::size_t piece = std::min(step, file.size() - taken);
          window.append(file, taken, piece);
          taken += piece;
          window.erase(0, scanner.scan(window, taken == file.size()));
          // Nothing longer than the threshold and a window is kept.
          EXPECT_LE(window.size(), 20 + step + 4);
        }
        EXPECT_TRUE(scanner.status().ok);
        // A run whole in one window is judged there, whatever its length.
        const bool kept = r.middle.size() <= 20 || step >= file.size();
        addresses expected{"a@b.cd"};
        if (r.address && kept) expected.push_back(r.middle);
        expected.emplace_back("e@f.gh");
        EXPECT_EQ(found, expected);
        ASSERT_EQ(told.size(), r.address && !kept ? 1u : 0u);
        if (!told.empty()) {
          EXPECT_EQ(told[0].why, with_fetch ? passed_over_run::cause::no_memory
                                            : passed_over_run::cause::too_long);
          EXPECT_EQ(told[0].bytes, r.middle.size());
        }
      }
    }
  }
}

}  // namespace
}  // namespace addrsieve
