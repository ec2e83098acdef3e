#include "unwrap/markup_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

namespace addrsieve {
namespace {

using namespace std::string_literals;

// Bytes a feed may give beyond its own: a reference, a delimiter or a line
// break held from the feeds before.
constexpr std::size_t carried_bytes = 64;
// The values of inline tags held for the next line break, let out at most
// once a feed.
constexpr std::size_t held_values = 4096;

// The text of markup fed in pieces of the given lengths (the last one
// repeated to the end), each feed's output checked against its bound.
std::string text_in_pieces(std::string_view markup, const std::vector<std::size_t>& pieces) {
  markup_text reader;
  std::string out;
  for (std::size_t at = 0, i = 0; at < markup.size(); ++i) {
    const std::string_view piece = markup.substr(at, pieces[std::min(i, pieces.size() - 1)]);
    const std::size_t before = out.size();
    reader.feed(piece, out);
    EXPECT_LE(out.size() - before, piece.size() + carried_bytes + held_values);
    at += piece.size();
  }
  const std::size_t before = out.size();
  reader.finish(out);
  EXPECT_LE(out.size() - before, carried_bytes + held_values);
  // Nothing comes out that was not in: every byte of text stands for one
  // byte of markup or more.
  EXPECT_LE(out.size(), markup.size());
  return out;
}

// The text of markup fed whole, in pieces of 1, 2, 3 and 7 bytes and cut
// in two at every byte, all of which must agree.
std::string text_of(std::string_view markup) {
  const std::string whole = text_in_pieces(markup, {markup.size() + 1});
  for (const std::size_t piece : {1u, 2u, 3u, 7u}) {
    EXPECT_EQ(text_in_pieces(markup, {piece}), whole) << "in pieces of " << piece;
  }
  for (std::size_t cut = 1; cut < markup.size(); ++cut) {
    EXPECT_EQ(text_in_pieces(markup, {cut, markup.size()}), whole) << "cut at " << cut;
  }
  return whole;
}

struct row {
  std::string markup;
  std::string text;
};

void expect_texts(const std::vector<row>& rows) {
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.markup));
    EXPECT_EQ(text_of(r.markup), r.text);
  }
}

