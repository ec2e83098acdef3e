#pragma once
// The text of markup (XML, XHTML, HTML): what a reader of the document
// sees, for addresses that the markup's bytes hide ("bob&#64;x.org",
// "bob<span>@</span>x.org", href="mailto:bob%40x.org").

#include <cstddef>
#include <string>
#include <string_view>

namespace addrsieve {

// How many first bytes looks_like_markup is given (fewer when the bytes are
// shorter).
inline constexpr std::size_t markup_head_bytes = 512;

// Whether bytes that start with head are markup: after an optional UTF-8
// byte-order mark and white space, "<?xml", "<!DOCTYPE" or "<html", in
// any case.
bool looks_like_markup(std::string_view head) noexcept;

// Turns markup into its text a piece at a time: the same bytes in any
// pieces give the same text. Memory is bounded whatever the bytes: the
// object holds nothing outside itself, and what it holds between pieces
// (a character reference, a few bytes of a tag or a delimiter, the values
// of inline tags) has a fixed limit.
//
// The text:
// - character references are decoded in text and attribute values:
//   numeric ones (decimal or hexadecimal, the ";" may be left out, as
//   HTML allows) and the names HTML gives to ASCII characters; others are
//   left as written;
// - inline tags (<span>, <b>, <a>, Word's runs, ...) are taken out without
//   a trace, so that text split into runs is whole; every other tag,
//   declaration or processing instruction is a line break;
// - attribute values are text of their own, set apart by line breaks; the
//   values of an inline tag wait for the next line break, so as not to
//   come between the two halves of the text the tag splits; in a value
//   that starts with "mailto:", %XX escapes are decoded too;
// - comments are text of their own, CDATA sections and the content of
//   <script> and <style> are text as they stand;
// - line breaks do not repeat: one stands for any number in a row.
// The output of a feed is at most its input's length plus a few bytes held
// from before, plus the held values of inline tags let out.
class markup_text {
 public:
  // Appends the text of the next bytes of the markup to out.
  void feed(std::string_view bytes, std::string& out);
  // At the end of the markup: appends whatever is still held, and leaves
  // the object ready for other markup.
  void finish(std::string& out);

 private:
  // Where the bytes read so far stand.
  enum class state : unsigned char {
    text,            // content
    tag_open,        // after "<"
    end_tag_open,    // after "</"
    bang,            // after "<!", matching "--" or "[CDATA["
    comment,         // within <!-- -->
    cdata,           // within <![CDATA[ ]]>
    declaration,     // within <! >, up to its ">"
    instruction,     // within <? ?>
    tag_name,        // the name of a start or end tag
    in_tag,          // between attributes
    attribute_name,
    after_attribute_name,
    before_value,    // after "="
    quoted_value,
    unquoted_value,
    raw_text,        // the content of <script> or <style>
  };
  // What a character reference held so far is.
  enum class reference : unsigned char {
    amp,        // "&"
    hash,       // "&#"
    hex_start,  // "&#x"
    hex,        // "&#x" and digits
    decimal,    // "&#" and digits
    name,       // "&" and letters or digits
  };

  // The longest character reference decoded, "&" and ";" included.
  static constexpr std::size_t max_reference = 32;
  // A tag name longer than this is no inline one, and is not kept.
  static constexpr std::size_t max_tag_name = 64;
  // The values of inline tags held for the next line break, their line
  // breaks included; past this they are let out at once.
  static constexpr std::size_t held_limit = 4096;

  bool take_reference_byte(char c);
  // An '&' was taken: a reference may begin.
  void begin_reference() noexcept;
  void end_reference(bool terminated);
  void put_reference_text(std::string_view text);
  void tag_name_ended();
  void tag_ended();
  void start_value();
  void value_text(std::string_view text);
  void value_out(std::string_view bytes);
  void end_value();
  void write(std::string_view bytes);
  void put_text(std::string_view text);
  void line_break();

  std::string* out_ = nullptr;  // during feed and finish
  state state_ = state::text;
  char last_ = '\n';  // the last byte written; at the start, as after a line break

  // A character reference being read: its bytes as written.
  char reference_[max_reference] = {};
  std::size_t reference_length_ = 0;  // 0: none
  reference reference_kind_ = reference::amp;

  // The tag being read.
  char name_[max_tag_name] = {};
  std::size_t name_length_ = 0;
  bool name_too_long_ = false;
  bool end_tag_ = false;
  bool inline_tag_ = false;
  bool self_closing_ = false;  // a "/" stood last before ">"
  bool raw_element_ = false;   // a start tag of script or style

  // Bytes matched so far of a delimiter: "--" or "[CDATA[" after "<!", or
  // "</script" or "</style" in raw text (kept as written, to be let out as
  // text when they turn out not to be the delimiter).
  char match_[8] = {};
  std::size_t match_length_ = 0;
  const char* match_target_ = nullptr;
  std::size_t match_target_length_ = 0;
  // The "-" of "-->", the "]" of "]]>", the "?" of "?>" seen in a row.
  std::size_t closers_ = 0;

  // The attribute value being read.
  char quote_ = '"';
  bool value_held_ = false;   // its bytes go to held_
  bool value_empty_ = true;   // no byte of it written or held yet
  int mailto_ = 0;            // bytes of "mailto:" matched; -1 no match, 7 matched
  char percent_[2] = {};      // a %XX escape being read
  std::size_t percent_length_ = 0;

  // The values of inline tags, each ended by a line break, for the next
  // line break in the text.
  std::size_t held_length_ = 0;
  char held_[held_limit] = {};
};

}  // namespace addrsieve
