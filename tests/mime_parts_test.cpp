/*
 * Checks how mime_parts splits a mail, read from a byte source, into stretches of text and of
 * attachments, and what each stretch's text holds. read_mail drives the reader in the order the
 * shown code uses: next() gives a stretch, then text().read() is called until a short read or a
 * failure, then next() again, until it reports step::ended. expect_cases runs each mail_case at
 * every size in chunks and compares what read_mail gathered against the wanted stretches, so no
 * result may depend on where reads split the bytes. The base64 and document helpers build the
 * mails and the bytes expected back. made_source makes very long mails as they are read and
 * samples the heap during them.
 */
#include "unwrap/mime_parts.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zip_support.h"

namespace addrsieve {
namespace {

using testing_support::string_source;
using step = mime_parts::step;
using namespace std::string_literals;

// Base64 of bytes in lines of `line` characters, each ended by eol.
std::string base64(std::string_view bytes, std::size_t line = 76, std::string_view eol = "\r\n") {
  // A character's index in this alphabet is the 6-bit value it stands for, so shifts and masks of
  // 63 below pick characters directly.
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  // Each group of three input bytes becomes four characters. 700 bytes give 234 groups and 936
  // characters, the last group padded.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Past the end this gives 0, so a last group of one or two bytes is packed with zero bits; the
    // characters that would stand only for those bits are replaced with '=' below.
    const auto at = [bytes](std::size_t j) -> std::uint32_t {
      return j < bytes.size() ? static_cast<unsigned char>(bytes[j]) : 0u;
    };
    // The three bytes form one 24-bit number. For "abc" that is 0x616263, whose 6-bit pieces are
    // 24, 22, 9 and 35, giving "YWJj", the text the cases write by hand.
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    flat += alphabet[group >> 18 & 63];
    flat += alphabet[group >> 12 & 63];
    // With one byte left, both last characters are '=': "a" gives "YQ==". With two left, only the
    // last is: "ab" gives "YWI=".
    flat += i + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=';
    flat += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  std::string out;
  // Cuts the flat text into lines of `line` characters, the last possibly shorter, each followed
  // by eol. No bytes give no lines and an empty string, and an eol of "" joins everything into one
  // run.
  for (std::size_t i = 0; i < flat.size(); i += line) {
    out.append(flat, i, line);
    out += eol;
  }
  return out;
}

// Bytes of a document, every value included, with an address inside.
std::string document(std::string_view kind, std::size_t count) {
  // The kind leads, then a fixed text holding an address, then filler up to count bytes, or none
  // if those two are already longer.
  std::string bytes(kind);
  bytes += " from ann@example.org ";
  // 37 is odd, so i * 37 % 256 visits all 256 byte values, NUL included, in every 256 filler
  // bytes. Documents with fewer filler bytes than that hold only some of them.
  for (std::size_t i = 0; bytes.size() < count; ++i) bytes += static_cast<char>(i * 37 % 256);
  return bytes;
}

// One stretch as read. text joins every chunk read, including the bytes of a read that failed.
// failure stays empty unless a read failed.
struct got_part {
  bool attachment = false;
  std::string name;
  std::string text;
  std::string failure;  // the reason its read failed
};

// end is the status next() gave along with step::ended.
struct got_mail {
  std::vector<got_part> parts;
  io_status end;
};

// Prints each stretch's kind, name and byte count, not its bytes, so a mismatch in the number of
// stretches stays readable when they are binary.
std::string describe(const got_mail& mail) {
  std::string out;
  for (const got_part& p : mail.parts) {
    out += (p.attachment ? "attachment \"" + p.name + "\" " : std::string("text ")) + "(" +
           std::to_string(p.text.size()) + " bytes) " + p.failure + "\n";
  }
  return out + "ended " + mail.end.reason;
}

// Reads every stretch in reads of `chunk` bytes, the mail's reads failing
// at fail_at.
got_mail read_mail(std::string_view bytes, std::size_t chunk,
                   std::size_t fail_at = std::string::npos) {
  // fail_at defaults to npos. Elsewhere it is the offset at which the source's reads fail.
  string_source source(bytes);
  source.fail_at = fail_at;
  // source is declared before mail, so it is destroyed after the reader that reads from it.
  const std::unique_ptr<mime_parts> mail = mime_parts::in_order(source);
  got_mail out;
  std::string buffer(chunk, '\0');
  // Caps a mail at 10000 stretches, so a reader that never reports its end fails here instead of
  // looping forever.
  for (std::size_t guard = 0; guard < 10000; ++guard) {
    mime_part part;
    io_status why;
    // Once ended, a second next() must end again with the same reason. This is checked before
    // returning.
    if (mail->next(part, why) == step::ended) {
      out.end = why;
      EXPECT_EQ(mail->next(part, why), step::ended) << "it stays ended";
      EXPECT_EQ(why.reason, out.end.reason);
      return out;
    }
    // Every stretch handed out comes with an ok status. Only the end carries a reason.
    EXPECT_TRUE(why.ok);
    got_part got{part.attachment, part.name, {}, {}};
    // A read shorter than the chunk ends the stretch. When the text is an exact multiple of the
    // chunk, one more read gives 0 bytes: 14 bytes in reads of 7 take reads of 7, 7 and 0.
    for (;;) {
      std::size_t count = 0;
      const io_status status = mail->text().read(buffer.data(), chunk, count);
      EXPECT_LE(count, chunk);
      got.text.append(buffer, 0, count);
      // The bytes of a failing read are already kept above. The failure must then repeat on the
      // next read, with no bytes.
      if (!status.ok) {
        got.failure = status.reason;
        EXPECT_FALSE(mail->text().read(buffer.data(), chunk, count).ok) << "a failure stays";
        EXPECT_EQ(count, 0u);
        break;
      }
      if (count < chunk) break;
    }
    out.parts.push_back(std::move(got));
  }
  ADD_FAILURE() << "the stretches do not end";
  return out;
}

// failure defaults to empty, so text() and attached() describe stretches read to their end without
// a failure.
struct want_part {
  bool attachment = false;
  std::string name;
  std::string text;
  std::string failure = {};
};

want_part text(std::string bytes) { return {false, "", std::move(bytes)}; }
want_part attached(std::string name, std::string bytes) {
  return {true, std::move(name), std::move(bytes)};
}

// fail_at is the offset at which the source fails. end is the reason the mail should end with, and
// when empty the mail must end ok.
struct mail_case {
  const char* what;
  std::string mail;
  std::vector<want_part> parts;
  std::size_t fail_at = std::string::npos;
  std::string end = {};  // why it ends: empty for its end
};

// Stops at a different number of stretches, since comparing them one by one would then be
// meaningless, and prints describe() instead.
void expect_mail(const got_mail& got, const mail_case& want) {
  ASSERT_EQ(got.parts.size(), want.parts.size()) << describe(got);
  for (std::size_t i = 0; i < want.parts.size(); ++i) {
    SCOPED_TRACE("stretch " + std::to_string(i + 1));
    EXPECT_EQ(got.parts[i].attachment, want.parts[i].attachment);
    EXPECT_EQ(got.parts[i].name, want.parts[i].name);
    // Compares with == rather than EXPECT_EQ so that texts of many binary bytes print only their
    // first 2000 bytes each.
    EXPECT_TRUE(got.parts[i].text == want.parts[i].text)
        << "got " << got.parts[i].text.size() << " bytes:\n"
        << got.parts[i].text.substr(0, 2000) << "\nwanted " << want.parts[i].text.size()
        << " bytes:\n"
        << want.parts[i].text.substr(0, 2000);
    EXPECT_EQ(got.parts[i].failure, want.parts[i].failure);
  }
  // The end must be ok exactly when no reason is wanted.
  EXPECT_EQ(got.end.ok, want.end.empty());
  EXPECT_EQ(got.end.reason, want.end);
}

// Reads of 1 byte split the mail at every offset, and 7 splits base64 quanta and line ends
// unevenly. 1 MiB is larger than any mail these cases build, so one read can take a whole stretch.
const std::size_t chunks[] = {1, 7, 4096, std::size_t{1} << 20};

void expect_cases(const std::vector<mail_case>& cases) {
  for (const mail_case& c : cases) {
    for (const std::size_t chunk : chunks) {
      SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(chunk));
      expect_mail(read_mail(c.mail, chunk, c.fail_at), c);
    }
  }
}

// A mail with no base64 body is one text stretch holding its headers too. A quoted-printable body
// is decoded inside it: "=40" gives "@" and "=3D" gives "=", and a soft break "=" at a line end is
// removed with its line end, joining "jane.doe" to "@example.org".
TEST(MimeParts, MailsWithoutAttachmentsAreTheirText) {
  const std::string plain =
      "From: Ann <ann@example.org>\r\nSubject: hello\r\n\r\nWrite to bob@example.net.\r\n"
      "-- \r\nAnn\r\n";
  // The encoding's name matches in any case ("Quoted-Printable"), and lines end in LF only.
  const std::string qp_head =
      "From: ann@example.org\nContent-Type: text/plain; charset=utf-8\n"
      "Content-Transfer-Encoding: Quoted-Printable\n\n";
  // The Content-Transfer-Encoding value sits on a continuation line, so fields are unfolded before
  // their values are read.
  const std::string folded_qp_head =
      "Subject: a subject\r\n that goes on\r\nContent-Transfer-Encoding:\r\n\tquoted-printable\r\n"
      "\r\n";
  // An empty mail gives no stretch at all. In the soft-break case, the line end before "--s" is
  // kept although the "=" goes, so the boundary still starts its own line.
  expect_cases({
      {"plain text, as it is", plain, {text(plain)}},
      {"headers only", "Subject: x\r\n", {text("Subject: x\r\n")}},
      {"nothing", "", {}},
      {"quoted-printable: soft breaks and escapes",
       qp_head + "jane.doe=\r\n@example.org and mary=40example.net\nsum =3D 1=\n0, =4a=\n",
       {text(qp_head + "jane.doe@example.org and mary@example.net\nsum = 10, J")}},
      {"quoted-printable: = that escapes nothing stays",
       qp_head + "a=ZZb =\t\nc= d =4\nx=",
       {text(qp_head + "a=ZZb =\t\nc= d =4\nx=")}},
      {"quoted-printable named by a folded field",
       folded_qp_head + "bob=\r\n@example.net\r\n",
       {text(folded_qp_head + "bob@example.net\r\n")}},
      {"quoted-printable ending in a soft break before a boundary",
       "Content-Type: multipart/mixed; boundary=s\n\n--s\n" + qp_head +
           "ann@example.org=\n"
           "--s\n" +
           qp_head + "bob@example.net=\r\n--s--\n",
       {text("Content-Type: multipart/mixed; boundary=s\n\n--s\n" + qp_head +
             "ann@example.org\n--s\n" + qp_head + "bob@example.net\r\n--s--\n")}},
      {"a body that is not quoted-printable keeps its =",
       "Subject: x\n\nmary=40example.net=\n",
       {text("Subject: x\n\nmary=40example.net=\n")}},
  });
}

// Each base64 body is an attachment named by its number among bodies in order and by a file name.
// Here the text/plain body is 1 and the PDF is 2. The disposition's filename wins over the type's
// name, and parameter and encoding names match in any case.
TEST(MimeParts, MultipartBodiesInBase64AreAttachments) {
  const std::string pdf = document("%PDF-1.4", 700);
  const std::string scan = document("%PDF-1.7", 100);
  const std::string head =
      "From: ann@example.org\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"=_mixed 1\"\r\n\r\n"
      "This is a message in MIME format.\r\n"
      "--=_mixed 1\r\nContent-Type: text/plain\r\n\r\nSee the report, bob@example.net\r\n"
      "--=_mixed 1\r\nContent-Type: application/pdf; name=\"other.pdf\"\r\n"
      "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string middle =
      "--=_mixed 1\r\nContent-Type: application/pdf; NAME=scan.pdf\r\n"
      "content-transfer-encoding: BASE64\r\n\r\n";
  const std::string tail = "--=_mixed 1--\r\nthe epilogue, carl@example.com\r\n";

  // Inside mixed, an alternative whose boundary starts with mixed's own;
  // the bodies are numbered in order, multiparts not counted.
  const std::string png = document("\x89PNG", 300);
  // Numbering: the quoted-printable text is 1, the HTML is 2 and the PNG is 3. "--b1.alt" is no b1
  // boundary, because more than white space follows "--b1". An inline disposition still makes an
  // attachment.
  const std::string nested_head =
      "Content-Type: multipart/mixed; boundary=b1\n\n"
      "--b1\nContent-Type: multipart/alternative; boundary=\"b1.alt\"\n\n"
      "--b1.alt\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n"
      "dan=40example.org\n"
      "--b1.alt\nContent-Type: text/html\n\n<p>dan@example.org</p>\n"
      "--b1.alt--\n"
      "--b1\nContent-Type: image/png\nContent-Disposition: inline; filename=logo.png\n"
      "Content-Transfer-Encoding: base64\n\n";
  const std::string nested_tail = "--b1--\n";
  const std::string nested_text =
      "Content-Type: multipart/mixed; boundary=b1\n\n"
      "--b1\nContent-Type: multipart/alternative; boundary=\"b1.alt\"\n\n"
      "--b1.alt\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n"
      "dan@example.org\n"
      "--b1.alt\nContent-Type: text/html\n\n<p>dan@example.org</p>\n"
      "--b1.alt--\n"
      "--b1\nContent-Type: image/png\nContent-Disposition: inline; filename=logo.png\n"
      "Content-Transfer-Encoding: base64\n\n";

  // Fields folded over lines, the boundary's parameter among them.
  const std::string folded_head =
      "Content-Type: multipart/mixed;\r\n\tcharset=us-ascii;\r\n boundary=\"fold\"\r\n\r\n"
      "--fold\r\nContent-Disposition: attachment;\r\n filename=\"long\r\n name.pdf\"\r\n"
      "Content-Transfer-Encoding:\r\n  base64\r\n\r\n";

  // The message's own body in base64: it is the first.
  const std::string single_head =
      "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n";

  // The preamble, each part's headers and the boundary line before them belong to the text
  // stretches. The folded filename's line break goes and its leading space stays: "long name.pdf".
  // A base64 body with no name is named by its number alone, and an empty one is still an
  // attachment of no bytes.
  expect_cases({
      {"mixed: text, then two attachments named by disposition and by type",
       head + base64(pdf) + middle + base64(scan, 60) + tail,
       {text(head), attached("2 report.pdf", pdf), text(middle), attached("3 scan.pdf", scan),
        text(tail)}},
      {"alternative nested in mixed",
       nested_head + base64(png, 64, "\n") + nested_tail,
       {text(nested_text), attached("3 logo.png", png), text(nested_tail)}},
      {"folded fields",
       folded_head + base64(pdf) + "--fold--\r\n",
       {text(folded_head), attached("1 long name.pdf", pdf), text("--fold--\r\n")}},
      {"a message's own body",
       single_head + base64(pdf, 72, "\n"),
       {text(single_head), attached("1", pdf)}},
      {"an empty base64 body", single_head, {text(single_head), attached("1", "")}},
  });
}

// The related part's bodies are numbered 1 and 2 across the inner multipart that "--outer" closes.
// Its trailing space and tab still make a boundary line.
TEST(MimeParts, BoundaryLines) {
  const std::string doc = document("PK", 90);
  const std::string head =
      "Content-Type: multipart/mixed; boundary=outer\n\n"
      "--outer\nContent-Type: multipart/related; boundary=inner\n\n"
      "--inner\nContent-Transfer-Encoding: base64\n\n";
  // An outer boundary closes the multipart inside that was never closed.
  const std::string after_inner = "--outer \t\r\nContent-Transfer-Encoding: base64\n\n";
  // Only white space may follow a boundary (and "--"): other lines that
  // start with one are part of the body.
  const std::string lookalike_head =
      "Content-Type: multipart/mixed; boundary=ab\n\n--ab\n\n--abc\n--ab-x\n-- ab\n--ab--x\n";
  // Seventeen nested multiparts, each opened by its boundary line, with a base64 body inside the
  // last.
  std::string deep;
  for (int level = 0; level < 17; ++level) {
    deep += "Content-Type: multipart/mixed; boundary=L" + std::to_string(level) + "\n\n";
    deep += "--L" + std::to_string(level) + "\n";
  }
  deep += "Content-Transfer-Encoding: base64\n\nYWJj\n";
  // deep_17 plus the tail rebuilds deep exactly, so the whole mail is wanted as one text stretch:
  // the 17th multipart is not entered and its base64 is not decoded.
  std::string deep_16;  // the deepest multipart read is the 16th
  for (int level = 0; level < 16; ++level) {
    deep_16 += "Content-Type: multipart/mixed; boundary=L" + std::to_string(level) + "\n\n";
    deep_16 += "--L" + std::to_string(level) + "\n";
  }
  const std::string deep_17 = deep_16 + "Content-Type: multipart/mixed; boundary=L16\n\n";

  // A part whose headers run into the next boundary with no blank line has no body and takes no
  // number, so the body after it is "1". A final "--z" without a line end still ends the base64
  // body.
  expect_cases({
      {"an outer boundary closes an inner multipart",
       head + base64(doc) + after_inner + base64(doc) + "--outer--\n",
       {text(head), attached("1", doc), text(after_inner), attached("2", doc),
        text("--outer--\n")}},
      {"lines that only start like a boundary",
       lookalike_head + "--ab\nContent-Transfer-Encoding: base64\n\nYWJj\n--ab--",
       {text(lookalike_head + "--ab\nContent-Transfer-Encoding: base64\n\n"), attached("2", "abc"),
        text("--ab--")}},
      {"a boundary line that ends the mail without a line end",
       "Content-Type: multipart/mixed; boundary=z\n\n--z\nContent-Transfer-Encoding: base64\n\n"
       "YWJj\n--z",
       {text("Content-Type: multipart/mixed; boundary=z\n\n--z\n"
             "Content-Transfer-Encoding: base64\n\n"),
        attached("1", "abc"), text("--z")}},
      {"multiparts nested deeper than 16 are text",
       deep,
       {text(deep_17 + "--L16\nContent-Transfer-Encoding: base64\n\nYWJj\n")}},
      {"a part cut short by a boundary has no body",
       "Content-Type: multipart/mixed; boundary=q\n\n--q\nContent-Transfer-Encoding: base64\n"
       "--q\nContent-Transfer-Encoding: base64\n\nYWJj\n",
       {text("Content-Type: multipart/mixed; boundary=q\n\n--q\n"
             "Content-Transfer-Encoding: base64\n--q\nContent-Transfer-Encoding: base64\n\n"),
        attached("1", "abc")}},
  });
}

// An mbox: each message starts with a "From " line. Body numbers restart with each message, so
// both PDFs are "2". ">From" is plain text, and "Boundary=" matches in any case.
TEST(MimeParts, MailboxesOfMessages) {
  const std::string a = document("%PDF-1.3", 200);
  const std::string b = document("%PDF-1.5", 150);
  // Builds one mbox message whose text part is body 1 and whose PDF, named file.pdf, is body 2.
  const auto message = [](const std::string& from, const std::string& file) {
    return "From " + from + " Mon Jan  1 00:00:00 2024\nFrom: " + from +
           "\nContent-Type: multipart/mixed; Boundary=" + file + "-part\n\n--" + file +
           "-part\nContent-Type: text/plain\n\nHello\n\n>From the desk of " + from + "\n--" + file +
           "-part\nContent-Type: application/pdf; name=" + file +
           ".pdf\nContent-Transfer-Encoding: base64\n\n";
  };
  const std::string first = message("ann@example.org", "a");
  const std::string second = message("bob@example.net", "b");

  // A multipart cut short in an mbox: the next "From " line still starts
  // the next message.
  const std::string cut_head =
      "From x\nContent-Type: multipart/mixed; boundary=c\n\n--c\n\ntext\n\n";

  // Not an mbox: a "From " line after a blank one parts messages at the
  // top level only, and ends a base64 body wherever it is.
  const std::string top_head = "Content-Transfer-Encoding: base64\n\n";
  const std::string inside_head =
      "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Transfer-Encoding: base64\n\n";
  const std::string inside_middle = "From the start\n--m\nContent-Transfer-Encoding: base64\n\n";

  // A "From " line after a blank line ends a base64 body even where no closing boundary came.
  // Outside an mbox it restarts numbering only at the top level: inside a multipart the next body
  // is "2" and the "From" line is kept in the text stretch.
  expect_cases({
      {"two messages, numbers restarting",
       first + base64(a, 76, "\n") + "--a-part--\n\n" + second + base64(b, 76, "\n") +
           "--b-part--\n",
       {text(first), attached("2 a.pdf", a), text("--a-part--\n\n" + second),
        attached("2 b.pdf", b), text("--b-part--\n")}},
      {"the next message ends a base64 body",
       first + base64(a, 76, "\n") + "\n" + second + base64(b, 76, "\n"),
       {text(first), attached("2 a.pdf", a), text(second), attached("2 b.pdf", b)}},
      {"a multipart never closed",
       cut_head + second + base64(b, 76, "\n"),
       {text(cut_head + second), attached("2 b.pdf", b)}},
      {"a From line at the top level",
       top_head + "YWJj\n\nFrom here\nContent-Transfer-Encoding: base64\n\nZGVm\n",
       {text(top_head), attached("1", "abc"),
        text("From here\nContent-Transfer-Encoding: base64\n\n"), attached("1", "def")}},
      {"a From line inside a multipart",
       inside_head + "YWJj\n" + inside_middle + "YWJj\n--m--\n",
       {text(inside_head), attached("1", "abc"), text(inside_middle), attached("2", "abc"),
        text("--m--\n")}},
  });
}

// The forwarded message inside message/rfc822 is read as a mail of its own, but numbering goes on
// across it: FYI is 1, "hi" is 2 and in.pdf is 3.
TEST(MimeParts, ForwardedMessagesAreReadToo) {
  const std::string doc = document("%PDF-1.6", 120);
  const std::string head =
      "Content-Type: multipart/mixed; boundary=out\n\n--out\nContent-Type: text/plain\n\nFYI\n"
      "--out\nContent-Type: message/rfc822\n\nFrom: eve@example.org\n"
      "Content-Type: multipart/mixed; boundary=in\n\n--in\nContent-Type: text/plain\n\nhi\n"
      "--in\nContent-Disposition: attachment; filename=\"in.pdf\"\n"
      "Content-Transfer-Encoding: base64\n\n";
  const std::string tail = "--in--\n--out--\n";
  expect_cases({
      {"an attachment of a message attached",
       head + base64(doc) + tail,
       {text(head), attached("3 in.pdf", doc), text(tail)}},
  });
}

// Bytes outside the alphabet are skipped. A padded quantum ends early and decoding goes on after
// it: "QQ==" gives "A", "Qg=" with the "=" on the next line gives "B", and "QkM=" gives "BC". A
// single character left at the end gives nothing.
TEST(MimeParts, Base64IsDecodedLeniently) {
  const std::string head = "Content-Transfer-Encoding: base64\r\n\r\n";
  expect_cases({
      {"junk and white space passed over",
       head + "YW5u*QGV4\x00YW1w!bGUu\tb3Jn  \r\n\r\n  IGFu\x80\xFFZA==\r\n"s,
       {text(head), attached("1", "ann@example.org and")}},
      {"padding within, bodies joined",
       head + "QQ==Qg=\r\n=QkM=\r\nRA\r\n",
       {text(head), attached("1", "ABBCD")}},
      {"one character left over gives nothing",
       head + "QUJD\r\nR",
       {text(head), attached("1", "ABC")}},
      {"lines of any length, CR LF or LF",
       head + "Q\r\nU\nJ\r\nDRA\n=\n=\n",
       {text(head), attached("1", "ABCD")}},
  });
}

// A mail cut short hands out what it held: decoded bytes up to the last whole byte, and a header
// block cut mid-field stays text.
TEST(MimeParts, CutMailsEndWithWhatTheyHold) {
  const std::string pdf = document("%PDF-1.4", 300);
  const std::string head =
      "Content-Type: multipart/mixed; boundary=k\n\n--k\nContent-Disposition: attachment; "
      "filename=cut.pdf\nContent-Transfer-Encoding: base64\n\n";
  const std::string encoded = base64(pdf, 76, "\n");
  // 40 characters stand for 30 bytes; 42 for 31 (one more, two left
  // over); 41 for 30 (the one left over gives nothing).
  expect_cases({
      {"in a base64 body",
       head + encoded.substr(0, 40),
       {text(head), attached("1 cut.pdf", pdf.substr(0, 30))}},
      {"within a quantum",
       head + encoded.substr(0, 42),
       {text(head), attached("1 cut.pdf", pdf.substr(0, 31))}},
      {"after a lone character",
       head + encoded.substr(0, 41),
       {text(head), attached("1 cut.pdf", pdf.substr(0, 30))}},
      {"in a header block",
       "Content-Type: multipart/mixed; bound",
       {text("Content-Type: multipart/mixed; bound")}},
      {"in a part's headers",
       "Content-Type: multipart/mixed; boundary=k\n\n--k\nContent-Ty",
       {text("Content-Type: multipart/mixed; boundary=k\n\n--k\nContent-Ty")}},
  });
}

// After a read failure the stretch in hand carries the failure, and the mail ends with the same
// reason. Bytes that could still turn into something else when more came are not let out.
TEST(MimeParts, AReadFailureEndsTheMailAfterTheTextBeforeIt) {
  const std::string pdf = document("%PDF-1.4", 300);
  const std::string head =
      "Content-Type: multipart/mixed; boundary=k\n\n--k\nContent-Type: text/plain\n\n"
      "some text\n--k\nContent-Transfer-Encoding: base64\n\n";
  const std::string encoded = base64(pdf, 76, "\n");
  const std::string mail = head + encoded + "--k--\n";
  const std::string failed = "Input/output error";
  // The failure falls right after "some", so the text stretch ends there.
  const std::size_t in_text = head.find("some") + 4;
  const std::string quoted = "Content-Transfer-Encoding: quoted-printable\n\n";
  const std::string mail_qp =
      "Content-Type: multipart/mixed; boundary=k\n\n--k\n" + quoted + "ann@example.org=\n--k--\n";
  // ann@example.org, then the line end the soft break took out.
  const std::string qp_text =
      "Content-Type: multipart/mixed; boundary=k\n\n--k\n" + quoted + "ann@example.org\n--k--\n";
  // 77 characters are a line of 76 and its line end: 57 bytes. What is cut
  // by the failure could go on: "--k" is not yet a boundary, two base64
  // characters not yet a byte, "=4" not yet an escape.
  expect_cases({
      {"in an attachment",
       mail,
       {text(head), {true, "2", pdf.substr(0, 57), failed}},
       head.size() + 77,
       failed},
      {"in a text part", mail, {{false, "", head.substr(0, in_text), failed}}, in_text, failed},
      {"in a header block", mail, {{false, "", head.substr(0, 20), failed}}, 20, failed},
      {"at the start", mail, {}, 0, failed},
      {"within a base64 quantum",
       mail,
       {text(head), {true, "2", pdf.substr(0, 30), failed}},
       head.size() + 42,
       failed},
      {"at a quoted-printable escape",
       quoted + "ann=40example.org\n",
       {{false, "", quoted + "ann", failed}},
       quoted.size() + 5,
       failed},
      {"after a soft break that a boundary might follow",
       mail_qp,
       {{false, "", qp_text.substr(0, qp_text.size() - 7), failed}},
       mail_qp.size() - 4,
       failed},
      {"after a quoted-printable =",
       quoted + "ann=\n=ZZ\n",
       {{false, "", quoted + "ann=Z", failed}},
       quoted.size() + 7,
       failed},
      {"before the next stretch",
       mail,
       {text(head), {true, "2", pdf, failed}},
       mail.size() - 3,
       failed},
  });
}

// A header block past 64 KiB, by one long field or by 2000 fields of 39 bytes (78,000 bytes),
// makes the whole mail one text stretch, its base64 left undecoded.
TEST(MimeParts, HeaderBlocksPastTheirBoundAreText) {
  // The header block is held to 64 KiB: one longer is handed out as text,
  // its body's type unknown.
  std::string head = "Content-Transfer-Encoding: base64\nX-Long: ";
  head.append(std::size_t{70} << 10, 'x');
  head += "\n\nYWJj\n";
  std::string head_line = "Content-Transfer-Encoding: base64\n";
  for (int i = 0; i < 2000; ++i) head_line += "X-Line: " + std::string(30, 'y') + "\n";
  head_line += "\nYWJj\n";
  expect_cases({
      {"a field too long", head, {text(head)}},
      {"too many fields", head_line, {text(head_line)}},
  });
}

// The name is cut at 255 bytes but not inside a UTF-8 sequence: 254 bytes of "n" and then a
// two-byte é, so the cut falls back to 254. A backslash quotes the next character, and "size=3"
// after the quoted name does not join the name.
TEST(MimeParts, FileNamesAreCutAt255Bytes) {
  const std::string long_name = std::string(254, 'n') + "\xC3\xA9" + ".pdf";
  const std::string head = "Content-Type: application/pdf; name=\"" + long_name +
                           "\"\nContent-Transfer-Encoding: base64\n\n";
  const std::string quoted =
      "Content-Disposition: attachment; filename=\"a \\\"b\\\".pdf\"; "
      "size=3\nContent-Transfer-Encoding: base64\n\n";
  // Not within the two bytes of the é.
  expect_cases({
      {"a long name", head + "YWJj\n", {text(head), attached("1 " + std::string(254, 'n'), "abc")}},
      {"quoted pairs", quoted + "YWJj\n", {text(quoted), attached("1 a \"b\".pdf", "abc")}},
  });
}

// Steps over stretches read in part or not at all: the same stretches
// follow.
TEST(MimeParts, StretchesLeftUnreadArePassedOver) {
  // A stretch read for 0 bytes, 1 byte or 3000 bytes and then left must not change which stretches
  // follow. Of the attachment, only the prefix actually read is checked.
  const std::string pdf = document("%PDF-1.4", 5000);
  const std::string head =
      "Content-Type: multipart/mixed; boundary=k\n\n--k\nContent-Type: text/plain\n\nsome text\n"
      "--k\nContent-Transfer-Encoding: base64\nContent-Type: application/pdf; name=a.pdf\n\n";
  const std::string mail =
      head + base64(pdf) + "--k\nContent-Transfer-Encoding: base64\n\n" + base64("zip") + "--k--\n";
  for (const std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{3000}}) {
    string_source source(mail);
    const std::unique_ptr<mime_parts> parts = mime_parts::in_order(source);
    std::vector<std::string> names;
    mime_part part;
    io_status why;
    while (parts->next(part, why) == step::part) {
      names.push_back((part.attachment ? "a " : "t ") + part.name);
      std::string bytes(first, '\0');
      std::size_t got = 0;
      ASSERT_TRUE(parts->text().read(bytes.data(), first, got).ok);
      bytes.resize(got);
      if (part.attachment && part.name == "2 a.pdf") {
        EXPECT_EQ(bytes, pdf.substr(0, first));
      }
    }
    EXPECT_TRUE(why.ok);
    EXPECT_EQ(names, (std::vector<std::string>{"t ", "a 2 a.pdf", "t ", "a 3", "t "}));
  }
}

