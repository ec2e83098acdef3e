#include "unwrap/pdf_text.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gzip_support.h"
#include "unwrap/pdf_fonts.h"
#include "unwrap/zip_members.h"
#include "zip_support.h"

namespace addrsieve {
namespace {

using namespace std::string_literals;
using testing_support::deflated;
using testing_support::string_source;

// Builds a PDF and, beside it, the text pdf_text should make of it: the
// bytes outside streams as they are, each stream read as the writer says,
// and at the end the text that the streams show, after a line break.
class pdf_writer {
 public:
  pdf_writer() { add("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"); }

  // Bytes outside streams.
  void add(std::string_view bytes) {
    pdf_ += bytes;
    text_ += bytes;
  }
  void object(std::string_view body) {
    add(std::to_string(next_++) + " 0 obj\n" + std::string(body) + "\nendobj\n");
  }

  // A Flate stream (dict: other entries), the text it shows (empty: none;
  // else as it is let out, its last line break included), its bytes
  // handed out when it is no content stream.
  void content(std::string_view content, std::string_view shown, std::string_view dict = "",
               bool bytes_out = false) {
    flate(content, deflated(content, MAX_WBITS), shown, dict, bytes_out);
  }
  // A Flate stream of any compressed bytes.
  void flate(std::string_view content, std::string_view compressed, std::string_view shown,
             std::string_view dict = "", bool bytes_out = false) {
    const std::string head = start_stream("/Filter /FlateDecode " + std::string(dict), compressed);
    pdf_ += std::string(compressed) + "\nendstream\nendobj\n";
    text_ += head + "\n" + (bytes_out ? std::string(content) : "") + "\n\nendobj\n";
    shown_ += shown;
  }
  // A stream without a filter: its bytes and "endstream" are handed out
  // when it is no content stream.
  void plain(std::string_view content, std::string_view shown, std::string_view dict = "",
             bool bytes_out = false) {
    const std::string head = start_stream(dict, content);
    pdf_ += std::string(content) + "\nendstream\nendobj\n";
    text_ += head + "\n" + (bytes_out ? std::string(content) + "\nendstream" : "") +
             "\n\nendobj\n";
    shown_ += shown;
  }
  // A stream passed over: nothing of its data is handed out.
  void passed_over(std::string_view dict, std::string_view data) {
    const std::string head = start_stream(dict, data);
    pdf_ += std::string(data) + "\nendstream\nendobj\n";
    text_ += head + "\nendobj\n";
  }

  const std::string& pdf() const { return pdf_; }
  std::string text() const { return text_ + (shown_.empty() ? "" : "\n" + shown_); }
  int objects() const { return next_ - 1; }

 private:
  // The object's start to the keyword "stream" (what is handed out of it),
  // written with its line end.
  std::string start_stream(std::string_view dict, std::string_view data) {
    const std::string head = std::to_string(next_++) + " 0 obj\n<< " + std::string(dict) +
                             " /Length " + std::to_string(data.size()) + " >>\nstream";
    pdf_ += head + "\r\n";
    return head;
  }

