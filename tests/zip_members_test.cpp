/*
 * Tests the zip member reader in both of its forms: by_directory over a random_access view of the
 * bytes, and in_order over a stream of them. zip_cases builds zips with the zip_support writer,
 * many of them cut short or altered, and gives, for each way, the members it should yield and how
 * it should end. read_all drives a reader by calling next and then draining text() in reads of a
 * fixed size. It collects each member's kind, header, text and status, and expect_zip compares
 * that with the wanted members and end reason. The later tests cover the inflation ratio stop,
 * leaving a member part way through, random access into stored members, failing source reads, and
 * the member and directory limits.
 */
#include "unwrap/zip_members.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zip_support.h"

namespace addrsieve {
namespace {

using testing_support::string_access;
using testing_support::string_source;
using testing_support::zip_entry;
using testing_support::zip_file;
using testing_support::zip_writer;
using step = zip_members::step;

// Letters that do not repeat much, with an address now and then: text that
// deflate shrinks by half or so.
std::string letters(std::size_t count, unsigned seed) {
  // A linear congruential step drives the text, so the same seed always gives the same letters.
  // That lets every expectation name the exact text it wants.
  std::string text;
  text.reserve(count);
  while (text.size() < count) {
    seed = seed * 1103515245u + 12345u;
    // About one step in 97 adds an address, so the text holds addresses without repeating enough
    // to compress much.
    if (seed % 97 == 0) {
      text += " ann@example.org ";
    } else {
      // The letter comes from the seed's higher bits, since the low bits of this kind of generator
      // repeat with a short period.
      text += static_cast<char>('a' + (seed >> 16) % 26);
    }
  }
  // The 17-character address can take the text past count, so it is cut back to exactly count
  // bytes.
  text.resize(count);
  return text;
}

// What reading one member gave.
struct got_member {
  // kind is whatever next returned, member or passed_over; an ended step is never stored as a
  // member.
  step kind = step::member;
  zip_member member;
  std::string text;
  // Only the last failing status of the member's reads is kept, so a reason here means the read,
  // or the passing over, failed.
  io_status status;  // why it was passed over, or its read's failure
};

// end holds the status that came with the ended step; an ok status means the zip ended as it
// should.
struct got_zip {
  std::vector<got_member> members;
  io_status end;
};

// The one-line summaries go into the message of a failed member-count check, so a mismatch shows
// every member read.
std::string describe(const got_zip& zip) {
  std::string out;
  for (const got_member& m : zip.members) {
    out += (m.kind == step::member ? "member " : "passed over ") + m.member.name + " (" +
           std::to_string(m.text.size()) + " bytes) " + m.status.reason + "\n";
  }
  return out + "ended " + zip.end.reason;
}

// Reads every member, each to its end in reads of `chunk` bytes.
got_zip read_all(zip_members& zip, std::size_t chunk) {
  got_zip out;
  std::string buffer(chunk, '\0');
  for (std::size_t guard = 0; guard < 100000; ++guard) {
    got_member m;
    m.kind = zip.next(m.member, m.status);
    if (m.kind == step::ended) {
      out.end = m.status;
      // It stays ended.
      zip_member again;
      io_status why;
      EXPECT_EQ(zip.next(again, why), step::ended);
      EXPECT_EQ(why.reason, out.end.reason);
      return out;
    }
    // A read that returns fewer than chunk bytes, or fails, ends the member. For example, a 7-byte
    // member read in chunks of 7 takes a second read that returns 0 bytes.
    for (bool more = true; more;) {
      std::size_t got = 0;
      const io_status status = zip.text().read(buffer.data(), chunk, got);
      EXPECT_LE(got, chunk);
      m.text.append(buffer, 0, got);
      if (!status.ok) m.status = status;
      more = status.ok && got == chunk;
    }
    // A passed-over member still has its text read to the end here, and that read must give no
    // bytes.
    if (m.kind == step::passed_over) {
      EXPECT_EQ(m.text, "") << m.member.name;
    }
    out.members.push_back(std::move(m));
  }
  ADD_FAILURE() << "the members do not end";
  return out;
}

enum class way { by_directory, in_order };

// Both sources are built whichever way is chosen. They are declared before zip, so they are
// destroyed after it and outlive every read that read_all makes.
got_zip read_zip(const std::string& bytes, way how, std::size_t chunk) {
  string_access at_random(bytes);
  string_source in_order(bytes);
  const std::unique_ptr<zip_members> zip = how == way::by_directory
                                               ? zip_members::by_directory(at_random)
                                               : zip_members::in_order(in_order);
  return read_all(*zip, chunk);
}

// What a member should give.
enum class gives { whole, beginning, more };
// Describes one expected member. Where a case holds no reason, the member must read without
// failure.
struct want_member {
  std::string name;
  std::string text;
  // Matched as a prefix of the status reason (the rfind check in expect_zip), so a case can give
  // just the start of a longer message.
  std::string reason = {};  // why it is passed over or its read fails; its start
  bool passed_over = false;
  // whole: exactly text; beginning: a beginning of text (the read failed
  // before its end); more: text and bytes after it (its end was not found).
  gives what = gives::whole;
  // Set where the reader cannot know the size when it yields the member, for example a member read
  // in order whose sizes follow it in a data descriptor.
  bool size_unknown = false;
};

want_member whole(std::string name, std::string text) { return {std::move(name), std::move(text)}; }
want_member whole_later(std::string name, std::string text) {
  want_member m{std::move(name), std::move(text)};
  m.size_unknown = true;  // a data descriptor states it
  return m;
}
want_member failed(std::string name, std::string text, std::string reason,
                   gives what = gives::whole) {
  // Fields are filled in declaration order, so the false stands for passed_over and what follows
  // it.
  return {std::move(name), std::move(text), std::move(reason), false, what};
}
want_member passed(std::string name, std::string reason) {
  // A passed-over member must give no text, so its text is left empty.
  return {std::move(name), "", std::move(reason), true};
}

struct want_zip {
  std::vector<want_member> members;
  // An empty end means the zip must end with an ok status and an empty reason.
  std::string end = {};  // how it ends: empty as a zip should
};

void expect_zip(const got_zip& got, const want_zip& want) {
  // The assertion stops the check early if the counts differ, since the loop below indexes both
  // lists by the wanted count.
  ASSERT_EQ(got.members.size(), want.members.size()) << describe(got);
  for (std::size_t i = 0; i < want.members.size(); ++i) {
    const got_member& g = got.members[i];
    const want_member& w = want.members[i];
    SCOPED_TRACE(w.name);
    EXPECT_EQ(g.member.name, w.name);
    EXPECT_EQ(g.kind, w.passed_over ? step::passed_over : step::member);
    // A member reads without failure exactly when the case gives no reason for it.
    EXPECT_EQ(g.status.ok, w.reason.empty()) << g.status.reason;
    EXPECT_EQ(g.status.reason.rfind(w.reason, 0), 0u) << g.status.reason;
    // A member counts as a folder exactly when its expected name is non-empty and ends in a slash.
    EXPECT_EQ(g.member.is_folder, !w.name.empty() && w.name.back() == '/');
    switch (w.what) {
      case gives::whole:
        EXPECT_TRUE(g.text == w.text) << g.text.size() << " bytes, not " << w.text.size();
        break;
      case gives::beginning:
        EXPECT_LT(g.text.size(), w.text.size());
        EXPECT_EQ(w.text.compare(0, g.text.size(), g.text), 0);
        break;
      case gives::more:
        EXPECT_GT(g.text.size(), w.text.size());
        EXPECT_EQ(g.text.compare(0, w.text.size(), w.text), 0);
        break;
    }
    // The stated size is compared with the text only for members that read without failure; a
    // failed read may stop early or run long.
    if (g.kind == step::member) {
      EXPECT_EQ(g.member.size_known, !w.size_unknown);
      if (g.member.size_known && g.status.ok) {
        EXPECT_EQ(g.member.size, g.text.size());
      }
    }
  }
  // The end is checked by both its ok flag and its exact reason, so an unexpected warning at the
  // end fails the case.
  EXPECT_EQ(got.end.ok, want.end.empty()) << got.end.reason;
  EXPECT_EQ(got.end.reason, want.end);
}

// How each way of reading ends a zip whose directory is lost.
const std::string lost_directory =
    "the central directory is missing or damaged; the members were read in order";
const std::string cut_short = "the zip ends before its central directory";
const std::string ends_within = "the zip ends within the member";

// Each case holds separate expectations for the two ways, because they often differ on damaged
// zips. For example, in order never sees the central directory.
struct zip_case {
  std::string name;
  std::string bytes;
  want_zip by_directory;
  want_zip in_order;
};

std::vector<zip_case> zip_cases() {
  std::vector<zip_case> cases;
  const std::string small = "From: ann@example.org\r\nTo: bob@example.net\r\n";
  const std::string big = letters(200000, 1);  // more than a buffer compressed
  const std::string other = letters(5000, 2);
  // Adds a case whose two expectations are the same; want is copied into both.
  const auto both = [&cases](std::string name, std::string bytes, want_zip want) {
    cases.push_back({std::move(name), std::move(bytes), want, want});
  };

  both("stored, deflated, a folder and empty members",
       zip_file({{.name = "a.txt", .text = small},
                 {.name = "docs/", .text = ""},
                 {.name = "docs/big.txt", .text = big, .deflated = true},
                 {.name = "docs/empty.txt", .text = "", .deflated = true},
                 {.name = "empty", .text = ""}}),
       {{whole("a.txt", small), whole("docs/", ""), whole("docs/big.txt", big),
         whole("docs/empty.txt", ""), whole("empty", "")}});

  // Read by directory, the central directory already states each size. Read in order, the sizes
  // are known only from the descriptor after the data, hence whole_later, except for "after",
  // whose local header has them.
  cases.push_back(
      {"data descriptors after deflated members",
       zip_file({{.name = "signed", .text = big, .deflated = true, .descriptor = true},
                 {.name = "unsigned",
                  .text = other,
                  .deflated = true,
                  .descriptor = true,
                  .descriptor_signature = false},
                 {.name = "zip64", .text = small, .deflated = true, .descriptor = true,
                  .zip64 = true},
                 {.name = "folder/", .text = "", .deflated = true, .descriptor = true},
                 {.name = "after", .text = small}}),
       {{whole("signed", big), whole("unsigned", other), whole("zip64", small),
         whole("folder/", ""), whole("after", small)}},
       {{whole_later("signed", big), whole_later("unsigned", other),
         whole_later("zip64", small), whole_later("folder/", ""), whole("after", small)}}});

  // Its bytes hold a zip whose own stored member has a data descriptor,
  // which must not be taken for the outer member's.
  const std::string inner =
      zip_file({{.name = "in.txt", .text = small, .descriptor = true}}) + other;
  // The stored members' ends must come from the data descriptors, since stored data carries no end
  // of its own. The inner zip's own descriptor, inside the outer member's bytes, must not end the
  // outer member early.
  cases.push_back(
      {"stored members with data descriptors",
       zip_file({{.name = "inner.zip", .text = inner, .descriptor = true},
                 {.name = "zip64", .text = other, .descriptor = true, .zip64 = true},
                 {.name = "folder/", .text = "", .descriptor = true},
                 {.name = "after", .text = small, .deflated = true}}),
       {{whole("inner.zip", inner), whole("zip64", other), whole("folder/", ""),
         whole("after", small)}},
       {{whole_later("inner.zip", inner), whole_later("zip64", other),
         whole_later("folder/", ""), whole("after", small)}}});

  // Read in order, a stored member with no signature before its
  // descriptor cannot be ended: it gives every byte after it.
  cases.push_back(
      {"a stored member with an unsigned data descriptor",
       zip_file({{.name = "a", .text = small, .descriptor = true, .descriptor_signature = false},
                 {.name = "b", .text = small}}),
       {{whole("a", small), whole("b", small)}},
       {{failed("a", small, "no data descriptor ends the stored member", gives::more)},
        cut_short}});
  // failed() leaves the size marked as known, but read in order this member's size could only come
  // from a descriptor that is never found.
  cases.back().in_order.members[0].size_unknown = true;

  {
    zip_writer writer;
    writer.add({.name = "z64-stored", .text = other, .zip64 = true});
    writer.add({.name = "z64-deflated", .text = big, .deflated = true, .zip64 = true});
    writer.add({.name = "plain", .text = small});
    both("Zip64 sizes, offsets and end record", writer.finish({.zip64 = true}),
         {{whole("z64-stored", other), whole("z64-deflated", big), whole("plain", small)}});
  }

  // The stated compressed size lets both ways step over the encrypted bytes without reading them,
  // so "open" is still read.
  both("an encrypted member, passed over by its size",
       zip_file({{.name = "secret", .text = big, .deflated = true, .encrypted = true},
                 {.name = "open", .text = small}}),
       {{passed("secret", "the member is encrypted"), whole("open", small)}});

  // Read in order, the member's size lies in its descriptor past the encrypted data, so its end
  // cannot be found and the reader reports that the rest are passed over.
  cases.push_back(
      {"an encrypted member with a data descriptor",
       zip_file({{.name = "secret", .text = big, .deflated = true, .descriptor = true,
                  .encrypted = true},
                 {.name = "open", .text = small}}),
       {{passed("secret", "the member is encrypted"), whole("open", small)}},
       {{passed("secret", "the member is encrypted")},
        "the members after one whose end cannot be found are passed over"}});

  // A member whose method is neither stored nor deflated is passed over with a reason naming the
  // method number, and the next member is still read.
  both("a compression method not read",
       zip_file({{.name = "x.bz2", .text = other, .method = 12}, {.name = "open", .text = small}}),
       {{passed("x.bz2", "compression method 12 is not read"), whole("open", small)}});

  // Names without the UTF-8 flag are converted from code page 437 into UTF-8. Flagged names are
  // kept byte for byte, even bytes that are not valid UTF-8 and an embedded NUL, which the
  // ten-byte string constructor keeps.
  both("names in code page 437 and UTF-8",
       zip_file({{.name = "caf\x82 \x9C.txt", .text = small},
                 {.name = "r\xC3\xA9sum\xC3\xA9.txt", .text = small, .utf8 = true},
                 {.name = std::string("\xFF\x01nul\0.txt", 10), .text = small, .utf8 = true}}),
       {{whole("caf\xC3\xA9 \xC2\xA3.txt", small), whole("r\xC3\xA9sum\xC3\xA9.txt", small),
         whole(std::string("\xFF\x01nul\0.txt", 10), small)}});

  {
    // Entries that share a member's bytes, or point into them, are the
    // known way of inflating a small zip to a large text; read in order,
    // each member is read once.
    zip_writer writer;
    // By directory, every entry that shares or reaches into another's bytes is passed over,
    // including the first entry for "a". In order, only local headers are seen, so a and b are
    // each read once.
    writer.add({.name = "a", .text = big, .deflated = true});
    writer.add({.name = "b", .text = small});
    writer.list_again(0, "a again");
    writer.list_again(0, "inside a", 100);
    cases.push_back({"overlapping members", writer.finish(),
                     {{passed("a", "the member overlaps another"), whole("b", small),
                       passed("a again", "the member overlaps another"),
                       passed("inside a", "the member overlaps another")}},
                     {{whole("a", big), whole("b", small)}}});
  }

  {
    // Read by directory, the reader checks stated offsets and sizes against the file length. Read
    // in order, offsets are never used, so "far" and "zip64 far" read whole.
    const std::string outside = "the member's bytes lie outside the file";
    // The last member states more compressed bytes than there are: read in
    // order, its deflate data ends first, then the bytes it states run out.
    zip_writer writer;
    // An offset near the top of the 32-bit range, far past the end of this small file.
    writer.add({.name = "far", .text = small, .stated_offset = 0xFFFFFFF0});
    writer.add({.name = "zip64 far", .text = small, .zip64 = true,
                .stated_offset = std::uint64_t{1} << 62});
    writer.add({.name = "ok", .text = other});
    // Read in order, the deflate stream of "long" ends first, so its text is whole. Then the
    // stated 1 GiB of compressed bytes runs out and the zip ends as cut short.
    writer.add({.name = "long", .text = other, .deflated = true,
                .stated_compressed = std::uint64_t{1} << 30});
    cases.push_back({"offsets and sizes past the end", writer.finish(),
                     {{passed("far", outside), passed("zip64 far", outside), whole("ok", other),
                       passed("long", outside)}},
                     {{whole("far", small), whole("zip64 far", small), whole("ok", other),
                       whole("long", other)},
                      cut_short}});
  }

  {
    const std::string crc = "the member's bytes are damaged (CRC-32)";
    const std::string size = "the member's size is not the one the zip states";
    // The crc_change values give stated CRC-32s that differ from the real ones. A stated size of
    // 5001 or 6000 against 5000 real bytes, or 4000, tests sizes both larger and smaller than the
    // data.
    const std::string zip = zip_file(
        {{.name = "crc", .text = big, .deflated = true, .crc_change = 1},
         {.name = "crc stored", .text = other, .crc_change = 0x80000000},
         {.name = "crc later", .text = other, .deflated = true, .descriptor = true,
          .crc_change = 4},
         {.name = "larger", .text = other, .deflated = true, .stated_size = 5001},
         {.name = "smaller", .text = other, .deflated = true, .stated_size = 4000},
         {.name = "stored larger", .text = other, .stated_size = 6000},
         {.name = "ok", .text = small}});
    // "smaller" gives only a beginning because reading stops at the stated 4000 bytes; "larger"
    // gives all 5000 bytes before the difference is reported.
    cases.push_back(
        {"CRC-32 and sizes other than stated", zip,
         {{failed("crc", big, crc), failed("crc stored", other, crc),
           failed("crc later", other, crc), failed("larger", other, size),
           failed("smaller", other, size, gives::beginning), failed("stored larger", other, size),
           whole("ok", small)}},
         {{failed("crc", big, crc), failed("crc stored", other, crc),
           failed("crc later", other, crc), failed("larger", other, size),
           failed("smaller", other, size, gives::beginning), failed("stored larger", other, size),
           whole("ok", small)}}});
    // Member 2, "crc later", has a data descriptor, so read in order its size is not known when it
    // is yielded.
    cases.back().in_order.members[2].size_unknown = true;
  }

  {
    // The deflate data's first block is of a type that does not exist.
    zip_writer writer;
    writer.add({.name = "bad", .text = big, .deflated = true});
    writer.add({.name = "ok", .text = small});
    std::string zip = writer.finish();
    // The compressed data starts after the 30-byte fixed local header and the three-byte name
    // "bad". Writing 0x07 there sets the final-block bit and the block type bits to the reserved
    // value in the deflate format.
    zip[writer.local_offset(0) + 30 + 3] = '\x07';
    both("damaged compressed data", zip,
         {{failed("bad", big, "the compressed data is damaged (invalid block type)",
                  gives::beginning),
           whole("ok", small)}});
  }

  {
    zip_writer writer;
    writer.add({.name = "a", .text = small});
    writer.add({.name = "b", .text = big, .deflated = true});
    writer.add({.name = "c", .text = other});
    const std::string zip = writer.finish();
    const std::size_t b = writer.local_offset(1);
    const std::size_t directory = writer.directory_offset();
    // The cut is 1000 bytes into b's compressed data, after its 30-byte header and one-byte name.
    // By directory, the end record is gone, so the reader falls back to reading in order and says
    // so.
    cases.push_back({"a zip cut in a member's data", zip.substr(0, b + 30 + 1 + 1000),
                     {{whole("a", small), failed("b", big, ends_within, gives::beginning)},
                      lost_directory},
                     {{whole("a", small), failed("b", big, ends_within, gives::beginning)},
                      cut_short}});
    // The cut keeps only 10 bytes of c's stored data, so b is whole and c gives a beginning.
    cases.push_back({"a zip cut in a member's stored data",
                     zip.substr(0, writer.local_offset(2) + 30 + 1 + 10),
                     {{whole("a", small), whole("b", big),
                       failed("c", other, ends_within, gives::beginning)},
                      lost_directory},
                     {{whole("a", small), whole("b", big),
                       failed("c", other, ends_within, gives::beginning)},
                      cut_short}});
    // The cut falls inside b's 30-byte local header, so b is not reported at all, by either way.
    cases.push_back({"a zip cut in a local header", zip.substr(0, b + 10),
                     {{whole("a", small)}, lost_directory},
                     {{whole("a", small)}, cut_short}});
    // With only the central directory cut, in order reads every member and expects an ok end. By
    // directory still reads every member, after warning that the directory was lost.
    cases.push_back({"a zip cut in its central directory", zip.substr(0, directory + 50),
                     {{whole("a", small), whole("b", big), whole("c", other)}, lost_directory},
                     {{whole("a", small), whole("b", big), whole("c", other)}}});
    std::string damaged = zip;
    // The offset is past the first entry's 46 fixed bytes and its one-byte name, so one changed
    // byte breaks the second signature without changing the file's length.
    damaged[directory + 46 + 1 + 2] = 'X';  // the second entry's signature
    cases.push_back({"a damaged central directory", damaged,
                     {{whole("a", small), whole("b", big), whole("c", other)}, lost_directory},
                     {{whole("a", small), whole("b", big), whole("c", other)}}});
  }

  {
    zip_writer writer;
    writer.add({.name = "a", .text = small});
    writer.add_bytes("JUNK JUNK");
    writer.add({.name = "b", .text = small});
    // Read in order, the junk where the next local header should be ends the reading. By
    // directory, b is reached through its stated offset.
    cases.push_back({"other bytes between members", writer.finish(),
                     {{whole("a", small), whole("b", small)}},
                     {{whole("a", small)}, "bytes that are no zip member"}});
  }

  both("an empty zip", zip_writer().finish(), {});
  // With no end record found, by directory reports a lost directory and gives no members; in order
  // fails at the first signature.
  cases.push_back({"bytes that are no zip", "plain text, no zip at all", {{}, lost_directory},
                   {{}, "bytes that are no zip member"}});
  cases.push_back({"no bytes", "", {{}, lost_directory}, {{}, cut_short}});

  {
    // A comment holding what looks like an end record, whose directory
    // does not fit the file: the real one before it is read.
    std::string fake("PK\x05\x06\0\0\0\0\x01\0\x01\0", 12);
    // The end-record fields that follow are a central directory size of 0x10000000 bytes (256
    // MiB), an offset of 0 and an empty comment. The stated directory cannot fit in the file, so
    // the reader must go on to the real end record before the comment.
    testing_support::put32(fake, 0x10000000);
    testing_support::put32(fake, 0);
    testing_support::put16(fake, 0);
    zip_writer writer;
    writer.add({.name = "a", .text = small, .deflated = true});
    both("an end record in the zip's comment", writer.finish({.comment = "note" + fake}),
         {{whole("a", small)}});
  }
  return cases;
}

TEST(zip_members, reads_members_by_directory_and_in_order_in_reads_of_any_size) {
  for (const zip_case& c : zip_cases()) {
    for (const way how : {way::by_directory, way::in_order}) {
      std::optional<got_zip> first;
      // Reads of 1 and 7 bytes cross every internal boundary. 4096 and 1 MiB test large reads, and
      // the last is larger than any member here.
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096},
                                      std::size_t{1} << 20}) {
        SCOPED_TRACE(c.name + (how == way::by_directory ? ", by directory" : ", in order") +
                     ", reads of " + std::to_string(chunk));
        const got_zip got = read_zip(c.bytes, how, chunk);
        expect_zip(got, how == way::by_directory ? c.by_directory : c.in_order);
        // Where a member's read fails, the bytes before the fault are the
        // same whatever the read size.
        if (!first) first = got;
        ASSERT_EQ(got.members.size(), first->members.size());
        for (std::size_t i = 0; i < got.members.size(); ++i) {
          EXPECT_TRUE(got.members[i].text == first->members[i].text) << got.members[i].member.name;
        }
      }
    }
  }
}