// Bytes made as they are read: a start, a long run of one repeated piece,
// an end. The heap in use is sampled at each read, when what reads them is
// at its fullest.
class made_source final : public byte_source {
 public:
  // run_ is the run's total length: pieces copies of piece.
  made_source(std::string start, std::string piece, std::size_t pieces, std::string end)
      : start_(std::move(start)),
        piece_(std::move(piece)),
        run_(piece_.size() * pieces),
        end_(std::move(end)) {}

  // Copies from whichever of start, run or end the position falls in, piece by piece, until the
  // read is full or all is given. It never fails, and the heap is sampled before each read.
  io_status read(char* into, std::size_t count, std::size_t& got) override {
    sample();
    got = 0;
    while (got < count && position_ < start_.size() + run_ + end_.size()) {
      std::string_view from = start_;
      std::size_t offset = position_;
      if (position_ >= start_.size() + run_) {
        from = end_;
        offset = position_ - start_.size() - run_;
      } else if (position_ >= start_.size()) {
        from = piece_;
        // Within the run, the offset wraps every piece length, so the run reads as repeated pieces
        // without being held in memory.
        offset = (position_ - start_.size()) % piece_.size();
      }
      const std::size_t n = std::min(count - got, from.size() - offset);
      std::memcpy(into + got, from.data() + offset, n);
      got += n;
      position_ += n;
    }
    return io_status::success();
  }