  std::string pdf_;
  std::string text_;
  std::string shown_;
  int next_ = 1;
};

// What reading a PDF gave.
struct reading {
  std::string text;
  io_status status;  // of the read that failed, if one did
  io_status damage;  // damage_after_end, when no read failed
};

reading read_in_reads_of(std::string_view pdf, std::size_t size,
                         std::size_t fail_at = std::string::npos) {
  string_source raw(pdf);
  raw.fail_at = fail_at;
  pdf_text reader(raw);
  reading out;
  std::vector<char> buffer(size);
  for (;;) {
    std::size_t got = 0;
    const io_status status = reader.read(buffer.data(), size, got);
    EXPECT_LE(got, size);
    out.text.append(buffer.data(), got);
    if (!status.ok) {
      out.status = status;
      // Every later read fails too.
      const io_status again = reader.read(buffer.data(), size, got);
      EXPECT_FALSE(again.ok);
      EXPECT_EQ(got, 0u);
      return out;
    }
    if (got < size) break;
  }
  std::size_t got = 1;
  EXPECT_TRUE(reader.read(buffer.data(), size, got).ok);  // the end stays the end
  EXPECT_EQ(got, 0u);
  out.damage = reader.damage_after_end();
  return out;
}

// Read in reads of 1, 7, 4096 bytes and 1 MiB: all must agree.
reading read_pdf(std::string_view pdf, std::size_t fail_at = std::string::npos) {
  const reading first = read_in_reads_of(pdf, std::size_t{1} << 20, fail_at);
  for (const std::size_t size : {1u, 7u, 4096u}) {
    const reading other = read_in_reads_of(pdf, size, fail_at);
    EXPECT_EQ(other.text, first.text) << "in reads of " << size;
    EXPECT_EQ(other.status.reason, first.status.reason) << "in reads of " << size;
    EXPECT_EQ(other.damage.reason, first.damage.reason) << "in reads of " << size;
  }
  return first;
}

void expect_whole(const pdf_writer& pdf) {
  const reading got = read_pdf(pdf.pdf());
  EXPECT_EQ(got.text, pdf.text());
  EXPECT_TRUE(got.status.ok) << got.status.reason;
  EXPECT_TRUE(got.damage.ok) << got.damage.reason;
}

TEST(pdf_text, knows_a_pdf_by_its_first_bytes) {
  EXPECT_TRUE(looks_like_pdf("%PDF-1.4\n"));
  EXPECT_TRUE(looks_like_pdf("%PDF-"));
  EXPECT_FALSE(looks_like_pdf("%PDF"));
  EXPECT_FALSE(looks_like_pdf(" %PDF-1.4"));
  EXPECT_FALSE(looks_like_pdf("%pdf-1.4"));
  EXPECT_FALSE(looks_like_pdf(""));
}

struct shown_row {
  std::string content;
  std::string shown;  // as let out, its last line break included; empty: none
};

TEST(pdf_text, joins_the_strings_that_text_operators_show) {
  const std::vector<shown_row> rows = {
      // TJ arrays: kerning is no gap; a word's gap (over a tenth of an em,
      // as justified text shrinks its spaces) is a space.
      {"BT /F1 12 Tf 72 712 Td [(jane)-20(@exam)-20(ple.org)] TJ ET", "jane@example.org\n"},
      {"BT [(jane)-250(doe)]TJ ET", "jane doe\n"},
      {"[(a)-100(b)-100.5(c)-166(d)300(e)-99(f)] TJ", "ab c def\n"},
      // Tokens that are no numbers are no gaps (nor strings they follow).
      {"[(a)-250-300(b)-1e3(c)] TJ", "c\n"},
      {"[(a)-250 -300(b)] TJ [-400(c)] TJ", "a b c\n"},
      // A gap that starts an array parts it from the text before (once).
      {"BT [-400(a)] TJ [(e.g.)]TJ 1 g [-529(press@debian.org)]TJ [( )-300(b)] TJ",
       "ae.g. press@debian.org b\n"},
      // Tj joins with what was shown before on the line; ' and " start a
      // line of their own.
      {"BT (jane@) Tj (example.org) Tj ET", "jane@example.org\n"},
      {"BT (one) Tj (two) ' 1 2 (three) \" (four)Tj ET", "one\ntwo\nthreefour\n"},
      // Line breaks at the operators that move to a line or a text object.
      {"BT (a) Tj 0 -12 Td (b) Tj 0 -12 TD (c) Tj T* (d) Tj 1 0 0 1 0 0 Tm (e) Tj ET "
       "BT (f) Tj ET",
       "a\nb\nc\nd\ne\nf\n"},
      {"(a)Tj(b)Tj", "ab\n"},
      // A move along the line parts words, and not an address's parts.
      {"BT (jbuzz) Tj 41.2 0 Td (@debian) Tj 20 0 Td (.org) Tj 30 0 Td (next) Tj ET",
       "jbuzz@debian.org\nnext\n"},
      {"BT (user@) Tj 5 0 TD (host.org) Tj 5 0.0 Td (x) Tj 5 -0 Td () Tj 0 0 Td (y) Tj ET",
       "user@host.org\nx\ny\n"},
      {"BT (a@b.) Tj 5 0 Td (org) Tj 5 0 Td (.) Tj ET", "a@b.org.\n"},
      {"BT (123) Tj 5 0 Td (-done@b.org) Tj 5 0 Td (-x) Tj 5 0 Td (_y z@) Tj ET",
       "123-done@b.org-x\n_y z@\n"},
      {"BT (mail) Tj 5 0 Td (jane@x.org) Tj 5 0 Td (+a) Tj 5 0 Td (_b@c) Tj ET",
       "mail\njane@x.org\n+a_b@c\n"},
      {"BT (e.g.) Tj 5 0 Td (press@x.org) Tj 5 0 Td (b) Tj 5 0 Td (.c) Tj 5 0.5 Td (@d) Tj ET",
       "e.g.\npress@x.org\nb\n.c\n@d\n"},
      {"BT (a b.) Tj 5 0 Td (c) Tj (x) Tj 5 0 Td 5 0 T* (@y) Tj ET", "a b.\ncx\n@y\n"},
      // Text objects of their own on the same line (a line of code written
      // word by word) are a move along it; not so after another user space
      // (cm), on another line, or outside a text object.
      {"BT 1 0 0 1 10 700 Tm (joy) Tj ET BT 1 0 0 1 30 700 Tm (-mg@debian.org) Tj ET",
       "joy-mg@debian.org\n"},
      {"BT 10 700 Td (a@b) Tj ET BT 30 700 Td (.org) Tj ET BT 10 688 Td (.c) Tj ET",
       "a@b.org\n.c\n"},
      {"BT 10 700 Td (a@b) Tj ET 1 0 0 1 0 5 cm BT 30 700 Td (.org) Tj ET", "a@b\n.org\n"},
      {"(a@b) Tj 5 0 Td (.org) Tj", "a@b\n.org\n"},
      // Turned text has no lines this reader follows.
      {"BT 0 1 -1 0 10 700 Tm (a@b) Tj 5 0 Td (.org) Tj ET", "a@b\n.org\n"},
      // A line that ends in a hyphen goes on with an address on the next
      // (an address is never hyphenated); other words are not joined.
      {"BT 10 700 Td (to debian-) Tj 0 -12 Td (user@lists.debian.org. Or) Tj 0 -12 Td "
       "(debian-) Tj 0 -12 Td (user list) Tj 0 -12 Td (a@b-) Tj 0 -12 Td (c@d) Tj ET",
       "to debian-user@lists.debian.org. Or\ndebian-\nuser list\na@b-\nc@d\n"},
      // Hex strings: white space within, an odd last digit as if 0 followed.
      {"<6a616e65>Tj <40 65 78 61 6D\n70 6C 65 2E 6F 72 67> Tj", "jane@example.org\n"},
      {"<41424> Tj <> Tj <4x1> Tj", "AB@A\n"},
      // Escapes, octal, line ends and continuations within strings.
      {"(a\\nb\\rc\\td\\be\\ff\\(g\\)h\\\\i\\q) Tj", "a\nb\rc\td\be\ff(g)h\\iq\n"},
      {"(\\101\\60\\0053\\777\\7) Tj", "A0\x05" "3\xFF\x07\n"},
      {"(jane@exa\\\nmple.org) Tj (x\\\r\ny\\\rz) Tj", "jane@example.orgxyz\n"},
      {"(a\r\nb\rc\nd) Tj", "a\nb\nc\nd\n"},
      // Balanced parentheses within a string.
      {"((a(b)c)) Tj", "(a(b)c)\n"},
      // Strings of other operators are shown by none.
      {"(not shown) 1 Tc (shown) Tj", "shown\n"},
      // Marked content's properties are text of their own.
      {"/Span << /ActualText (x) >> BDC (y) Tj EMC /P << /Alt (z) >> DP (y) Tj", "x\ny\nz\ny\n"},
      {"/Span /Name BDC (y) Tj EMC", "y\n"},
      {"(a) (b) Tj", "ab\n"},
      {"% (no) Tj\n(yes) Tj %\r(too) Tj", "yestoo\n"},
      // An inline image's data is passed over, whatever bytes it holds.
      {"BI /W 1 /H 1 /BPC 8 ID \n((((\xFF EIx EI (after) Tj", "after\n"},
      {"0 0 m 10 10 l S", ""},
      {"(cut", ""},
      {"[(a)] TJ (b", "a\n"},
      // Tokens past 16 bytes are no operator.
      {"(x) TjTjTjTjTjTjTjTjTj (y) Tj", "y\n"},
  };
  for (const shown_row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.content));
    pdf_writer pdf;
    pdf.content(row.content, row.shown);
    pdf.add("trailer\n<< /Root 1 0 R >>\n%%EOF\n");
    expect_whole(pdf);
  }
}