TEST(zip_members, a_member_inflating_past_the_ratio_is_stopped) {
  // Three MiB of zeros deflate far past the 1,000 to 1 ratio, while the repeated line stays within
  // it.
  const std::string zeros(std::size_t{3} << 20, '\0');
  // Text that repeats, yet shrinks less than the limit allows.
  std::string lines;
  while (lines.size() < (std::size_t{2} << 20)) lines += "To: ann@example.org, bob@example.net\n";
  const std::string ratio = "it inflates more than 1,000 to 1; the rest is passed over";
  for (const bool later : {false, true}) {
    const std::string zip =
        zip_file({{.name = "lines", .text = lines, .deflated = true, .descriptor = later},
                  {.name = "zeros", .text = zeros, .deflated = true, .descriptor = later},
                  {.name = "after", .text = "x"}});
    for (const way how : {way::by_directory, way::in_order}) {
      for (const std::size_t chunk : {std::size_t{4096}, std::size_t{1} << 22}) {
        SCOPED_TRACE(std::string(later ? "with data descriptors" : "") +
                     (how == way::by_directory ? ", by directory" : ", in order") +
                     ", reads of " + std::to_string(chunk));
        const got_zip got = read_zip(zip, how, chunk);
        want_zip want{{whole("lines", lines), failed("zeros", zeros, ratio, gives::beginning),
                       whole("after", "x")}};
        // With descriptors and read in order, stopping inside "zeros" leaves its end and
        // descriptor unknown. "after" is therefore dropped, the sizes become unknown and the end
        // reason changes.
        if (later && how == way::in_order) {
          // The end of the member stopped is not known.
          want.members.pop_back();
          want.end = "the members after one that could not be read to its end are passed over";
          for (want_member& m : want.members) m.size_unknown = true;
        }
        expect_zip(got, want);
        // It gave what it may and a little more, no more than one read's worth.
        ASSERT_GE(got.members.size(), 2u);
        // The reader must give more than the bytes free of the ratio check, and at most 64 KiB
        // beyond them. Both bounds are checked for a 4096-byte and a 4 MiB read, so the overrun
        // does not grow with the caller's read size.
        EXPECT_GT(got.members[1].text.size(), zip_ratio_free_bytes);
        EXPECT_LE(got.members[1].text.size(), zip_ratio_free_bytes + 65536);
      }
    }
  }
}