TEST(markup_text, decodes_character_references) {
  const std::string zeros(27, '0');
  expect_texts({
      {"nas&#64;debian&#46;org", "nas@debian.org"},
      {"a&#x40;b&#X40;c&#x4a;", "a@b@cJ"},
      // The ";" of a numeric reference may be left out, as HTML allows.
      {"x&#64y.org &#x40.", "x@y.org @."},
      {"x&#64", "x@"},
      {"&#xE9; &#8364; &#x1F600;", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"&commat;&period;&amp;&lt;&gt;&quot;&apos;&num;&excl;&dollar;&percnt;",
       "@.&<>\"'#!$%"},
      {"&lpar;&rpar;&ast;&plus;&comma;&sol;&colon;&semi;&equals;&quest;", "()*+,/:;=?"},
      {"&lsqb;&bsol;&rsqb;&Hat;&lowbar;&grave;&lcub;&verbar;&rcub;", "[\\]^_`{|}"},
      {"a&Tab;b&NewLine;c&nbsp;d", "a\tb\nc d"},
      // HTML's "&hyphen;" and "&dash;" are U+2010, no ASCII hyphen.
      {"a&hyphen;b&dash;c", "a\xE2\x80\x90" "b\xE2\x80\x90" "c"},
      // Left as written: unknown names, names in the wrong case or without
      // their ";", code points that are no characters, references too long.
      {"a&bogus;b &COMMAT; &commat x", "a&bogus;b &COMMAT; &commat x"},
      {"&#0; &#xD800; &#xDFFF; &#x110000; &#99999999999; &#1114112",
       "&#0; &#xD800; &#xDFFF; &#x110000; &#99999999999; &#1114112"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#" + zeros + "64;", "@"},                          // 32 bytes
      {"&#0" + zeros + "64;", "&#0" + zeros + "64;"},        // 33 bytes
      {"&" + std::string(40, 'a') + ";", "&" + std::string(40, 'a') + ";"},
      {"& &# &#x &#xg &#; &;", "& &# &#x &#xg &#; &;"},
      {"a&", "a&"},
      {"a&#x", "a&#x"},
      {"a&comm", "a&comm"},
      {"&&#64;&&amp;", "&@&&"},
      // A reference is read as the text around it: the "<" after one that
      // is cut short still opens a tag.
      {"&am<b>p;", "&amp;"},
  });
}

TEST(markup_text, takes_out_inline_tags_and_breaks_lines_at_others) {
  expect_texts({
      {"nas<span>&#64;</span>debian.org", "nas@debian.org"},
      {"a<B>b</B>c<Span class=x>d</SPAN>e", "abcde\nx\n"},
      {"a<i>b</i><em>c</em><tt>d</tt><wbr>e", "abcde"},
      {"<email>bob@x.org</email><name>Bob</name>", "bob@x.org\nBob\n"},
      {"a<br>b<br/>c<BR />d<p>e</p><td>f</td>", "a\nb\nc\nd\ne\nf\n"},
      // Word: every run and its properties inline, paragraphs and breaks not.
      {"<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>bob@</w:t></w:r>"
       "<w:proofErr w:type=\"spellStart\"/><w:r><w:t>x.org</w:t></w:r></w:p>"
       "<w:p><w:r><w:t>next</w:t></w:r></w:p>",
       "bob@x.org\nspellStart\nnext\n"},
      {"<w:r><w:rPr><w:b/></w:rPr><w:t>bob@</w:t></w:r><w:r><w:t>x.org</w:t></w:r>",
       "bob@x.org"},
      {"<w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/><w:t>d</w:t>",
       "a\nb\nc\nd"},
      // OpenDocument.
      {"<text:p>a@<text:span>b.org</text:span></text:p>", "a@b.org\n"},
      {"<text:p>a<text:a xlink:href=\"u\">b</text:a>c</text:p>", "abc\nu\n"},
      // XML names are no HTML names: case counts, and short ones are not
      // taken for inline ones.
      {"<W:R>a</W:R><TEXT:SPAN>b</TEXT:SPAN><r>c</r><t>d</t>", "a\nb\nc\nd\n"},
      // A name past 64 bytes is never inline, even in Word's namespace.
      {"a<w:" + std::string(70, 'x') + ">b<w:xx>c", "a\nbc"},
      {"a<" + std::string(70, 'b') + " c=\"d\">e", "a\nd\ne"},
      // Declarations, processing instructions, odd end tags.
      {"<?xml version=\"1.0\"?><r>a</r>", "a\n"},
      {"<!DOCTYPE html><html><body><p>a@b.org</p></body></html>", "a@b.org\n"},
      {"a<?php echo \"?>\"; ?>b", "a\n\"; ?>b"},
      {"a<?x ?? y?" "?>b", "a\nb"},  // (split: no trigraph)
      {"a<!x>b<!>c<!->d<![CDAT>e", "a\nb\nc\nd\ne"},
      {"a</>b</ c>d", "ab\nd"},
      // "<" that opens no tag is text.
      {"a < b <3 c<", "a < b <3 c<"},
      {"a<<b>c", "a<c"},
      // Bytes that are not ASCII, and NUL, pass through.
      {"<p>caf\xC3\xA9 x@y</p>\0z"s, "caf\xC3\xA9 x@y\n\0z"s},
      {"<\xC3\xA9l>a</\xC3\xA9l>b", "a\nb"},
  });
}

TEST(markup_text, knows_every_inline_name_and_no_other) {
  const std::string inline_names[] = {
      "a",    "abbr", "b",     "bdi",    "bdo",    "cite", "code",  "data", "del", "dfn",
      "em",   "font", "i",     "ins",    "kbd",    "mark", "q",     "s",    "samp", "small",
      "span", "strike", "strong", "sub", "sup",    "tt",   "u",     "var",  "wbr",  "text:span",
      "text:a", "w:r", "w:t", "w:rPr", "w:proofErr", "w:bookmarkStart", "w:instrText",
  };
  for (const std::string& name : inline_names) {
    std::string upper = name;
    if (name.find(':') == std::string::npos) {
      for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    }
    EXPECT_EQ(text_in_pieces("x<" + name + ">y</" + name + ">z", {1}), "xyz") << name;
    EXPECT_EQ(text_in_pieces("x<" + upper + " a=\"b\"/>y", {1}), "xy\nb\n") << upper;
  }
  const std::string block_names[] = {
      "p", "br", "div", "td", "li", "img", "spa", "spans", "aa", "ab", "strongs", "w:p",
      "w:br", "w:cr", "w:tab", "w:", "text:p", "text:s", "text:spa", "text:span2", "r", "t",
      "rPr", "script2", "scrip", "Text:Span", "W:r",
  };
  for (const std::string& name : block_names) {
    EXPECT_EQ(text_in_pieces("x<" + name + ">y</" + name + ">z", {1}), "x\ny\nz") << name;
  }
}

TEST(markup_text, reads_attribute_values_as_text_of_their_own) {
  expect_texts({
      // A block tag's values stand between line breaks at once; an inline
      // tag's wait for the next line break, in the text or at the end.
      {"a<p title=\"x@y.org\" lang='en' id=z>b", "a\nx@y.org\nen\nz\nb"},
      {"<a href=\"mailto:nas%40debian.org\">Nas</a>", "Nas\nmailto:nas@debian.org\n"},
      {"a<b title=\"t\">b</b>c\nd", "abc\nt\nd"},
      {"<a href=\"x\">y</a><p>z", "y\nx\nz"},
      {"a<span title=\"1\">b</span><span title=\"2\">c</span>d<br>e", "abcd\n1\n2\ne"},
      // References in values; %XX escapes only in a mailto: URL, after
      // references ("&#37;" is "%").
      {"<p title=\"x&#64;y.org\">", "x@y.org\n"},
      {"<p title=\"a%40b\">", "a%40b\n"},
      {"<p title=\"mailto&#58;x&#37;40y.org\">", "mailto:x@y.org\n"},
      {"<p title=\" \tMAILTO:x%40y.org\">", " \tMAILTO:x@y.org\n"},
      {"<p title=\"x mailto:a%40b\">", "x mailto:a%40b\n"},
      {"<p title=\"mailto:a%4\">", "mailto:a%4\n"},
      {"<p title=\"mailto:a%%40%4g%\">", "mailto:a%@%4g%\n"},
      {"<p title=mailto:a%40b>", "mailto:a@b\n"},
      // Empty values, attributes without one, odd spacing, "/" and ">".
      {"a<p x=\"\" y='' z w = \"v\" />b", "a\nv\nb"},
      {"<p a=b/>c", "b/\nc"},
      {"<p a=\"x>y\" b='\"'>c", "x>y\n\"\nc"},
      {"<p a=>b", "b"},
  });
}

TEST(markup_text, keeps_comments_cdata_and_scripts_as_text) {
  expect_texts({
      {"a<!-- c@d.org -->b", "a\n c@d.org \nb"},
      {"x<!-- a--b --->y", "x\n a--b -\ny"},
      {"<!---->a", "a"},
      // No reference is read in a comment, a CDATA section or a script.
      {"<!--&#64;-->", "&#64;\n"},
      {"<t>x<![CDATA[a@<b>.org &#64;]]>y</t>", "xa@<b>.org &#64;y\n"},
      {"<![CDATA[a]]]>b<![CDATA[]]>c", "a]bc"},
      {"<![CDATA[a]b]]c]]>", "a]b]]c"},
      {"<script>var a = \"<b>x@y.org</b>\";</script>z", "var a = \"<b>x@y.org</b>\";\nz"},
      {"<STYLE>a</Style >b", "a\nb"},
      {"<script>a</scripty>b</script/>c", "a</scripty>b\nc"},
      {"<script><</script>", "<\n"},
      {"<script src=\"a.js\"/>b<i>c</i>", "a.js\nbc"},
      {"<style type=\"text/css\">p<b>{}</style>q", "text/css\np<b>{}\nq"},
  });
}

TEST(markup_text, lets_out_what_is_unfinished_at_the_end) {
  expect_texts({
      {"a<p title=\"x@y.org", "a\nx@y.org\n"},
      {"a<span title=\"x@y.org", "a\nx@y.org\n"},
      {"a<span title=x@y.org", "a\nx@y.org\n"},
      {"a<p title=\"mailto:x%4", "a\nmailto:x%4\n"},
      {"a<b", "a"},
      {"a<b c", "a"},
      {"a<!-- b -", "a\n b -"},
      {"a<![CDATA[b]]", "ab]]"},
      {"a<script>b</scr", "a\nb</scr"},
      {"a<?x", "a\n"},
      {"a<!DOCTYPE", "a\n"},
  });
}

TEST(markup_text, lets_out_held_values_past_their_limit) {
  // Values past 4 KiB are let out on a line of their own at once, the one
  // that goes past whole; the text around goes on after them.
  const std::string big(4200, 'v');
  expect_texts({
      {"a<span title=\"" + big + "\">b</span>c", "a\n" + big + "\nbc"},
      {"a<b x=\"" + std::string(2100, '1') + "\" y=\"" + std::string(2100, '2') + "\">b",
       "a\n" + std::string(2100, '1') + "\n" + std::string(2100, '2') + "\nb"},
  });
}

TEST(markup_text, is_ready_for_other_markup_after_finish) {
  markup_text reader;
  std::string out;
  reader.feed("a<span title=\"t\">&#x", out);
  reader.finish(out);
  reader.feed("b&#64;c", out);
  reader.finish(out);
  EXPECT_EQ(out, "a&#x\nt\nb@c");
}

TEST(markup_text, holds_a_bounded_amount_whatever_the_markup) {
  // Nothing outside the object: its memory is its size.
  EXPECT_TRUE(std::is_trivially_copyable_v<markup_text>);
  EXPECT_LT(sizeof(markup_text), std::size_t{8} << 10);

  // Unfinished constructs of 4 MiB, fed 64 KiB at a time: text is let out
  // as it comes, what is no text is dropped as it comes.
  const std::size_t length = std::size_t{4} << 20;
  const std::size_t piece = std::size_t{64} << 10;
  struct unfinished {
    std::string start;
    char fill;
    bool is_text;
  };
  const unfinished cases[] = {
      {"<!--", 'c', true},
      {"<![CDATA[", 'c', true},
      {"<script>", '<', true},
      {"<span title=\"", 'v', true},   // held up to its limit, then let out
      {"<p title=\"mailto:", '%', true},
      {"&", 'a', true},                 // references are cut at 32 bytes
      {"&#", '1', true},
      {"<p ", 'a', false},
      {"<p a=\"\" ", '/', false},
      {"<?", 'x', false},
      {"<!DOCTYPE", 'x', false},
      {"<", 'x', false},                // a tag name of 4 MiB
  };
  for (const unfinished& c : cases) {
    SCOPED_TRACE(c.start);
    markup_text reader;
    std::string out;
    std::string block(piece, c.fill);
    block.replace(0, c.start.size(), c.start);
    std::size_t written = 0;
    for (std::size_t at = 0; at < length; at += piece) {
      out.clear();
      reader.feed(block, out);
      EXPECT_LE(out.size(), piece + carried_bytes + held_values);
      if (c.is_text && at > piece) {
        EXPECT_GE(out.size(), piece - carried_bytes);
      }
      written += out.size();
      block.assign(piece, c.fill);
    }
    out.clear();
    reader.finish(out);
    EXPECT_LE(out.size(), carried_bytes + held_values);
    written += out.size();
    if (c.is_text) {
      EXPECT_GE(written, length - c.start.size() - carried_bytes);
    } else {
      EXPECT_LE(written, 1u);
    }
  }
}

TEST(markup_text, tells_markup_by_its_first_bytes) {
  const std::string yes[] = {
      "<?xml version=\"1.0\"?>", "\xEF\xBB\xBF<?xml ", " \t\r\n\f<!DOCTYPE html>",
      "<!doctype html", "<HTML>", "<html lang=en>", "<html/>", "<Html\n", "<html", "<?xml",
      "<!DOCTYPE",
  };
  const std::string no[] = {
      "", "   ", "<?xmlfoo", "<htmlx>", "<!DOCTYPEhtml", "<html-x>", "text <html>", "<body>",
      "\xEF\xBB<html>", "\xEF\xBB\xBF\xEF\xBB\xBF<html>", "<ht", "\v<html>", "<!-- x --><html>",
      "\0<html>"s,
  };
  for (const std::string& head : yes) EXPECT_TRUE(looks_like_markup(head)) << head;
  for (const std::string& head : no) EXPECT_FALSE(looks_like_markup(head)) << head;
}

}  // namespace
}  // namespace addrsieve
