#include "unwrap/markup_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace addrsieve {
namespace {

// White space between markup's words (HTML's ASCII white space).
bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// What ends a tag's name, and an attribute's.
bool ends_name(char c) noexcept { return is_space(c) || c == '/' || c == '>'; }
bool ends_attribute_name(char c) noexcept { return ends_name(c) || c == '='; }

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool is_hex(char c) noexcept {
  const char l = lower(c);
  return is_digit(c) || (l >= 'a' && l <= 'f');
}

unsigned hex_value(char c) noexcept {
  return is_digit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(lower(c) - 'a' + 10);
}

bool is_alnum(char c) noexcept {
  const char l = lower(c);
  return is_digit(c) || (l >= 'a' && l <= 'z');
}

// What may start a tag's name after "<" or "</": an ASCII letter, as in
// HTML, and what XML allows besides ("_", ":", any non-ASCII byte of a
// UTF-8 letter). Anything else leaves the "<" as text ("a < b").
bool starts_name(char c) noexcept {
  const char l = lower(c);
  return (l >= 'a' && l <= 'z') || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A name of at most 8 bytes as one number, its bytes in order (in lower
// case for HTML's names, which case does not tell apart), so that a name
// is looked up in the short lists below a number at a time. Names of one
// length give different numbers.
struct short_name {
  std::uint64_t bits = 0;
  std::size_t size = 0;  // 0: longer than 8 bytes (or empty), in no list

  constexpr short_name() noexcept = default;
  constexpr short_name(std::string_view name, bool fold) noexcept {
    if (name.size() > 8) return;
    for (const char c : name) bits = bits << 8 | static_cast<unsigned char>(fold ? lower(c) : c);
    size = name.size();
  }
  constexpr bool operator==(const short_name&) const noexcept = default;
};

constexpr short_name exact(std::string_view name) noexcept { return {name, false}; }

// A list of short names looked up by a hash of the name: a comparison or
// two for each look-up, where the list has dozens of names.
template <std::size_t count>
class name_table {
 public:
  constexpr explicit name_table(const short_name (&names)[count]) noexcept {
    slots_.fill(empty);
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t slot = slot_of(names[i]);
      while (slots_[slot] != empty) slot = (slot + 1) % slot_count;
      slots_[slot] = static_cast<unsigned char>(i);
      names_[i] = names[i];
    }
  }

  // The name's place in the list, or count when it is not in it.
  constexpr std::size_t find(const short_name& name) const noexcept {
    if (name.size == 0) return count;
    for (std::size_t slot = slot_of(name);; slot = (slot + 1) % slot_count) {
      if (slots_[slot] == empty) return count;
      if (names_[slots_[slot]] == name) return slots_[slot];
    }
  }

 private:
  // Room enough that a look-up meets an empty slot soon.
  static constexpr std::size_t slot_count = 128;
  static constexpr unsigned char empty = 0xFF;
  static_assert(count < slot_count / 2);

  static constexpr std::size_t slot_of(const short_name& name) noexcept {
    return static_cast<std::size_t>((name.bits * 0x9E3779B97F4A7C15u) >> 57);  // 7 bits
  }

  std::array<unsigned char, slot_count> slots_{};
  std::array<short_name, count> names_{};
};

// The character references decoded by name: those HTML gives to ASCII
// characters that may stand in or around an address, and "&nbsp;", read as
// a space. "&hyphen;" and "&dash;" are U+2010 in HTML, not "-": they are
// written as that, which joins no address.
constexpr short_name reference_names[] = {
    exact("commat"), exact("period"), exact("amp"),    exact("lt"),     exact("gt"),
    exact("quot"),   exact("apos"),   exact("num"),    exact("excl"),   exact("dollar"),
    exact("percnt"), exact("lpar"),   exact("rpar"),   exact("ast"),    exact("plus"),
    exact("comma"),  exact("sol"),    exact("colon"),  exact("semi"),   exact("equals"),
    exact("quest"),  exact("lsqb"),   exact("bsol"),   exact("rsqb"),   exact("Hat"),
    exact("lowbar"), exact("grave"),  exact("lcub"),   exact("verbar"), exact("rcub"),
    exact("Tab"),    exact("NewLine"), exact("nbsp"),  exact("hyphen"), exact("dash"),
};
// What each of them stands for, in the same order.
constexpr std::string_view reference_texts[] = {
    "@",  ".",  "&",  "<",  ">",  "\"", "'",  "#",  "!",  "$",  "%",  "(",
    ")",  "*",  "+",  ",",  "/",  ":",  ";",  "=",  "?",  "[",  "\\", "]",
    "^",  "_",  "`",  "{",  "|",  "}",  "\t", "\n", " ",  "\xE2\x80\x90", "\xE2\x80\x90",
};
static_assert(std::size(reference_names) == std::size(reference_texts));
constexpr name_table named_references(reference_names);

// The HTML elements known to be inline: taken out of the text without a
// trace, so that "bob<b>@</b>x.org" reads "bob@x.org". Tags such as <br>,
// <img>, <td> or <p> are line breaks instead.
constexpr short_name inline_html[] = {
    exact("a"),      exact("abbr"),  exact("b"),    exact("bdi"),   exact("bdo"),
    exact("cite"),   exact("code"),  exact("data"), exact("del"),   exact("dfn"),
    exact("em"),     exact("font"),  exact("i"),    exact("ins"),   exact("kbd"),
    exact("mark"),   exact("q"),     exact("s"),    exact("samp"),  exact("small"),
    exact("span"),   exact("strike"), exact("strong"), exact("sub"), exact("sup"),
    exact("tt"),     exact("u"),     exact("var"),  exact("wbr"),
};
constexpr name_table inline_names(inline_html);
// The elements of Word's "w:" namespace that are no inline ones.
constexpr short_name word_breaks[] = {exact("p"), exact("br"), exact("cr"), exact("tab")};

// Whether a tag of this name is inline: the HTML elements above (in any
// case, folded: the name in lower case); OpenDocument's <text:span> and
// <text:a>. A spreadsheet's rich-text runs (<r>, <t>) are left out: names
// that short mean other things in other XML.
bool is_inline(std::string_view name, const short_name& folded) noexcept {
  return inline_names.find(folded) < std::size(inline_html) || name == "text:span" ||
         name == "text:a";
}

// Whether an element of Word's "w:" namespace, by its local name, is
// inline: all but the paragraph, the line and carriage breaks and the tab
// (runs, their text and properties, proofing marks, bookmarks are inline).
bool is_inline_in_word(std::string_view local) noexcept {
  const short_name name = exact(local);
  return name.size == 0 ||  // longer than any of those
         std::find(std::begin(word_breaks), std::end(word_breaks), name) == std::end(word_breaks);
}

// Writes code point as UTF-8 into into; returns the bytes written.
std::size_t utf8_of(std::uint32_t code, char* into) noexcept {
  if (code < 0x80) {
    into[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    into[0] = static_cast<char>(0xC0 | (code >> 6));
    into[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    into[0] = static_cast<char>(0xE0 | (code >> 12));
    into[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    into[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  into[0] = static_cast<char>(0xF0 | (code >> 18));
  into[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  into[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  into[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

constexpr std::string_view mailto = "mailto:";
constexpr int mailto_matched = static_cast<int>(mailto.size());

}  // namespace

bool looks_like_markup(std::string_view head) noexcept {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  std::size_t at = 0;
  while (at < head.size() && is_space(head[at])) ++at;
  head.remove_prefix(at);
  // The word, then white space (or, after "<html", ">" or "/"), or the end
  // of the bytes given.
  const auto starts_with = [head](std::string_view word, bool closes) {
    if (head.size() < word.size() || !equal_ignoring_case(head.substr(0, word.size()), word)) {
      return false;
    }
    if (head.size() == word.size()) return true;
    const char next = head[word.size()];
    return is_space(next) || (closes && (next == '>' || next == '/'));
  };
  return starts_with("<?xml", false) || starts_with("<!doctype", false) ||
         starts_with("<html", true);
}

void markup_text::write(std::string_view bytes) {
  if (bytes.empty()) return;
  out_->append(bytes);
  last_ = bytes.back();
}

void markup_text::line_break() {
  if (last_ != '\n') {
    out_->push_back('\n');
    last_ = '\n';
  }
  if (held_length_ > 0) {
    write({held_, held_length_});
    held_length_ = 0;
  }
}

void markup_text::put_text(std::string_view text) {
  // The held values go out after the text's next line break.
  while (held_length_ > 0) {
    const std::size_t end_of_line = text.find('\n');
    if (end_of_line == std::string_view::npos) break;
    write(text.substr(0, end_of_line + 1));
    text.remove_prefix(end_of_line + 1);
    write({held_, held_length_});
    held_length_ = 0;
  }
  write(text);
}

void markup_text::put_reference_text(std::string_view text) {
  if (state_ == state::quoted_value || state_ == state::unquoted_value) {
    value_text(text);
  } else {
    put_text(text);
  }
}

void markup_text::begin_reference() noexcept {
  reference_[0] = '&';
  reference_length_ = 1;
  reference_kind_ = reference::amp;
}

bool markup_text::take_reference_byte(char c) {
  // Keeps c as the reference's next byte, when the reference, with a ";"
  // after it, stays within its limit.
  const auto keep = [this, c](reference kind) {
    if (reference_length_ + 1 >= max_reference) return false;
    reference_[reference_length_++] = c;
    reference_kind_ = kind;
    return true;
  };
  bool kept = false;
  switch (reference_kind_) {
    case reference::amp:
      kept = (c == '#' && keep(reference::hash)) || (is_alnum(c) && keep(reference::name));
      break;
    case reference::hash:
      kept = ((c == 'x' || c == 'X') && keep(reference::hex_start)) ||
             (is_digit(c) && keep(reference::decimal));
      break;
    case reference::hex_start:
      kept = is_hex(c) && keep(reference::hex);
      break;
    case reference::hex:
    case reference::decimal:
    case reference::name: {
      const bool continues = reference_kind_ == reference::hex       ? is_hex(c)
                             : reference_kind_ == reference::decimal ? is_digit(c)
                                                                     : is_alnum(c);
      if (continues) {
        kept = keep(reference_kind_);
        break;
      }
      if (c == ';') {
        reference_[reference_length_++] = c;
        end_reference(true);
        return true;
      }
      // A numeric reference may end without its ";", as HTML reads it; a
      // named one may not.
      if (reference_kind_ != reference::name) {
        end_reference(false);
        return false;
      }
      break;
    }
  }
  if (kept) return true;
  // No reference, or one too long: it stays as written, and c is read
  // after it.
  const std::size_t length = reference_length_;
  reference_length_ = 0;
  put_reference_text({reference_, length});
  return false;
}

void markup_text::end_reference(bool terminated) {
  const std::string_view written(reference_, reference_length_);
  reference_length_ = 0;
  std::string_view text = written;
  char encoded[4];
  if (reference_kind_ == reference::name) {
    const std::size_t known = named_references.find(exact(written.substr(1, written.size() - 2)));
    if (known < std::size(reference_texts)) text = reference_texts[known];
  } else {
    // Saturates past the last code point, which leaves the reference as
    // written.
    const bool hex = reference_kind_ == reference::hex;
    std::uint32_t code = 0;
    const std::string_view digits =
        written.substr(hex ? 3 : 2, written.size() - (hex ? 3 : 2) - (terminated ? 1 : 0));
    for (const char digit : digits) {
      code = code * (hex ? 16 : 10) + hex_value(digit);
      if (code > 0x10FFFF) break;
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code != 0 && code <= 0x10FFFF && !surrogate) text = {encoded, utf8_of(code, encoded)};
  }
  put_reference_text(text);
}

void markup_text::tag_name_ended() {
  const std::string_view name(name_, name_length_);
  raw_element_ = false;
  if (name_too_long_) {
    inline_tag_ = false;
  } else if (name.size() > 2 && name[0] == 'w' && name[1] == ':') {
    inline_tag_ = is_inline_in_word(name.substr(2));
  } else {
    const short_name folded(name, true);
    inline_tag_ = is_inline(name, folded);
    if (!end_tag_ && (folded == exact("script") || folded == exact("style"))) {
      raw_element_ = true;
      match_target_ = name.size() == 6 ? "</script" : "</style";
      match_target_length_ = name.size() + 2;
    }
  }
  self_closing_ = false;
  if (!inline_tag_) line_break();
}

void markup_text::tag_ended() {
  if (!inline_tag_) line_break();
  // <script/> in XHTML has no content.
  if (raw_element_ && !self_closing_) {
    state_ = state::raw_text;
    match_length_ = 0;
  } else {
    state_ = state::text;
  }
}

void markup_text::start_value() {
  value_held_ = inline_tag_;
  value_empty_ = true;
  mailto_ = 0;
  percent_length_ = 0;
}

void markup_text::value_out(std::string_view bytes) {
  if (bytes.empty()) return;
  value_empty_ = false;
  while (value_held_) {
    const std::size_t part = std::min(held_limit - held_length_, bytes.size());
    std::memcpy(held_ + held_length_, bytes.data(), part);
    held_length_ += part;
    bytes.remove_prefix(part);
    if (bytes.empty()) return;
    // No room for more: what is held goes out now, on a line of its own,
    // and the rest of this value after it.
    line_break();
    value_held_ = false;
  }
  write(bytes);
}

void markup_text::value_text(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (mailto_ < 0) {
      value_out(text.substr(at));
      return;
    }
    const char c = text[at];
    if (mailto_ < mailto_matched) {
      // "mailto:" in any case, after white space.
      if (lower(c) == mailto[static_cast<std::size_t>(mailto_)]) {
        ++mailto_;
      } else if (mailto_ > 0 || !is_space(c)) {
        mailto_ = -1;
      }
      value_out(text.substr(at, 1));
      ++at;
      continue;
    }
    // A mailto: URL; its %XX escapes are decoded.
    if (percent_length_ == 0) {
      const std::size_t percent = std::min(text.find('%', at), text.size());
      value_out(text.substr(at, percent - at));
      if (percent == text.size()) return;
      percent_[0] = '%';
      percent_length_ = 1;
      at = percent + 1;
      continue;
    }
    if (!is_hex(c)) {
      // No escape: the "%" and what follows it stay, and c is read again.
      value_out({percent_, percent_length_});
      percent_length_ = 0;
      continue;
    }
    if (percent_length_ == 1) {
      percent_[1] = c;
      percent_length_ = 2;
    } else {
      const auto byte = static_cast<char>(hex_value(percent_[1]) * 16 + hex_value(c));
      percent_length_ = 0;
      value_out({&byte, 1});
    }
    ++at;
  }
}

void markup_text::end_value() {
  value_out({percent_, percent_length_});
  percent_length_ = 0;
  if (!value_empty_) value_out("\n");
}

void markup_text::feed(std::string_view bytes, std::string& out) {
  out_ = &out;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  // In text: the first "<" at or after p (end when there is none), found
  // once for the runs of text and references before it.
  const char* next_tag = nullptr;
  const auto find = [&p, end](char c) {
    const void* found = std::memchr(p, c, static_cast<std::size_t>(end - p));
    return found != nullptr ? static_cast<const char*>(found) : end;
  };
  while (p < end) {
    const char c = *p;
    switch (state_) {
      case state::text: {
        if (reference_length_ > 0) {
          if (take_reference_byte(c)) ++p;
          break;
        }
        if (next_tag == nullptr || next_tag < p) next_tag = find('<');
        const void* amp = std::memchr(p, '&', static_cast<std::size_t>(next_tag - p));
        const char* stop = amp != nullptr ? static_cast<const char*>(amp) : next_tag;
        put_text({p, static_cast<std::size_t>(stop - p)});
        p = stop;
        if (p == end) break;
        if (*p == '&') {
          begin_reference();
        } else {
          state_ = state::tag_open;
        }
        ++p;
        break;
      }
      case state::tag_open:
        if (c == '/') {
          state_ = state::end_tag_open;
        } else if (c == '!') {
          state_ = state::bang;
          match_length_ = 0;
        } else if (c == '?') {
          state_ = state::instruction;
          closers_ = 0;
          line_break();
        } else if (starts_name(c)) {
          state_ = state::tag_name;
          end_tag_ = false;
          name_[0] = c;
          name_length_ = 1;
          name_too_long_ = false;
        } else {
          // "<" that starts nothing is text; c is read again.
          state_ = state::text;
          put_text("<");
          break;
        }
        ++p;
        break;
      case state::end_tag_open:
        if (starts_name(c)) {
          state_ = state::tag_name;
          end_tag_ = true;
          name_[0] = c;
          name_length_ = 1;
          name_too_long_ = false;
          ++p;
        } else if (c == '>') {  // "</>" is nothing
          state_ = state::text;
          ++p;
        } else {  // read as HTML reads it: up to the next ">"
          state_ = state::declaration;
          line_break();
        }
        break;
      case state::bang:
        if (match_length_ == 0) {
          match_target_ = c == '-' ? "--" : "[CDATA[";
          match_target_length_ = std::strlen(match_target_);
        }
        if (c == match_target_[match_length_]) {
          ++p;
          if (++match_length_ < match_target_length_) break;
          closers_ = 0;
          state_ = match_target_[0] == '-' ? state::comment : state::cdata;
          // A comment is text of its own; a CDATA section is part of the
          // text around it.
          if (state_ == state::comment) line_break();
        } else {  // <!DOCTYPE ...> and the like; c is read again
          state_ = state::declaration;
          line_break();
        }
        break;
      case state::comment:
      case state::cdata: {
        const char closer = state_ == state::comment ? '-' : ']';
        if (closers_ == 0) {
          const char* const stop = find(closer);
          put_text({p, static_cast<std::size_t>(stop - p)});
          p = stop;
          if (p < end) {
            closers_ = 1;
            ++p;
          }
        } else if (c == closer) {
          // One more than two: the first of them is text.
          if (closers_ == 2) put_text({&closer, 1});
          closers_ = 2;
          ++p;
        } else if (c == '>' && closers_ == 2) {
          closers_ = 0;
          if (state_ == state::comment) line_break();
          state_ = state::text;
          ++p;
        } else {  // the closers were text; c is read again
          const char closers[2] = {closer, closer};
          put_text({closers, closers_});
          closers_ = 0;
        }
        break;
      }
      case state::declaration:
        p = find('>');
        if (p < end) {
          state_ = state::text;
          ++p;
        }
        break;
      case state::instruction:
        if (closers_ == 0) {
          p = find('?');
          if (p < end) {
            closers_ = 1;
            ++p;
          }
        } else {
          if (c == '>') state_ = state::text;
          closers_ = c == '?' ? 1 : 0;
          ++p;
        }
        break;
      case state::tag_name: {
        for (; p < end && !ends_name(*p); ++p) {
          if (name_length_ < max_tag_name) {
            name_[name_length_++] = *p;
          } else {
            name_too_long_ = true;
          }
        }
        if (p < end) {
          state_ = state::in_tag;
          tag_name_ended();  // the byte after the name is read again
        }
        break;
      }
      case state::in_tag:
        if (c == '/') {
          self_closing_ = true;
        } else if (c == '>') {
          tag_ended();
        } else if (!is_space(c)) {
          self_closing_ = false;
          state_ = state::attribute_name;
        }
        ++p;
        break;
      case state::attribute_name:
      case state::after_attribute_name:
        if (c == '=') {
          state_ = state::before_value;
        } else if (c == '/' || c == '>') {
          state_ = state::in_tag;
          break;  // c is read again
        } else if (is_space(c)) {
          state_ = state::after_attribute_name;
        } else {
          state_ = state::attribute_name;  // (a new one after white space)
          while (p + 1 < end && !ends_attribute_name(p[1])) ++p;
        }
        ++p;
        break;
      case state::before_value:
        if (c == '"' || c == '\'') {
          quote_ = c;
          start_value();
          state_ = state::quoted_value;
          ++p;
        } else if (c == '>') {
          state_ = state::in_tag;  // no value; c is read again
        } else if (is_space(c)) {
          ++p;
        } else {
          start_value();
          state_ = state::unquoted_value;  // c is read again
        }
        break;
      case state::quoted_value:
      case state::unquoted_value: {
        if (reference_length_ > 0) {
          if (take_reference_byte(c)) ++p;
          break;
        }
        const bool quoted = state_ == state::quoted_value;
        const char* stop = p;
        while (stop < end && *stop != '&' &&
               (quoted ? *stop != quote_ : !is_space(*stop) && *stop != '>')) {
          ++stop;
        }
        value_text({p, static_cast<std::size_t>(stop - p)});
        p = stop;
        if (p == end) break;
        if (*p == '&') {
          begin_reference();
          ++p;
          break;
        }
        end_value();
        state_ = state::in_tag;
        if (*p != '>') ++p;  // the ">" ends the tag, read again
        break;
      }
      case state::raw_text:
        if (match_length_ == 0) {
          const char* const stop = find('<');
          put_text({p, static_cast<std::size_t>(stop - p)});
          p = stop;
          if (p < end) {
            match_[0] = '<';
            match_length_ = 1;
            ++p;
          }
        } else if (match_length_ < match_target_length_ &&
                   lower(c) == match_target_[match_length_]) {
          match_[match_length_++] = c;
          ++p;
        } else if (match_length_ == match_target_length_ &&
                   (is_space(c) || c == '/' || c == '>')) {
          // The element's end tag, read on as any other; c is read again.
          match_length_ = 0;
          end_tag_ = true;
          inline_tag_ = false;
          raw_element_ = false;
          self_closing_ = false;
          state_ = state::in_tag;
          line_break();
        } else {  // what matched was text; c is read again
          put_text({match_, match_length_});
          match_length_ = 0;
        }
        break;
    }
  }
  out_ = nullptr;
}

void markup_text::finish(std::string& out) {
  out_ = &out;
  // The end of the markup ends a reference as any byte that cannot
  // continue it does.
  if (reference_length_ > 0) {
    if (reference_kind_ == reference::hex || reference_kind_ == reference::decimal) {
      end_reference(false);
    } else {
      const std::size_t length = reference_length_;
      reference_length_ = 0;
      put_reference_text({reference_, length});
    }
  }
  switch (state_) {
    case state::tag_open:
      put_text("<");
      break;
    case state::comment:
    case state::cdata: {
      const char closer = state_ == state::comment ? '-' : ']';
      const char closers[2] = {closer, closer};
      put_text({closers, closers_});
      break;
    }
    case state::raw_text:
      put_text({match_, match_length_});
      break;
    case state::quoted_value:
    case state::unquoted_value:
      end_value();
      break;
    default:  // an unfinished tag or declaration gives nothing more
      break;
  }
  if (held_length_ > 0) line_break();
  *this = markup_text();
}

}  // namespace addrsieve