TEST(zip_members, a_member_read_in_part_is_passed_over_to_the_next) {
  const std::string text = letters(200000, 3);
  const std::string next = "the next member";
  struct row {
    std::string name;
    zip_entry entry;
  };
  const row rows[] = {
      {"stored", {.name = "m", .text = text}},
      {"deflated", {.name = "m", .text = text, .deflated = true}},
      {"deflated with a data descriptor", {.name = "m", .text = text, .deflated = true,
                                            .descriptor = true}},
      {"stored with a data descriptor", {.name = "m", .text = text, .descriptor = true}},
      // Damage found at the member's end does not hide where it ends.
      {"deflated, another CRC-32 stated", {.name = "m", .text = text, .deflated = true,
                                           .crc_change = 1}},
      {"a data descriptor stating another CRC-32",
       {.name = "m", .text = text, .deflated = true, .descriptor = true, .crc_change = 1}},
  };
  for (const row& r : rows) {
    const std::string zip = zip_file({r.entry, {.name = "next", .text = next, .deflated = true}});
    for (const way how : {way::by_directory, way::in_order}) {
      // Leaving after 0 bytes, after 1 byte, or half way through the 200000 bytes: the next call
      // to next must skip whatever is left and find "next" whole.
      for (const std::size_t part : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
        SCOPED_TRACE(r.name + (how == way::by_directory ? ", by directory" : ", in order") +
                     ", " + std::to_string(part) + " bytes read");
        string_access at_random(zip);
        string_source in_order(zip);
        const std::unique_ptr<zip_members> members = how == way::by_directory
                                                         ? zip_members::by_directory(at_random)
                                                         : zip_members::in_order(in_order);
        zip_member member;
        io_status why;
        ASSERT_EQ(members->next(member, why), step::member);
        std::string some(part, '\0');
        std::size_t got = 0;
        // A read of 0 bytes must also succeed and give 0 bytes.
        ASSERT_TRUE(members->text().read(some.data(), part, got).ok);
        ASSERT_EQ(got, part);
        EXPECT_EQ(text.compare(0, part, some), 0);
        const got_zip rest = read_all(*members, 4096);
        // Only "next" is expected, since read_all starts after the first member was already
        // yielded. This holds even for the CRC-damaged rows, whose damage is never reached.
        expect_zip(rest, {{whole("next", next)}});
      }
    }
  }
}

