#include "unwrap/pdf_text.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "unwrap/zip_members.h"

namespace addrsieve {
namespace {

// The PDF's bytes read at a time, and the inflated bytes made at a time.
constexpr std::size_t raw_block = std::size_t{64} << 10;
constexpr std::size_t inflated_block = std::size_t{64} << 10;
// The last bytes before a "stream" keyword kept to read its dictionary
// (a stream's dictionary is short: its filters, length, a few numbers).
constexpr std::size_t dictionary_bytes = 4096;
// The text shown by a stream's text operators, held until the stream ends;
// past this much it is let out early, before the next string.
constexpr std::size_t max_shown_bytes = std::size_t{1} << 20;
// The strings of one text operator (a TJ array); the rest is cut off.
constexpr std::size_t max_operand_bytes = std::size_t{64} << 10;
// The bytes of an operator or number kept; longer tokens are neither.
constexpr std::size_t max_token_bytes = 16;
// A TJ array's number below this (thousandths of an em) moves the text on
// by a space's width or more: a gap between words.
constexpr long space_gap = -200;

constexpr std::size_t none = std::string_view::npos;

// PDF's classes of bytes: white space, delimiters, and regular bytes (those
// of names, numbers and keywords).
enum class byte_kind : unsigned char { regular, space, delimiter };

constexpr std::array<byte_kind, 256> byte_kinds = [] {
  std::array<byte_kind, 256> kinds{};
  for (const int c : {0, 9, 10, 12, 13, 32}) kinds[static_cast<std::size_t>(c)] = byte_kind::space;
  for (const char c : std::string_view("()<>[]{}/%")) {
    kinds[static_cast<unsigned char>(c)] = byte_kind::delimiter;
  }
  return kinds;
}();

byte_kind kind_of(char c) noexcept { return byte_kinds[static_cast<unsigned char>(c)]; }
bool is_space(char c) noexcept { return kind_of(c) == byte_kind::space; }
bool is_regular(char c) noexcept { return kind_of(c) == byte_kind::regular; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1000 as "1,000".
std::string with_commas(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// Finds the keyword "endstream" in bytes given a piece at a time.
class end_finder {
 public:
  // The offset just past the keyword's first end within the bytes (it may
  // have begun in the pieces before), or none.
  std::size_t find(const char* bytes, std::size_t size) noexcept {
    std::size_t i = 0;
    while (i < size) {
      if (matched_ == 0) {
        const void* e = std::memchr(bytes + i, 'e', size - i);
        if (e == nullptr) return none;
        i = static_cast<std::size_t>(static_cast<const char*>(e) - bytes) + 1;
        matched_ = 1;
        continue;
      }
      if (bytes[i] == word[matched_]) {
        ++i;
        if (++matched_ == word.size()) {
          matched_ = 0;
          return i;
        }
        continue;
      }
      // Of the keyword's beginnings, only "endstre" ends with another
      // beginning ("e"); the byte is looked at again after it.
      matched_ = matched_ == 7 ? 1 : 0;
    }
    return none;
  }
  void reset() noexcept { matched_ = 0; }

 private:
  static constexpr std::string_view word = "endstream";
  std::size_t matched_ = 0;  // the keyword's bytes matched at the end of the last piece
};

// What a stream's dictionary says of it.
struct stream_dictionary {
  enum class filter { unfiltered, flate, other };
  filter filters = filter::unfiltered;
  bool image = false;  // an image's samples: no text in them
  // A content stream (a page's, or a form's): no /Type or /Subtype other
  // than /Form, and no font's /Length1. Its bytes are not handed out, only
  // the text it shows: a string cut by kerning ("(jane@x.or)15(g)") would
  // be an address that is not there.
  bool content = false;
  std::string object;  // "12 0" from the "12 0 obj" before it, when known
};

// The offset just past a key (a name followed by a byte that ends it)
// within dict, or none.
std::size_t after_key(std::string_view dict, std::string_view key) noexcept {
  for (std::size_t at = dict.find(key); at != none; at = dict.find(key, at + 1)) {
    const std::size_t end = at + key.size();
    if (end == dict.size() || !is_regular(dict[end])) return end;
  }
  return none;
}

std::size_t skip_spaces(std::string_view text, std::size_t at) noexcept {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The name at `at` ("/FlateDecode" gives "FlateDecode"), or empty.
std::string_view name_at(std::string_view text, std::size_t at) noexcept {
  if (at >= text.size() || text[at] != '/') return {};
  std::size_t end = at + 1;
  while (end < text.size() && is_regular(text[end])) ++end;
  return text.substr(at + 1, end - at - 1);
}

// Reads the dictionary of a stream from the bytes before its keyword: those
// after the last "N G obj" in them; all of them when there is none and they
// are whole (whole: nothing was dropped from their start).
stream_dictionary read_dictionary(std::string_view before, bool whole) {
  stream_dictionary found;
  std::string_view dict = before;
  bool complete = whole;
  for (std::size_t at = before.rfind("obj"); at != none && at > 0;
       at = before.rfind("obj", at - 1)) {
    const std::size_t end = at + 3;
    if (!is_space(before[at - 1]) || (end < before.size() && is_regular(before[end]))) continue;
    // Back over white space, the generation, white space, the number.
    std::size_t i = at;
    while (i > 0 && is_space(before[i - 1])) --i;
    const std::size_t generation_end = i;
    while (i > 0 && is_digit(before[i - 1])) --i;
    const std::size_t generation_start = i;
    while (i > 0 && is_space(before[i - 1])) --i;
    const std::size_t number_end = i;
    while (i > 0 && is_digit(before[i - 1])) --i;
    if (generation_start == generation_end || number_end == generation_start ||
        i == number_end) {
      continue;
    }
    found.object = std::string(before.substr(i, number_end - i)) + " " +
                   std::string(before.substr(generation_start, generation_end - generation_start));
    dict = before.substr(end);
    complete = true;
    break;
  }
  std::size_t at = after_key(dict, "/Filter");
  if (at == none) {
    // No filter, or one in bytes that were not kept.
    using filter = stream_dictionary::filter;
    found.filters = complete ? filter::unfiltered : filter::other;
  } else {
    at = skip_spaces(dict, at);
    const bool in_array = at < dict.size() && dict[at] == '[';
    if (in_array) at = skip_spaces(dict, at + 1);
    // The first filter decides: others after it are passed over.
    const std::string_view name = name_at(dict, at);
    if (name == "FlateDecode" || name == "Fl") {
      found.filters = stream_dictionary::filter::flate;
    } else if (in_array && at < dict.size() && dict[at] == ']') {
      found.filters = stream_dictionary::filter::unfiltered;
    } else {
      // Another filter (an image's, ASCII85Decode, ...) or one given by
      // reference.
      found.filters = stream_dictionary::filter::other;
    }
  }
  at = after_key(dict, "/Subtype");
  const std::string_view subtype = at == none ? "" : name_at(dict, skip_spaces(dict, at));
  found.image = subtype == "Image";
  found.content = complete && (subtype.empty() || subtype == "Form") &&
                  (after_key(dict, "/Type") == none || subtype == "Form") &&
                  after_key(dict, "/Length1") == none;
  return found;
}

// The text that a content stream's operators show, read from its bytes in
// pieces: the strings of Tj, TJ, ' and " joined, a TJ array's number below
// space_gap as a space, and a line break at each operator that moves to
// another line or starts or ends a text object. A move along the same line
// (Td or TD by 0 down, as TeX writes where the font changes) is a line
// break too, unless the text on either side of it goes on an address: "@"
// before or after it, "." or "-" with an "@" in the word before, or a word
// after it that starts with "." "-" "_" "+" and holds an "@". The strings are bytes in
// the font's own encoding: read as they are, so that text in a font of
// one-byte codes with a standard encoding is found, and text of two-byte
// codes (CID fonts) or a font's own /Differences is not.
class shown_text {
 public:
  shown_text() {
    text_.reserve(max_shown_bytes + max_operand_bytes + 8);
    operands_.reserve(max_operand_bytes);
    text_.assign(1, '\n');
  }

  // Reads the stream's next bytes; returns how many were read: all of
  // them, or fewer when the text held has reached max_shown_bytes and a
  // string opens next (its "(" or "<" is not read): the text held is to be
  // let out first, before the bytes not read, a place where no run of
  // address bytes is cut.
  std::size_t scan(const char* bytes, std::size_t size);

  // The end of a stream, which ends a token: strings with no operator
  // after them show nothing.
  void end_stream() {
    if (lex_ == lex::token) end_token();
    lex_ = lex::between;
    operands_.clear();
    token_size_ = token_length_ = 0;
    in_array_ = false;
    same_line_move_ = false;
  }

  bool empty() const noexcept { return text_.size() <= 1; }
  // The text held, set apart by line breaks; valid until let_out_done.
  std::string_view let_out() {
    if (text_.back() != '\n') text_ += '\n';
    return text_;
  }
  void let_out_done() noexcept {
    text_.assign(1, '\n');
    same_line_move_ = false;
  }

 private:
  // What the bytes read so far stand in.
  enum class lex : unsigned char {
    between,       // white space between tokens
    token,         // a name, number or operator
    literal,       // a string in parentheses
    after_cr,      // a string, after a carriage return (a line feed after it is dropped)
    escape,        // a string, after "\"
    octal,         // a string, within "\ddd"
    angle,         // after "<": a hex string or "<<"
    hex,           // a hex string
    comment,       // "%" to the end of the line
    inline_image,  // an inline image's data, after ID up to EI
  };

  void add(const char* bytes, std::size_t size) {
    operands_.append(bytes, std::min(size, max_operand_bytes - operands_.size()));
  }
  void add(char c) {
    if (operands_.size() < max_operand_bytes) operands_ += c;
  }
  void new_line() {
    same_line_move_ = false;
    if (text_.back() != '\n') text_ += '\n';
  }
  void show() {
    if (same_line_move_ && !operands_.empty()) {
      if (!goes_on_address()) new_line();
      same_line_move_ = false;
    }
    text_ += operands_;
    operands_.clear();
  }
  // Whether the strings to show go on the address that the text before
  // them ends in.
  bool goes_on_address() const noexcept {
    const char before = text_.back();
    const char next = operands_.front();
    if (before == '@' || next == '@') return true;
    // "a@b" and ".org", "a@b." and "org"; "123" and "-done@b.org".
    if ((next == '.' || next == '-' || before == '.') && last_word_has_at()) return true;
    if (next != '.' && next != '-' && next != '_' && next != '+') return false;
    for (std::size_t at = 0; at < operands_.size() && at < 256; ++at) {
      if (operands_[at] == '@') return true;
      if (operands_[at] == ' ' || operands_[at] == '\n') return false;
    }
    return false;
  }
  // Whether the last word shown (in its last 256 bytes at most) holds "@".
  bool last_word_has_at() const noexcept {
    for (std::size_t at = text_.size(), seen = 0; at > 0 && seen < 256; --at, ++seen) {
      const char c = text_[at - 1];
      if (c == '@') return true;
      if (c == ' ' || c == '\n') return false;
    }
    return false;
  }
  bool full() const noexcept { return text_.size() >= max_shown_bytes; }
  void end_token();
  // Whether the token is a number below space_gap; number is false when it
  // is no number, zero true when it is 0.
  bool is_gap(std::string_view token, bool& number, bool& zero) const noexcept;

  std::string text_;      // "\n" and the text shown; at most max_shown_bytes and an operator's
  std::string operands_;  // the strings since the last operator
  lex lex_ = lex::between;
  bool in_array_ = false;  // within [ ]
  bool last_zero_ = false;        // the last operand was the number 0
  bool same_line_move_ = false;   // a move along the line since the last text shown
  char token_[max_token_bytes] = {};
  std::size_t token_size_ = 0;    // its bytes kept, the first max_token_bytes
  std::size_t token_length_ = 0;  // its length, up to max_token_bytes + 1 (longer)
  bool token_is_name_ = false;
  int depth_ = 0;         // a string's open parentheses
  unsigned value_ = 0;    // an octal escape's value or a hex string's first digit
  int digits_ = 0;        // the digits of either
  int image_marks_ = 0;   // of " EI" seen at the end of an inline image's data
};

bool shown_text::is_gap(std::string_view token, bool& number, bool& zero) const noexcept {
  // PDF's numbers: a sign, digits, at most one point, at least one digit.
  number = zero = false;
  std::size_t at = 0;
  const bool negative = !token.empty() && token[0] == '-';
  if (!token.empty() && (token[0] == '-' || token[0] == '+')) at = 1;
  long whole = 0;
  bool point = false, digit = false, fraction = false;
  for (; at < token.size(); ++at) {
    const char c = token[at];
    if (c == '.' && !point) {
      point = true;
    } else if (is_digit(c)) {
      digit = true;
      if (point) {
        fraction = fraction || c != '0';
      } else if (whole < 1000000) {
        whole = whole * 10 + (c - '0');
      }
    } else {
      return false;
    }
  }
  number = digit;
  zero = digit && whole == 0 && !fraction;
  return digit && negative && (-whole < space_gap || (-whole == space_gap && fraction));
}

void shown_text::end_token() {
  const bool after_zero = last_zero_;
  last_zero_ = false;
  if (token_is_name_) return;  // an operand
  if (token_length_ > max_token_bytes) {
    operands_.clear();
    return;
  }
  const std::string_view token(token_, token_size_);
  bool number = false;
  if (is_gap(token, number, last_zero_)) {
    // A space, unless there is one already (or a line break): a gap at
    // the array's start parts its strings from the text shown before.
    const char last = operands_.empty() ? text_.back() : operands_.back();
    if (in_array_ && last != ' ' && last != '\n') add(' ');
    return;
  }
  if (number) return;
  if (token == "Tj" || token == "TJ") {
    show();
  } else if (token == "'" || token == "\"") {
    new_line();
    show();
  } else if ((token == "Td" || token == "TD") && after_zero) {
    if (text_.back() != '\n') same_line_move_ = true;
  } else if (token == "Td" || token == "TD" || token == "T*" || token == "Tm" ||
             token == "BT" || token == "ET") {
    new_line();
  } else if (token == "BDC" || token == "DP") {
    // A marked-content property list's strings (/ActualText, /Alt, /E):
    // text of their own.
    new_line();
    show();
    new_line();
  } else if (token == "ID") {
    lex_ = lex::inline_image;
    image_marks_ = 0;
  }
  // Any other operator uses its strings otherwise, or shows none.
  operands_.clear();
  if (token == "TJ") in_array_ = false;
}

std::size_t shown_text::scan(const char* bytes, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    const char c = bytes[i];
    switch (lex_) {
      case lex::between:
        switch (c) {
          case '(':
            if (full()) return i;
            lex_ = lex::literal;
            depth_ = 1;
            break;
          case '<':
            if (full()) return i;
            lex_ = lex::angle;
            break;
          case '[':
            in_array_ = true;
            break;
          case ']':
            in_array_ = false;
            break;
          case '%':
            lex_ = lex::comment;
            break;
          case '/':
            lex_ = lex::token;
            token_size_ = token_length_ = 0;
            token_is_name_ = true;
            break;
          default:
            if (is_regular(c)) {
              lex_ = lex::token;
              token_size_ = token_length_ = 0;
              token_is_name_ = false;
              continue;  // the token's first byte
            }
            break;  // white space, or a delimiter out of place
        }
        ++i;
        break;
      case lex::token: {
        std::size_t end = i;
        while (end < size && is_regular(bytes[end])) ++end;
        for (std::size_t k = i; k < end && token_size_ < max_token_bytes; ++k) {
          token_[token_size_++] = bytes[k];
        }
        token_length_ = std::min(token_length_ + (end - i), max_token_bytes + 1);
        i = end;
        if (end == size) break;
        lex_ = lex::between;  // (or inline_image, by ID)
        end_token();
        break;  // the byte after the token is read in the new state
      }
      case lex::literal: {
        std::size_t end = i;
        while (end < size && bytes[end] != '(' && bytes[end] != ')' && bytes[end] != '\\' &&
               bytes[end] != '\r') {
          ++end;
        }
        add(bytes + i, end - i);
        i = end;
        if (i == size) break;
        ++i;
        if (bytes[end] == '(') {
          ++depth_;
          add('(');
        } else if (bytes[end] == ')') {
          if (--depth_ == 0) {
            lex_ = lex::between;
          } else {
            add(')');
          }
        } else if (bytes[end] == '\\') {
          lex_ = lex::escape;
        } else {
          add('\n');  // a line's end within a string is a line feed
          lex_ = lex::after_cr;
        }
        break;
      }
      case lex::after_cr:
        lex_ = lex::literal;
        if (c == '\n') ++i;
        break;
      case lex::escape:
        ++i;
        lex_ = lex::literal;
        switch (c) {
          case 'n':
            add('\n');
            break;
          case 'r':
            add('\r');
            break;
          case 't':
            add('\t');
            break;
          case 'b':
            add('\b');
            break;
          case 'f':
            add('\f');
            break;
          case '\r':
            lex_ = lex::after_cr;  // a line continued: no byte
            break;
          case '\n':
            break;
          default:
            if (c >= '0' && c <= '7') {
              value_ = static_cast<unsigned>(c - '0');
              digits_ = 1;
              lex_ = lex::octal;
            } else {
              add(c);  // "\(", "\)", "\\"; the "\" of any other byte is dropped
            }
            break;
        }
        break;
      case lex::octal:
        if (c >= '0' && c <= '7') {
          value_ = value_ * 8 + static_cast<unsigned>(c - '0');
          ++i;
          if (++digits_ < 3) break;
        }
        add(static_cast<char>(value_ & 0xFF));  // a high-order overflow is dropped
        lex_ = lex::literal;
        break;
      case lex::angle:
        if (c == '<') {
          ++i;  // a dictionary's start
          lex_ = lex::between;
        } else {
          digits_ = 0;
          lex_ = lex::hex;
        }
        break;
      case lex::hex: {
        ++i;
        if (c == '>') {
          // An odd last digit: as if 0 followed.
          if (digits_ == 1) add(static_cast<char>(value_ << 4));
          lex_ = lex::between;
          break;
        }
        const int digit = hex_value(c);
        if (digit < 0) break;  // white space, or a byte that has no place here
        if (digits_ == 0) {
          value_ = static_cast<unsigned>(digit);
          digits_ = 1;
        } else {
          add(static_cast<char>(value_ << 4 | static_cast<unsigned>(digit)));
          digits_ = 0;
        }
        break;
      }
      case lex::comment: {
        std::size_t end = i;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r') ++end;
        if (end < size) lex_ = lex::between;
        i = end;
        break;
      }
      case lex::inline_image:
        // The data ends at white space, "EI", and a byte that is no regular
        // one (or the stream's end).
        if (image_marks_ == 3 && !is_regular(c)) {
          lex_ = lex::between;
          break;
        }
        ++i;
        if (is_space(c)) {
          image_marks_ = 1;
        } else if (image_marks_ == 1 && c == 'E') {
          image_marks_ = 2;
        } else if (image_marks_ == 2 && c == 'I') {
          image_marks_ = 3;
        } else {
          image_marks_ = 0;
        }
        break;
    }
  }
  return size;
}

}  // namespace

bool looks_like_pdf(std::string_view head) noexcept { return head.substr(0, 5) == "%PDF-"; }

struct pdf_text::state {
  // Where the reading stands.
  enum class mode {
    outside,        // bytes outside streams, handed out as they are
    after_keyword,  // after a "stream" keyword: its line's end
    after_cr,       // after "stream" and a carriage return
    inflating,      // a Flate stream's data
    plain,          // an unfiltered stream's data, handed out as it is
    closing,        // a stream read: the line breaks and text shown after it
    seeking_end,    // past a stream's data to its "endstream"
    ended,
    failed,  // raw failed: every read fails
  };

  explicit state(byte_source& source) : raw(source), in(raw_block), inflated(inflated_block) {
    tail.reserve(2 * dictionary_bytes);
    // zlib's wrapper or raw deflate data is chosen for each stream.
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  }
  ~state() { inflateEnd(&z); }
  state(const state&) = delete;
  state& operator=(const state&) = delete;

  // Makes more text: points `view` at it, or moves on.
  void produce();
  void outside();
  void begin_stream();
  void inflate_more();
  void close_stream(mode then);
  void stream_cut_by_end();
  // Reads the next raw bytes once those held are all taken; false at the
  // end of the bytes or a failure.
  bool refill();
  // Looks for "endstream" in the raw bytes not yet looked through.
  void find_end() noexcept;
  void remember(const char* bytes, std::size_t size);
  bool tail_ends_with_keyword() const noexcept;
  void damage(std::string why);
  void hand_out(const char* bytes, std::size_t size) noexcept {
    view = bytes;
    view_size = size;
  }

  byte_source& raw;
  std::vector<char> in;  // raw bytes; [in_pos, in_end) not yet taken
  std::size_t in_pos = 0;
  std::size_t in_end = 0;
  bool raw_ended = false;
  io_status raw_failure;

  mode now = mode::outside;
  const char* view = nullptr;  // text made and not yet handed out
  std::size_t view_size = 0;

  // The last bytes outside streams, for the dictionary before "stream".
  std::string tail;
  bool tail_whole = true;  // nothing dropped from its start since the last stream

  // The stream being read.
  std::string object;         // its "N G", when known
  bool stream_damaged = false;
  bool stream_breaks = false;  // its text is set apart by line breaks
  bool stream_bytes = false;   // its bytes are handed out (it is no content stream)
  end_finder finder;
  std::size_t searched_to = 0;  // raw bytes looked through for "endstream"
  std::size_t end_at = none;    // just past "endstream", when found in them
  z_stream z{};
  bool raw_deflate = false;      // no zlib wrapper (its header was wrong)
  std::uint64_t stream_in = 0;   // compressed bytes inflated
  std::uint64_t stream_out = 0;  // bytes they gave
  unsigned char head[2] = {};    // the first two compressed bytes
  bool stream_over = false;      // no more inflating
  std::vector<char> inflated;    // [scanned, inflated_end) not yet handed out
  std::size_t inflated_end = 0;
  std::size_t scanned = 0;
  shown_text shown;
  bool shown_let_out = false;  // the view is the shown text's
  int closing_step = 0;
  mode after_closing = mode::ended;

  // Streams that could not be read.
  std::uint64_t damaged = 0;
  std::string first_damage;
  bool encrypted = false;  // the file says it is
};

bool pdf_text::state::refill() {
  in_pos = in_end = 0;
  searched_to = 0;
  end_at = none;
  if (raw_ended) return false;
  std::size_t got = 0;
  io_status status = raw.read(in.data(), in.size(), got);
  in_end = got;
  if (!status.ok) {
    raw_failure = std::move(status);
    raw_ended = true;
  } else if (got < in.size()) {
    raw_ended = true;
  }
  return got > 0;
}

void pdf_text::state::find_end() noexcept {
  if (end_at != none || searched_to >= in_end) return;
  const std::size_t found = finder.find(in.data() + searched_to, in_end - searched_to);
  if (found == none) {
    searched_to = in_end;
  } else {
    end_at = searched_to + found;
    searched_to = end_at;
  }
}

void pdf_text::state::remember(const char* bytes, std::size_t size) {
  if (size >= dictionary_bytes) {
    tail.assign(bytes + size - dictionary_bytes, dictionary_bytes);
    tail_whole = false;
    return;
  }
  if (tail.size() + size > 2 * dictionary_bytes) {
    tail.erase(0, tail.size() + size - dictionary_bytes);
    tail_whole = false;
  }
  tail.append(bytes, size);
}

bool pdf_text::state::tail_ends_with_keyword() const noexcept {
  // "stream" after a dictionary's ">>" and white space, if any.
  constexpr std::string_view keyword = "stream";
  const std::string_view t = tail;
  if (t.size() < keyword.size() + 2 || t.substr(t.size() - keyword.size()) != keyword) {
    return false;
  }
  std::size_t at = t.size() - keyword.size();
  if (is_regular(t[at - 1])) return false;  // "endstream", "upstream"
  while (at > 0 && is_space(t[at - 1])) --at;
  return at >= 2 && t[at - 1] == '>' && t[at - 2] == '>';
}

void pdf_text::state::damage(std::string why) {
  if (stream_damaged) return;
  stream_damaged = true;
  if (++damaged == 1) {
    first_damage = (object.empty() ? "" : " (object " + object + ")") + ": " + why;
  }
}

void pdf_text::state::outside() {
  if (in_pos == in_end && !refill()) {
    now = raw_failure.ok ? mode::ended : mode::failed;
    return;
  }
  const char* const from = in.data() + in_pos;
  const std::size_t size = in_end - in_pos;
  // Up to the next "stream" keyword, found by its last byte.
  std::size_t at = 0;
  std::size_t kept = 0;
  bool keyword = false;
  while (!keyword) {
    const void* m = std::memchr(from + at, 'm', size - at);
    if (m == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(m) - from) + 1;
    if (at >= 6 && std::memcmp(from + at - 6, "stream", 6) != 0) continue;
    remember(from + kept, at - kept);
    kept = at;
    keyword = tail_ends_with_keyword();
  }
  if (!keyword) {
    remember(from + kept, size - kept);
    at = size;
  }
  // The trailer's (or an xref stream's) /Encrypt: its streams cannot be
  // read, which their damage then tells. (The bytes handed out before are
  // in the tail as well, for a key cut across two reads.)
  if (!encrypted) {
    const std::string_view bytes(from, at);
    const std::string_view last(tail.data() + tail.size() - std::min(tail.size(), at + 8),
                                std::min(tail.size(), at + 8));
    encrypted = bytes.find("/Encrypt") != none || last.find("/Encrypt") != none;
  }
  in_pos += at;
  hand_out(from, at);
  if (keyword) now = mode::after_keyword;
}

void pdf_text::state::begin_stream() {
  const stream_dictionary dict = read_dictionary(tail, tail_whole);
  tail.clear();
  tail_whole = true;
  object = dict.object;
  stream_damaged = false;
  finder.reset();
  end_at = none;
  searched_to = in_pos;
  stream_breaks = false;
  if (dict.image || dict.filters == stream_dictionary::filter::other) {
    now = mode::seeking_end;
    return;
  }
  stream_breaks = true;
  stream_bytes = !dict.content;
  static constexpr char line_break = '\n';
  hand_out(&line_break, 1);
  if (dict.filters == stream_dictionary::filter::unfiltered) {
    now = mode::plain;
    return;
  }
  now = mode::inflating;
  raw_deflate = false;
  if (inflateReset2(&z, MAX_WBITS) != Z_OK) throw std::bad_alloc();
  stream_in = stream_out = 0;
  stream_over = false;
  inflated_end = scanned = 0;
}

void pdf_text::state::close_stream(mode then) {
  shown.end_stream();
  now = mode::closing;
  closing_step = 0;
  after_closing = then;
}

void pdf_text::state::stream_cut_by_end() {
  // The bytes ended within a stream: the file is cut short there, or raw
  // failed (its failure is told instead).
  if (raw_failure.ok) damage("the file ends within it");
  close_stream(raw_failure.ok ? mode::ended : mode::failed);
}

void pdf_text::state::inflate_more() {
  inflated_end = scanned = 0;
  for (;;) {
    find_end();
    // The compressed bytes end before "endstream" at the latest (when it
    // began in the bytes read before, they have all been given to zlib).
    constexpr std::size_t keyword = 9;
    std::size_t limit = in_end;
    if (end_at != none) limit = end_at >= in_pos + keyword ? end_at - keyword : in_pos;
    const auto offered = static_cast<uInt>(std::min<std::size_t>(limit - in_pos, UINT_MAX));
    z.next_in = reinterpret_cast<Bytef*>(in.data() + in_pos);
    z.avail_in = offered;
    z.next_out = reinterpret_cast<Bytef*>(inflated.data() + inflated_end);
    z.avail_out = static_cast<uInt>(inflated.size() - inflated_end);
    const uInt room = z.avail_out;
    const int result = inflate(&z, Z_NO_FLUSH);
    const std::size_t taken = offered - z.avail_in;
    const std::size_t made = room - z.avail_out;
    for (std::size_t k = 0; k < taken && stream_in + k < 2; ++k) {
      head[stream_in + k] = static_cast<unsigned char>(in[in_pos + k]);
    }
    in_pos += taken;
    stream_in += taken;
    stream_out += made;
    inflated_end += made;
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result == Z_STREAM_END) {
      stream_over = true;
      return;
    }
    if (result == Z_DATA_ERROR && !raw_deflate && stream_out == 0 && stream_in <= 2) {
      // No zlib header: raw deflate data, as some writers leave it. The
      // bytes taken as the header are read again as data.
      raw_deflate = true;
      if (inflateReset2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
      z.next_in = head;
      z.avail_in = static_cast<uInt>(stream_in);
      z.next_out = reinterpret_cast<Bytef*>(inflated.data());
      z.avail_out = static_cast<uInt>(inflated.size());
      const int again = inflate(&z, Z_NO_FLUSH);
      if (again == Z_MEM_ERROR) throw std::bad_alloc();
      stream_out = inflated_end = inflated.size() - z.avail_out;
      if (again == Z_OK || again == Z_BUF_ERROR) continue;
      if (again == Z_STREAM_END) {
        stream_over = true;
        return;
      }
    }
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR) {
      damage("its compressed data is damaged (" +
             std::string(z.msg != nullptr ? z.msg : "a preset dictionary is needed") + ")");
      stream_over = true;
      return;
    }
    if (stream_out > zip_ratio_free_bytes && stream_out / zip_max_inflate_ratio > stream_in) {
      damage("it inflates more than " + with_commas(zip_max_inflate_ratio) + " to 1");
      stream_over = true;
      return;
    }
    if (inflated_end > 0) return;
    if (in_pos < limit) {
      if (taken == 0) {  // (zlib always moves on while it has bytes and room)
        damage("its compressed data could not be read");
        stream_over = true;
        return;
      }
      continue;
    }
    if (end_at != none) {
      // "endstream" came before the compressed data's end.
      damage("its compressed data is cut short");
      stream_over = true;
      return;
    }
    if (!refill()) {
      if (raw_failure.ok) damage("the file ends within it");
      stream_over = true;
      return;
    }
  }
}

void pdf_text::state::produce() {
  if (shown_let_out) {
    shown.let_out_done();
    shown_let_out = false;
  }
  switch (now) {
    case mode::outside:
      outside();
      return;
    case mode::after_keyword:
    case mode::after_cr: {
      if (in_pos == in_end && !refill()) {
        if (now == mode::after_keyword) {
          now = raw_failure.ok ? mode::ended : mode::failed;
        } else {
          begin_stream();  // a stream cut before its first byte
        }
        return;
      }
      const char c = in[in_pos];
      if (c == '\n') {
        ++in_pos;
        begin_stream();
      } else if (now == mode::after_cr) {
        begin_stream();  // a carriage return alone ends the line
      } else if (c == '\r') {
        ++in_pos;
        now = mode::after_cr;
      } else {
        now = mode::outside;  // "stream" followed by another byte: no keyword
      }
      return;
    }
    case mode::plain: {
      if (in_pos == in_end && !refill()) {
        stream_cut_by_end();
        return;
      }
      find_end();
      const std::size_t limit = end_at != none ? end_at : in_end;
      const std::size_t read = shown.scan(in.data() + in_pos, limit - in_pos);
      if (read == 0 && limit > in_pos) {
        const std::string_view text = shown.let_out();
        hand_out(text.data(), text.size());
        shown_let_out = true;
        return;
      }
      if (stream_bytes) hand_out(in.data() + in_pos, read);
      in_pos += read;
      if (in_pos == end_at) close_stream(mode::outside);
      return;
    }
    case mode::inflating:
      if (scanned < inflated_end) {
        const std::size_t read = shown.scan(inflated.data() + scanned, inflated_end - scanned);
        if (read == 0) {
          const std::string_view text = shown.let_out();
          hand_out(text.data(), text.size());
          shown_let_out = true;
          return;
        }
        if (stream_bytes) hand_out(inflated.data() + scanned, read);
        scanned += read;
        return;
      }
      if (stream_over) {
        if (!raw_failure.ok && raw_ended && in_pos == in_end) {
          close_stream(mode::failed);
        } else {
          close_stream(mode::seeking_end);
        }
        return;
      }
      inflate_more();
      return;
    case mode::closing: {
      static constexpr char line_break = '\n';
      const int step = closing_step++;
      if (step == 0 && stream_breaks) {
        hand_out(&line_break, 1);
      } else if (step <= 1 && !shown.empty()) {
        closing_step = 2;
        const std::string_view text = shown.let_out();
        hand_out(text.data(), text.size());
        shown_let_out = true;
      } else if (step >= 1) {
        now = after_closing;
      }
      return;
    }
    case mode::seeking_end:
      find_end();
      if (end_at != none) {
        in_pos = end_at;
        now = mode::outside;
        return;
      }
      // (A file cut here loses nothing that would have been read.)
      in_pos = in_end;
      if (!refill()) now = raw_failure.ok ? mode::ended : mode::failed;
      return;
    case mode::ended:
    case mode::failed:
      return;
  }
}

pdf_text::pdf_text(byte_source& raw) : state_(std::make_unique<state>(raw)) {}

pdf_text::~pdf_text() = default;

io_status pdf_text::read(char* into, std::size_t count, std::size_t& got) {
  got = 0;
  state& s = *state_;
  while (got < count) {
    if (s.view_size > 0) {
      const std::size_t n = std::min(count - got, s.view_size);
      std::memcpy(into + got, s.view, n);
      s.view += n;
      s.view_size -= n;
      got += n;
      continue;
    }
    if (s.now == state::mode::ended) break;
    if (s.now == state::mode::failed) return s.raw_failure;
    s.produce();
  }
  return io_status::success();
}

io_status pdf_text::damage_after_end() const {
  const state& s = *state_;
  if (s.damaged == 0) return io_status::success();
  const std::string encrypted = s.encrypted ? "the file is encrypted: " : "";
  if (s.damaged == 1) {
    return io_status::failure(encrypted + "a stream could not be read" + s.first_damage);
  }
  return io_status::failure(encrypted + std::to_string(s.damaged) +
                            " streams could not be read; the first" + s.first_damage);
}

}  // namespace addrsieve