TEST(pdf_text, reads_the_streams_of_a_file) {
  pdf_writer pdf;
  pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object("<< /Type /Annot /Subtype /Link /A << /S /URI /URI (mailto:jane@example.org) >> >>");
  pdf.content("BT (first) Tj ET", "first\n");
  // An object stream: its objects read as bytes.
  pdf.content("7 0 << /URI (mailto:x@y.org) >>", "", "/Type /ObjStm /N 1 /First 4", true);
  // Other streams than content streams give their bytes too: fonts,
  // metadata, files, ...
  pdf.content("(font) Tj (c@x.org) readonly", "font\n", "/Length1 40", true);
  pdf.content("<x:a>m@x.org</x:a>", "", "/Type /Metadata /Subtype /XML", true);
  pdf.content("BT (form) Tj ET", "form\n", "/Type /XObject /Subtype /Form /BBox [0 0 1 1]");
  // A content stream without a filter, and one of an empty filter array.
  pdf.plain("BT (plain@example.org) Tj ET", "plain@example.org\n");
  pdf.plain("BT (empty array) Tj ET", "empty array\n", "/Filter [ ]");
  pdf.plain("<x:a>m@x.org</x:a>", "", "/Type /Metadata", true);
  // Images, and streams of filters not read.
  pdf.passed_over("/Subtype /Image /Filter /DCTDecode", "(jpeg@x.org) Tj \xFF\xD8");
  pdf.passed_over("/Type /XObject /Subtype/Image /Filter /FlateDecode",
                  deflated("(pixels@x.org) Tj", MAX_WBITS));
  pdf.passed_over("/Filter [/ASCII85Decode /FlateDecode]", "<~9jqo^~>");
  pdf.passed_over("/Filter 9 0 R", "(ref@x.org) Tj");
  // A stream's /Length by reference, and filters after Flate passed over.
  pdf.content("BT (indirect) Tj ET", "indirect\n", "/Length 12 0 R");
  pdf.content("BT (first filter) Tj ET", "first filter\n", "/Filter [/FlateDecode /Crypt]");
  // Abbreviated and written with no space.
  pdf.content("(fl) Tj", "fl\n", "/DecodeParms<</Predictor 1>>/Filter/Fl");
  pdf.add("trailer\n<< /Size 20 /Root 1 0 R >>\nstartxref\n0\n%%EOF\n");
  const reading got = read_pdf(pdf.pdf());
  EXPECT_TRUE(got.damage.ok) << got.damage.reason;
  EXPECT_EQ(got.text, pdf.text());
  for (const char* hidden : {"jpeg@", "pixels@", "ref@", "9jqo"}) {
    EXPECT_EQ(got.text.find(hidden), std::string::npos) << hidden;
  }
  EXPECT_NE(got.text.find("mailto:x@y.org"), std::string::npos);
}