TEST(zip_members, a_stored_member_read_by_directory_can_be_read_at_random) {
  const std::string small = "a@b.example";
  const std::string inner = zip_file({{.name = "in.txt", .text = small, .deflated = true},
                                      {.name = "in2.txt", .text = small}});
  const std::string outer = zip_file({{.name = "x.txt", .text = small, .deflated = true},
                                      {.name = "inner.zip", .text = inner}});
  string_access at_random(outer);
  const std::unique_ptr<zip_members> zip = zip_members::by_directory(at_random);
  zip_member member;
  io_status why;
  ASSERT_EQ(zip->next(member, why), step::member);
  // A deflated member gives no random-access view of its text.
  EXPECT_EQ(zip->text_at_random(), nullptr);  // deflated
  ASSERT_EQ(zip->next(member, why), step::member);
  random_access* const window = zip->text_at_random();
  ASSERT_NE(window, nullptr);
  // A stored member read by directory gives a window exactly as long as its bytes, so a nested zip
  // can be opened by directory through it.
  EXPECT_EQ(window->length(), inner.size());
  // Its own directory, found through the window, and its bytes at an offset.
  expect_zip(read_all(*zip_members::by_directory(*window), 3),
             {{whole("in.txt", small), whole("in2.txt", small)}});
  char some[4];
  std::size_t got = 0;
  ASSERT_TRUE(window->read_at(inner.size() - 4, some, sizeof some, got).ok);
  EXPECT_EQ(std::string(some, got), inner.substr(inner.size() - 4));
  // A read at the window's length succeeds and gives 0 bytes; it does not fail.
  ASSERT_TRUE(window->read_at(inner.size(), some, sizeof some, got).ok);
  EXPECT_EQ(got, 0u);
  // Once the members are ended, no window is given any more.
  ASSERT_EQ(zip->next(member, why), step::ended);
  EXPECT_EQ(zip->text_at_random(), nullptr);

  // Read in order, no member is.
  string_source in_order(outer);
  const std::unique_ptr<zip_members> ordered = zip_members::in_order(in_order);
  ASSERT_EQ(ordered->next(member, why), step::member);
  ASSERT_EQ(ordered->next(member, why), step::member);
  // The in-order reader gives no window even for the stored inner.zip, the second member read
  // here.
  EXPECT_EQ(ordered->text_at_random(), nullptr);
}

