#include "unwrap/markup_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace addrsieve {
namespace {

// White space between markup's words (HTML's ASCII white space).
bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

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

// The character references decoded by name: those HTML gives to ASCII
// characters that may stand in or around an address, and "&nbsp;", read as
// a space. "&hyphen;" and "&dash;" are U+2010 in HTML, not "-": they are
// written as that, which joins no address.
struct named_reference {
  std::string_view name;
  std::string_view text;
};
constexpr named_reference named_references[] = {
    {"commat", "@"}, {"period", "."},  {"amp", "&"},    {"lt", "<"},      {"gt", ">"},
    {"quot", "\""},  {"apos", "'"},    {"num", "#"},    {"excl", "!"},    {"dollar", "$"},
    {"percnt", "%"}, {"lpar", "("},    {"rpar", ")"},   {"ast", "*"},     {"plus", "+"},
    {"comma", ","},  {"sol", "/"},     {"colon", ":"},  {"semi", ";"},    {"equals", "="},
    {"quest", "?"},  {"lsqb", "["},    {"bsol", "\\"},  {"rsqb", "]"},    {"Hat", "^"},
    {"lowbar", "_"}, {"grave", "`"},   {"lcub", "{"},   {"verbar", "|"},  {"rcub", "}"},
    {"Tab", "\t"},   {"NewLine", "\n"}, {"nbsp", " "},
    {"hyphen", "\xE2\x80\x90"}, {"dash", "\xE2\x80\x90"},
};

// The HTML elements known to be inline: taken out of the text without a
// trace, so that "bob<b>@</b>x.org" reads "bob@x.org". Tags such as <br>,
// <img>, <td> or <p> are line breaks instead.
constexpr std::string_view inline_html[] = {
    "a",    "abbr", "b",     "bdi",    "bdo",    "cite", "code",  "data",  "del", "dfn",
    "em",   "font", "i",     "ins",    "kbd",    "mark", "q",     "s",     "samp",
    "small", "span", "strike", "strong", "sub",   "sup",  "tt",   "u",     "var",  "wbr",
};
constexpr std::size_t longest_inline_html = 6;

// Whether a tag of this name is inline: the HTML elements above (in any
// case); OpenDocument's <text:span> and <text:a>; every element of Word's
// "w:" namespace but the paragraph, the line and carriage breaks and the
// tab (runs, their text and properties, proofing marks, bookmarks are all
// inline). A spreadsheet's rich-text runs (<r>, <t>) are left out: names
// that short mean other things in other XML.
bool is_inline(std::string_view name) noexcept {
  if (name.size() > 2 && name.substr(0, 2) == "w:") {
    const std::string_view local = name.substr(2);
    return local != "p" && local != "br" && local != "cr" && local != "tab";
  }
  if (name == "text:span" || name == "text:a") return true;
  if (name.size() > longest_inline_html) return false;
  return std::any_of(std::begin(inline_html), std::end(inline_html),
                     [name](std::string_view known) { return equal_ignoring_case(name, known); });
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
  if (last_ != '\n') write("\n");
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
    const std::string_view name = written.substr(1, written.size() - 2);
    for (const named_reference& known : named_references) {
      if (known.name == name) text = known.text;
    }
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
  inline_tag_ = !name_too_long_ && is_inline(name);
  raw_element_ = !end_tag_ && !name_too_long_ &&
                 (equal_ignoring_case(name, "script") || equal_ignoring_case(name, "style"));
  if (raw_element_) {
    match_target_ = equal_ignoring_case(name, "script") ? "</script" : "</style";
    match_target_length_ = std::strlen(match_target_);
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
          reference_[0] = '&';
          reference_length_ = 1;
          reference_kind_ = reference::amp;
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
      case state::tag_name:
        if (is_space(c) || c == '/' || c == '>') {
          state_ = state::in_tag;
          tag_name_ended();
          break;  // c is read again
        }
        if (name_length_ < max_tag_name) {
          name_[name_length_++] = c;
        } else {
          name_too_long_ = true;
        }
        ++p;
        break;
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
          reference_[0] = '&';
          reference_length_ = 1;
          reference_kind_ = reference::amp;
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