TEST(pdf_text, finds_stream_keywords_only_after_a_dictionary) {
  const std::string before =
      "%PDF-1.4\n1 0 obj (the upstream\n) (>> endstream\n) [1 2] stream\n<< /A 1 >> streams\n"
      "endobj\n";
  const std::string pdf = before + "2 0 obj << /A 1 >>stream\nBT (a) Tj ET\nendstream\n" +
                          "<< /B 1 >>\n  stream\rBT (cr) Tj ET\nendstream\n" +
                          "<< /C 1 >> stream x\n";
  const reading got = read_pdf(pdf);
  EXPECT_TRUE(got.damage.ok) << got.damage.reason;
  EXPECT_EQ(got.text, before + "2 0 obj << /A 1 >>stream\n\n" + "\n<< /B 1 >>\n  stream\n\n" +
                          "\n<< /C 1 >> stream x\n" + "\na\ncr\n");
}

TEST(pdf_text, reads_deflate_data_without_zlib_header) {
  pdf_writer pdf;
  pdf.flate("BT (raw@example.org) Tj ET",
            testing_support::raw_deflate("BT (raw@example.org) Tj ET"), "raw@example.org\n");
  pdf.content("(next) Tj", "next\n");
  expect_whole(pdf);
}

TEST(pdf_text, reads_on_at_any_place_of_the_reads_from_the_file) {
  // The PDF's bytes come in blocks: keywords, line ends, zlib's header and
  // the compressed data fall across their ends at every place.
  for (std::size_t pad = 65536 - 140; pad < 65536 + 10; ++pad) {
    SCOPED_TRACE(pad);
    pdf_writer pdf;
    pdf.add("%" + std::string(pad, 'x') + "\n");
    pdf.content("BT (a@example.org) Tj ET", "a@example.org\n");
    pdf.plain("(p) Tj", "p\n");
  pdf.plain("(m) Tj", "m\n", "/Type /Metadata", true);
  pdf.content("(o) Tj", "o\n", "/Type /ObjStm", true);
    pdf.passed_over("/Filter /DCTDecode", "data");
    pdf.content("(b) Tj", "b\n");
    const reading got = read_in_reads_of(pdf.pdf(), 4096);
    EXPECT_EQ(got.text, pdf.text());
    EXPECT_TRUE(got.damage.ok) << got.damage.reason;
  }
}