TEST(zip_members, a_failed_read_of_the_zip_is_told) {
  // Large enough that the file's last 64 KiB, where its end record is
  // sought, begin after the bad spot.
  const std::string text = letters(300000, 4);
  zip_writer writer;
  writer.add({.name = "a", .text = "first"});
  writer.add({.name = "b", .text = text, .deflated = true});
  writer.add({.name = "c", .text = "last"});
  const std::string zip = writer.finish();
  // The failing spot is 2000 bytes into b's compressed data, past its 30-byte header and one-byte
  // name.
  const std::size_t fail_at = writer.local_offset(1) + 30 + 1 + 2000;
  const std::string io_error = "Input/output error";
  {
    SCOPED_TRACE("by directory");
    string_access at_random(zip);
    // A bad spot in the member's data: the directory and the other
    // members are read.
    at_random.fail_at = fail_at;
    const std::unique_ptr<zip_members> members = zip_members::by_directory(at_random);
    // By directory, the failure marks only b. c is reached through the directory, which is read
    // from near the end of the file, and the zip ends with an ok status.
    expect_zip(read_all(*members, 4096), {{whole("a", "first"),
                                           failed("b", text, io_error, gives::beginning),
                                           whole("c", "last")}});
  }
  {
    SCOPED_TRACE("in order");
    string_source in_order(zip);
    in_order.fail_at = fail_at;
    const std::unique_ptr<zip_members> members = zip_members::in_order(in_order);
    // In order, the source cannot move past the failure, so nothing after b is read and the zip
    // ends with the same error.
    expect_zip(read_all(*members, 4096),
               {{whole("a", "first"), failed("b", text, io_error, gives::beginning)}, io_error});
  }
  {
    SCOPED_TRACE("the end of the file");
    string_access at_random(zip);
    // Three bytes before the end falls inside the end record, so by directory finds no directory
    // and reports the source's error without any member.
    at_random.fail_at = zip.size() - 3;
    const std::unique_ptr<zip_members> members = zip_members::by_directory(at_random);
    expect_zip(read_all(*members, 4096), {{}, io_error});
  }
}