  // The most heap in use at a read above the least, or 0 where the C
  // library does not say.
  std::size_t heap_growth() const { return peak_ - std::min(least_, peak_); }

 private:
  void sample() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    const std::size_t in_use = mallinfo2().uordblks;
    least_ = std::min(least_, in_use);
    peak_ = std::max(peak_, in_use);
#endif
  }

  std::string start_;
  std::string piece_;
  std::size_t run_;
  std::string end_;
  std::size_t position_ = 0;
  // Starts at the largest size_t so the first sample always lowers it.
  std::size_t least_ = static_cast<std::size_t>(-1);
  std::size_t peak_ = 0;
};

// A line of 24 MiB, in a header block, in text, in quoted-printable and in
// base64, goes through in reads of 64 KiB; the heap grows by less than one
// MiB while it does.
TEST(MimeParts, HugeLinesGoThroughInBoundedMemory) {
  // 24 << 14 is 393,216 pieces of 64 bytes, 25,165,824 bytes in all, written without a line end.
  constexpr std::size_t pieces = std::size_t{24} << 14;  // of 64 bytes: 24 MiB
  struct huge_case {
    const char* what;
    std::string start;
    std::string piece;
    std::string end;
    std::vector<bool> stretches;  // attachment or not, in order
    char made;                    // each byte of the line as handed out
    std::size_t per_piece;        // bytes the line gives for each piece
  };
  // In the quoted-printable piece, "=51" decodes to one more "Q", so 64 bytes give 62. In the
  // base64 piece, 64 characters with no line end give 48 bytes, and the base64 body follows a text
  // stretch of headers.
  const huge_case cases[] = {
      {"header", "Subject: ", std::string(64, 'Q'), "\n\nend\n", {false}, 'Q', 64},
      {"text", "Subject: x\n\n", std::string(64, 'Q'), "\nend\n", {false}, 'Q', 64},
      {"quoted-printable",
       "Content-Transfer-Encoding: quoted-printable\n\n",
       std::string(61, 'Q') + "=51",
       "\nend\n",
       {false},
       'Q',
       62},
      {"base64",
       "Content-Transfer-Encoding: base64\n\n",
       base64(std::string(48, 'z'), 1000, ""),
       "\n",
       {false, true},
       'z',
       48},
  };
  for (const huge_case& c : cases) {
    SCOPED_TRACE(c.what);
    made_source source(c.start, c.piece, pieces, c.end);
    const std::unique_ptr<mime_parts> mail = mime_parts::in_order(source);
    std::string buffer(std::size_t{64} << 10, '\0');
    std::size_t made = 0;
    std::size_t others = 0;
    std::vector<bool> stretches;
    mime_part part;
    io_status why;
    while (mail->next(part, why) == step::part) {
      stretches.push_back(part.attachment);
      std::size_t got = buffer.size();
      // A full buffer means more may follow, and a short read ends the stretch.
      while (got == buffer.size()) {
        ASSERT_TRUE(mail->text().read(buffer.data(), buffer.size(), got).ok);
        const auto n =
            static_cast<std::size_t>(std::count(buffer.data(), buffer.data() + got, c.made));
        made += n;
        others += got - n;
      }
    }
    EXPECT_TRUE(why.ok);
    EXPECT_EQ(stretches, c.stretches);
    EXPECT_EQ(made, pieces * c.per_piece);
    // All other bytes are the start and the end as written, except that the base64 end is one line
    // end inside the attachment, which the decoder drops.
    EXPECT_EQ(others, c.start.size() + c.end.size() - (c.stretches.back() ? 1 : 0));
    EXPECT_LT(source.heap_growth(), std::size_t{1} << 20);
  }
}