TEST(pdf_text, counts_the_streams_it_cannot_read_and_reads_on) {
  const std::string content = "BT (lost@example.org) Tj ET";
  struct row {
    std::string name;
    std::string compressed;
    std::string why;
  };
  const std::string whole = deflated(content, MAX_WBITS);
  const std::vector<row> rows = {
      {"damaged", "x\x9C\x07\x00\x00"s, "its compressed data is damaged (invalid block type)"},
      {"cut short", whole.substr(0, whole.size() - 2), "its compressed data is cut short"},
      {"a wrong check", whole.substr(0, whole.size() - 1) + "\x01",
       "its compressed data is damaged (incorrect data check)"},
      {"no deflate data", "no deflate data", "its compressed data is damaged (invalid block type)"},
      {"empty", "", "its compressed data is cut short"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    pdf_writer pdf;
    pdf.content("(before) Tj", "before\n");
    const std::string cut = pdf.text().substr(0, pdf.text().size() - 8);  // (not "\nbefore\n")
    pdf.flate("", r.compressed, "");
    pdf.content("(after) Tj", "after\n");
    pdf.flate("", r.compressed, "");
    const reading got = read_pdf(pdf.pdf());
    EXPECT_TRUE(got.status.ok);
    EXPECT_EQ(got.damage.reason, "2 streams could not be read; the first (object 2 0): " + r.why);
    // Whatever the damaged stream gave comes before the next stream, read whole.
    EXPECT_EQ(got.text.substr(0, cut.size()), cut);
    EXPECT_NE(got.text.find("\nendobj\n3 0 obj\n<< /Filter /FlateDecode  /Length " +
                            std::to_string(deflated("(after) Tj", MAX_WBITS).size()) +
                            " >>\nstream\n\n\nendobj\n"),
              std::string::npos);
    // The text shown comes last: what the damaged streams showed, if any,
    // on lines of their own.
    const std::string shown = got.text.substr(got.text.rfind("endobj\n") + 7);
    EXPECT_EQ(shown.rfind("\nbefore\n", 0), 0u) << shown;
    EXPECT_NE(shown.find("\nafter\n"), std::string::npos) << shown;
  }
  // One, with no object number before it; the file's trailer says it is
  // encrypted.
  pdf_writer pdf;
  pdf.add("<< /Filter /FlateDecode >>\nstream\n\xFF\xFF\nendstream\n");
  const reading got = read_pdf(pdf.pdf());
  EXPECT_EQ(got.damage.reason,
            "a stream could not be read: its compressed data is damaged (invalid block type)");
  // (The key at the end of the file's first read, and across its end.)
  const auto encrypted_pdf = [](std::size_t pad) {
    pdf_writer encrypted;
    encrypted.add("%" + std::string(pad, 'x') + "\n");
    encrypted.add("<< /Filter /FlateDecode >>\nstream\n\xFF\xFF\nendstream\n");
    encrypted.add("trailer << /Root 1 0 R /Encrypt 2 0 R >>\n");
    return encrypted.pdf();
  };
  const std::size_t key = encrypted_pdf(0).find("/Encrypt");
  for (const std::size_t before_end : {100u, 8u, 7u, 4u, 1u}) {
    SCOPED_TRACE(before_end);
    const std::string bytes = encrypted_pdf(65536 - before_end - key);
    ASSERT_EQ(bytes.find("/Encrypt"), 65536 - before_end);
    EXPECT_EQ(read_pdf(bytes).damage.reason,
              "the file is encrypted: a stream could not be read: its compressed data is damaged "
              "(invalid block type)");
  }
}

TEST(pdf_text, ends_a_stream_where_a_cut_file_ends) {
  const std::string content = "BT (kept@example.org) Tj ET (" + std::string(5000, 'z') + ")";
  pdf_writer pdf;
  pdf.object("<< /Type /Catalog >>");
  pdf.content(content, "kept@example.org\n");
  const std::string& bytes = pdf.pdf();
  const std::size_t data = bytes.find("stream\r\n") + 8;
  struct row {
    std::size_t end;
    std::string why;  // the damage told; empty: none
  };
  const std::vector<row> rows = {
      {data - 2, ""},  // before the line end: no stream seen
      {data - 1, "a stream could not be read (object 2 0): the file ends within it"},
      {data + 1, "a stream could not be read (object 2 0): the file ends within it"},
      // Cut after the compressed data: nothing is lost.
      {bytes.find("\nendstream"), ""},
      {bytes.find("\nendstream") + 5, ""},
      {bytes.find("\nendobj", data), ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.end);
    const reading got = read_pdf(std::string_view(bytes).substr(0, r.end));
    EXPECT_TRUE(got.status.ok);
    EXPECT_EQ(got.damage.reason, r.why);
    EXPECT_EQ(got.text.rfind("%PDF-1.7", 0), 0u);
  }
  // Cut after the compressed data: all of it inflated, and its text shown.
  const reading got = read_pdf(std::string_view(bytes).substr(0, bytes.find("\nendstream")));
  EXPECT_NE(got.text.find("stream\n\n\nkept@example.org\n"), std::string::npos);
  EXPECT_EQ(got.text.rfind("\nkept@example.org\n"), got.text.size() - 18);
}

TEST(pdf_text, stops_a_stream_inflating_past_the_ratio) {
  const std::string zeros(std::size_t{8} << 20, '\0');
  pdf_writer pdf;
  pdf.object("<< /Type /Catalog >>");
  pdf.flate(zeros, deflated(zeros, MAX_WBITS, Z_BEST_COMPRESSION), "", "/Type /EmbeddedFile",
            true);
  pdf.content("(after) Tj", "after\n");
  const reading got = read_pdf(pdf.pdf());
  EXPECT_TRUE(got.status.ok);
  EXPECT_EQ(got.damage.reason,
            "a stream could not be read (object 2 0): it inflates more than 1,000 to 1");
  const auto zeros_out =
      static_cast<std::size_t>(std::count(got.text.begin(), got.text.end(), '\0'));
  EXPECT_GT(zeros_out, zip_ratio_free_bytes);
  EXPECT_LE(zeros_out, zip_ratio_free_bytes + (std::size_t{64} << 10));
  EXPECT_TRUE(got.text.ends_with("stream\n\n\nendobj\n\nafter\n"));
}

TEST(pdf_text, lets_out_the_text_shown_before_it_grows_past_its_bound) {
  // Strings of 8 bytes shown, held as 17 bytes each (a record and a string
  // item), past 8 MiB in one stream: the text held is let out before a
  // string, set apart by line breaks, and nothing is lost.
  constexpr std::size_t held_bound = std::size_t{8} << 20;
  std::string content;
  const std::size_t strings = held_bound / 17 + 1000;
  for (std::size_t i = 0; i < strings; ++i) content += "(abcdefgh)Tj";
  pdf_writer pdf;
  pdf.content(content, "", "/Type /Other", true);  // its bytes handed out too
  for (const std::size_t size : {std::size_t{4096}, std::size_t{1} << 20}) {
    const reading got = read_in_reads_of(pdf.pdf(), size);
    EXPECT_TRUE(got.damage.ok);
    std::size_t shown = 0;
    std::size_t lines = 0;
    for (std::size_t at = got.text.find("\nabcdefghabcdefgh"); at != std::string::npos;
         at = got.text.find("\nabcdefghabcdefgh", at + 1)) {
      const std::size_t end = got.text.find('\n', at + 1);
      const std::string_view line(got.text.data() + at + 1, end - at - 1);
      EXPECT_EQ(line.find_first_not_of("abcdefgh"), std::string_view::npos);
      EXPECT_LE(line.size(), held_bound);
      shown += line.size() / 8;
      ++lines;
    }
    EXPECT_EQ(shown, strings);
    EXPECT_EQ(lines, 2u);
    // The text let out early comes before a string's "(".
    EXPECT_NE(got.text.find("Tj\nabcdefgh"), std::string::npos);
  }
}

TEST(pdf_text, cuts_off_the_strings_of_one_operator_past_their_bound) {
  // An operator's strings are kept up to 64 KiB, each string's item taking
  // 5 bytes of it, and an array's start 1.
  pdf_writer pdf;
  const std::string long_string(100000, 'a');
  pdf.content("(" + long_string + ") Tj [(b)(" + long_string + ")] TJ",
              std::string(65536 - 5, 'a') + "b" + std::string(65536 - 1 - 5 - 1 - 5, 'a') + "\n");
  expect_whole(pdf);
}

TEST(pdf_text, fails_after_the_bytes_before_a_failed_read) {
  pdf_writer pdf;
  pdf.object("<< /Type /Catalog >>");
  pdf.content("BT (shown) Tj ET (" + std::string(200000, 'q') + ") pop", "shown\n");
  pdf.object("<< /After 1 >>");
  const std::string& bytes = pdf.pdf();
  const std::string& text = pdf.text();
  const std::size_t data = bytes.find("stream\r\n") + 8;
  const std::string to_stream = text.substr(0, text.find("stream\n") + 6);
  struct row {
    std::size_t fail_at;
    std::string text;  // what comes before the failure
  };
  const std::vector<row> rows = {
      // Outside streams: every byte before the failure.
      {0, ""},
      {12, bytes.substr(0, 12)},
      {data - 2, to_stream},  // (the line end is not handed out)
      // Within the compressed data: what was inflated and shown before it.
      {bytes.find("\nendstream") - 4, to_stream + "\n\n\nshown\n"},
      // After it, outside the stream again: the text shown too.
      {bytes.find("endobj", data) + 3,
       text.substr(0, text.find("endobj", text.find("stream\n")) + 3) + "\nshown\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.fail_at);
    const reading got = read_pdf(bytes, r.fail_at);
    EXPECT_EQ(got.status.reason, "Input/output error");
    EXPECT_EQ(got.text, r.text);
  }
}

// An object stream of the objects given (number, body), as a writer puts
// fonts and resources after the pages that use them.
std::string object_stream(const std::vector<std::pair<int, std::string>>& objects,
                          std::size_t& first) {
  std::string header, bodies;
  for (const auto& [number, body] : objects) {
    header += std::to_string(number) + " " + std::to_string(bodies.size()) + " ";
    bodies += body + "\n";
  }
  first = header.size();
  return header + bodies;
}

std::string to_unicode(std::string_view space, std::string_view sections) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
         "1 begincodespacerange " + std::string(space) + " endcodespacerange\n" +
         std::string(sections) + "\nendcmap CMapName currentdict /CMap defineresource pop end end";
}

TEST(pdf_text, reads_text_through_its_fonts_told_after_it) {
  // Pages first; then the fonts, their resource names and widths in an
  // object stream; then the CMaps. The text shown waits for them.
  pdf_writer pdf;
  const std::string bead = "<0011 0014 0010> Tj ET BT /F1 10 Tf 1 0 0 1 25 700 Tm "
                           "<0013 0001 0012 0010 0015 0014 0002 0020 0021 0016> Tj";
  pdf.content(
      "BT /F1 10 Tf 1 0 0 1 10 700 Tm " + bead + " ET\n"      // bea + d@cafe.org, touching
      "BT /F1 10 Tf 0 -20 Td [<0003>-120<0011>] TJ ET\n"      // a ligature, a word's gap
      "BT /F2 10 Tf 0 -40 Td (ABC) Tj /F3 10 Tf 0 -12 Td (plain@x.org) Tj ET\n"
      "BT /F9 10 Tf 0 -60 Td (AB) Tj ET\n"                    // a name of two fonts
      // A line of code, word by word, in a font of fixed widths (600):
      // "your" "." "email" "." "address@x.org" touching; "foo" apart from
      // ".bar@x.org"; "joy" touching "-mg@x.org".
      "BT /F4 10 Tf 1 0 0 1 10 600 Tm (your) Tj ET BT /F4 10 Tf 1 0 0 1 34 600 Tm (.) Tj ET "
      "BT /F4 10 Tf 1 0 0 1 40 600 Tm (email) Tj ET BT /F4 10 Tf 1 0 0 1 70 600 Tm (.) Tj ET "
      "BT /F4 10 Tf 1 0 0 1 76 600 Tm (address@x.org) Tj ET\n"
      "BT /F4 10 Tf 1 0 0 1 10 580 Tm (foo) Tj ET BT /F4 10 Tf 1 0 0 1 34 580 Tm (.bar@x.org) Tj "
      "ET BT /F4 10 Tf 1 0 0 1 10 560 Tm (joy) Tj 1 0 0 1 28 560 Tm (-mg@x.org) Tj ET",
      "bead@cafe.org\nfi b\nijo\nplain@x.org\nAB\nyour.email.address@x.org\nfoo\n.bar@x.org\n"
      "joy-mg@x.org\n");
  const int cmaps = pdf.objects() + 2;  // after the object stream
  std::string widths = "[";
  for (int i = 32; i < 127; ++i) widths += " 600";
  widths += "]";
  std::size_t first = 0;
  const std::string objects = object_stream(
      {{50, "<< /Type /Page /Resources << /Font << /F1 60 0 R /F2 61 0 R /F3 62 0 R "
            "/F9 63 0 R /F4 64 0 R >> >> >>"},
       {51, "<< /Type /Page /Resources << /Font << /F9 61 0 R >> >> >>"},
       {60, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [65 0 R] "
            "/ToUnicode " + std::to_string(cmaps) + " 0 R >>"},
       {65, "<< /Type /Font /Subtype /CIDFontType2 /DW 1000 /W [16 [500 500 500 500 500 500] "
            "1 2 500 32 33 500] >>"},
       {61, "<< /Type /Font /Subtype /TrueType /ToUnicode " + std::to_string(cmaps + 1) +
            " 0 R >>"},
       {62, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
       {63, "<< /Type /Font /Subtype /Type1 /ToUnicode " + std::to_string(cmaps) + " 0 R >>"},
       {64, "<< /Type /Font /Subtype /Type1 /FirstChar 32 /Widths 66 0 R >>"},
       {66, widths}},
      first);
  pdf.content(objects, "", "/Type /ObjStm /N 9 /First " + std::to_string(first), true);
  pdf.content(to_unicode("<0000> <FFFF>",
                         "3 beginbfchar <0001> <0040> <0002> <002E> <0003> <00660069> endbfchar\n"
                         "2 beginbfrange <0010> <0019> <0061> <0020> <0021> [<006F> <0072>] "
                         "endbfrange"),
              "");
  pdf.content(to_unicode("<00> <FF>", "2 beginbfrange <41> <42> <0069> <43> <43> [<006F>] "
                                      "endbfrange"),
              "");
  expect_whole(pdf);
}

TEST(pdf_text, reads_fonts_named_by_a_dictionary_of_their_own) {
  // "/Font 8 0 R": the page's font names in an object of their own, before
  // or after the reference; a font of one-byte codes given in order of use
  // and read through its map alone.
  const std::string cmap = to_unicode(
      "<00> <FF>", "7 beginbfchar <01> <006A> <02> <0040> <03> <0078> <04> <002E> <05> <006F> "
                   "<06> <0072> <07> <0067> endbfchar");
  for (const bool names_first : {true, false}) {
    SCOPED_TRACE(names_first);
    pdf_writer pdf;
    pdf.content("BT /F5 10 Tf <01020304050607> Tj /F6 10 Tf <0102> Tj ET", "j@x.org\x01\x02\n");
    const std::string names = "<< /F5 9 0 R /F6 10 0 R >>";
    const std::string resources = "<< /Font 8 0 R /ProcSet [/PDF /Text] >>";
    pdf.add("7 0 obj\n" + (names_first ? resources : "<< /Other 1 >>") + "\nendobj\n");
    pdf.add("8 0 obj\n" + names + "\nendobj\n");
    if (!names_first) pdf.add("11 0 obj\n" + resources + "\nendobj\n");
    pdf.add("9 0 obj\n<< /Type /Font /Subtype /TrueType /ToUnicode 2 0 R >>\nendobj\n");
    pdf.add("10 0 obj\n<< /Type /Font /Subtype /TrueType >>\nendobj\n");
    pdf.content(cmap, "");  // (object 2)
    expect_whole(pdf);
  }
}

TEST(pdf_text, keeps_its_fonts_within_bounds) {
  // A CMap of more codes than are kept: those past the bound read as their
  // own bytes (one-byte codes) or not at all; the file reads on.
  std::string sections;
  const std::size_t codes = pdf_max_mapped_codes + 1000;
  for (std::size_t at = 0; at < codes; at += 100) {
    sections += "100 beginbfchar\n";
    for (std::size_t code = at; code < at + 100; ++code) {
      char entry[32];
      std::snprintf(entry, sizeof entry, "<%06zX> <0041>\n", code);
      sections += entry;
    }
    sections += "endbfchar\n";
  }
  pdf_writer pdf;
  pdf.content("BT /F1 10 Tf <000001 00FFFF 010000> Tj ET", "AA\n");
  pdf.object("<< /Font << /F1 3 0 R >> >>");
  pdf.object("<< /ToUnicode 4 0 R >>");
  pdf.content(to_unicode("<000000> <FFFFFF>", sections), "");
  expect_whole(pdf);
}

TEST(pdf_text, reads_a_pdf_that_debian_ships) {
  // Debian's history, when its documentation is installed: links to
  // mailto: URLs in compressed object streams, pages of one-byte fonts.
  const char* path = "/usr/share/doc/debian-history/docs/project-history.en.pdf";
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) GTEST_SKIP() << path << " is not installed";
  std::string bytes;
  char block[65536];
  for (std::size_t got = 0; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    bytes.append(block, got);
  }
  std::fclose(file);
  const reading got = read_pdf(bytes);
  EXPECT_TRUE(got.status.ok);
  EXPECT_TRUE(got.damage.ok) << got.damage.reason;
  EXPECT_EQ(bytes.find("mailto:"), std::string::npos);  // (all compressed)
  EXPECT_NE(got.text.find("(mailto:bdale@debian.org)"), std::string::npos);
  // Content streams give the text they show, not their operators.
  EXPECT_EQ(got.text.find("Tj"), std::string::npos);
  EXPECT_EQ(got.text.find("TJ"), std::string::npos);
}

}  // namespace
}  // namespace addrsieve