TEST(zip_members, past_the_limits_the_members_left_are_warned_of) {
  {
    // One member more than are read: each way reads the first ones.
    zip_writer writer;
    // Writes zip_max_members plus one members. Every thousandth holds an address, so member 65000
    // shows that texts far down the list are still read.
    for (std::size_t i = 0; i <= zip_max_members; ++i) {
      writer.add({.name = std::to_string(i), .text = i % 1000 == 0 ? "a@b.example" : ""});
    }
    // Zip64 end records are needed because the member count exceeds the 16-bit count field of the
    // ordinary end record.
    const std::string zip = writer.finish({.zip64 = true});
    for (const way how : {way::by_directory, way::in_order}) {
      SCOPED_TRACE(how == way::by_directory ? "by directory" : "in order");
      const got_zip got = read_zip(zip, how, 4096);
      ASSERT_EQ(got.members.size(), zip_max_members);
      EXPECT_EQ(got.members.back().member.name, std::to_string(zip_max_members - 1));
      EXPECT_EQ(got.members[65000].text, "a@b.example");
      EXPECT_EQ(got.end.reason, "the zip holds more than 65,536 members; the rest are passed over");
    }
  }
  {
    // A directory larger than is read, its entries made long by comments:
    // the members it describes within its first bytes are read. Read in
    // order, the directory is not.
    const std::string comment(60000, 'c');
    // Each central entry is 46 fixed bytes, plus a three-character name and the comment. Names
    // start at 100 so that every name here is three characters long.
    const std::size_t entry_size = 46 + 3 + comment.size();
    const auto count = static_cast<std::size_t>(zip_max_directory_bytes / entry_size + 10);
    zip_writer writer;
    for (std::size_t i = 0; i < count; ++i) {
      writer.add({.name = std::to_string(100 + i), .text = "x", .comment = comment});
    }
    const std::string zip = writer.finish();
    {
      const got_zip got = read_zip(zip, way::by_directory, 4096);
      // Integer division: only entries lying wholly within the first zip_max_directory_bytes of
      // the directory are read.
      EXPECT_EQ(got.members.size(), zip_max_directory_bytes / entry_size);
      EXPECT_EQ(got.end.reason, "the central directory is larger than 16 MiB; the members past "
                                "it are passed over");
    }
    const got_zip got = read_zip(zip, way::in_order, 4096);
    // Read in order, the central directory is never read, so all count members are read and the
    // zip ends with an ok status.
    EXPECT_EQ(got.members.size(), count);
    EXPECT_TRUE(got.end.ok) << got.end.reason;
  }
}

}  // namespace
}  // namespace addrsieve