// A mail is told by its first line: an mbox "From " line or a field name of ASCII non-space bytes
// followed by ":". Leading space, a BOM, lowercase "from ", a tab after "From", a NUL or a
// non-ASCII byte in the name, and 600 bytes with no colon are not mail.
TEST(MimeParts, MailIsToldByItsFirstLine) {
  struct head_case {
    std::string head;
    bool mail;
  };
  const head_case cases[] = {
      {"From: ann@example.org\r\n", true},
      {"Return-Path: <ann@example.org>\n", true},
      {"From ann@example.org Mon Jan  1 00:00:00 2024\n", true},
      {"X-a:b", true},
      {"Subject:", true},
      {"From nobody", true},
      {"From:", true},
      {"", false},
      {":x", false},
      {"Sub ject: x", false},
      {"Subject x: y", false},
      {"From\tann", false},
      {"from ann@example.org", false},
      {"Subject\n: x", false},
      {std::string("Na\0me: x", 8), false},
      {"N\x80me: x", false},
      {"Subject: ", true},
      {std::string(600, 'a'), false},
      {"\xEF\xBB\xBF"
       "From: x",
       false},
      {" From: x", false},
  };
  for (const head_case& c : cases) {
    EXPECT_EQ(looks_like_mail(c.head), c.mail) << c.head;
  }
}

}  // namespace
}  // namespace addrsieve
