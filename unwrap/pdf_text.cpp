#include "unwrap/pdf_text.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "unwrap/pdf_fonts.h"
#include "unwrap/zip_members.h"

namespace addrsieve {
namespace {

// The PDF's bytes read at a time, and the inflated bytes made at a time.
constexpr std::size_t raw_block = std::size_t{64} << 10;
constexpr std::size_t inflated_block = std::size_t{64} << 10;
// The last bytes before a "stream" keyword kept to read its dictionary
// (a stream's dictionary is short: its filters, length, a few numbers).
constexpr std::size_t dictionary_bytes = 4096;
// The text shown by the text operators, held until the file ends (see
// shown_text); past this much it is made and let out early, before the
// next string.
constexpr std::size_t max_held_bytes = std::size_t{8} << 20;
// An object stream's pairs of object numbers and offsets read, in bytes;
// a longer list is not read (its objects' fonts stay unknown).
constexpr std::size_t max_object_header = std::size_t{1} << 20;
// The bytes of one array kept (a font's widths, or an object that is an
// array of numbers); a longer one is not kept.
constexpr std::size_t max_kept_array_bytes = std::size_t{1} << 20;
// The entries of a dictionary of names and references alone kept (a page's
// fonts); one with more is not kept.
constexpr std::size_t max_name_entries = 4096;
// The strings of one text operator (a TJ array); the rest is cut off.
constexpr std::size_t max_operand_bytes = std::size_t{64} << 10;
// The bytes of a name, operator or number kept; longer tokens are none of
// those this reader knows ("endcodespacerange" is the longest).
constexpr std::size_t max_token_bytes = 24;
// A TJ array's number below this (thousandths of an em) moves the text on
// by a gap between words: justified text shrinks a font's space (often 250)
// to 166 and less, while kerning within a word stays well above it.
constexpr double space_gap = -100;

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
  // An object stream: its objects after /First bytes of "number offset"
  // pairs.
  bool object_stream = false;
  std::size_t first = 0;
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
  at = after_key(dict, "/Type");
  if (at != none && name_at(dict, skip_spaces(dict, at)) == "ObjStm") {
    at = after_key(dict, "/First");
    std::size_t first = 0;
    for (at = at == none ? dict.size() : skip_spaces(dict, at);
         at < dict.size() && is_digit(dict[at]) && first < max_object_header; ++at) {
      first = first * 10 + static_cast<std::size_t>(dict[at] - '0');
    }
    found.object_stream = first > 0 && first < max_object_header;
    found.first = first;
  }
  found.content = complete && (subtype.empty() || subtype == "Form") &&
                  (after_key(dict, "/Type") == none || subtype == "Form") &&
                  after_key(dict, "/Length1") == none;
  return found;
}

// The text that a stream's operators show, read from its bytes in pieces:
// the strings of Tj, TJ, ' and " joined, a TJ array's number below
// space_gap as a space, and a line break where the text moves to another
// line (its line followed through Td, TD, Tm and BT; T*, ', " and a new
// user space, cm, move to a line not known). A line that ends in a hyphen
// goes on with an address at the start of the next ("debian-" and
// "user@lists.debian.org"). A move along the same line (a change of font,
// a line of code written word by word) joins the text on both sides where
// they touch, by the glyph widths of its font; where the widths are not
// known, where the text on either side goes on an address: "@" before or
// after the move, "." or "-" with an "@" in the word before, or a word
// after it that starts with "." "-" "_" "+" and holds an "@".
//
// The strings are codes in the font that Tf chose last, whose meaning the
// file may tell only further on (its /ToUnicode CMap, found through the
// font's resource name): so the text shown is held, as records, until the
// file ends or max_held_bytes are held, then made (replayed) with what
// is known of the fonts by then. A font with no CMap (or a name that
// stands for fonts that differ) gives its codes as they are, which reads
// one-byte fonts of a standard encoding.
//
// The same reader, over the bytes outside streams and inside object
// streams, gathers what the fonts need: "/Font << /F1 4 0 R >>" names a
// font, "/ToUnicode 8 0 R" gives the font being read (the object "N G obj"
// or an object stream's entry, told by set_object) its CMap, and a
// stream's bfchar, bfrange and codespacerange sections fill its CMap.
class shown_text {
 public:
  // shows: whether the text operators read are held (else only the fonts
  // are gathered).
  shown_text(pdf_fonts& fonts, bool shows) : fonts_(fonts), shows_(shows) {
    operands_.reserve(max_operand_bytes);
    new_held();
  }

  // Reads the stream's next bytes; returns how many were read: all of
  // them, or fewer when the text held has reached max_held_bytes and a
  // string opens next (its "(" or "<" is not read): the text held is to be
  // replayed first.
  std::size_t scan(const char* bytes, std::size_t size);

  // The end of a stream, which ends a token: strings with no operator
  // after them show nothing.
  void end_stream() {
    if (lex_ == lex::token) end_token();
    lex_ = lex::between;
    clear_operands();
    token_size_ = token_length_ = 0;
    in_array_ = false;
    dropping_ = false;
    set_object(0, false);
    hold('N');
    y_known_ = shown_y_known_ = moved_ = false;
    value_count_ = 0;
  }
  // The object that the bytes next read belong to (0: none known); starts:
  // they are its start (else a stream's data).
  void set_object(std::uint32_t object, bool starts = true) noexcept {
    object_ = object;
    dicts_ = font_dict_ = 0;
    key_ = key::nothing;
    numbers_[0] = numbers_[1] = -1;
    value_count_ = 0;
    object_starts_ = starts && object != 0;
    names_only_ = false;
    stop_keeping();
  }
  std::uint32_t object() const noexcept { return object_; }

  // Replaying the text held: the next piece of it (a line break before
  // the first, when there is any text), empty at its end; then replay_done.
  std::string_view replay_some();
  void replay_done() {
    new_held();
    replay_at_ = 0;
    replayed_any_ = false;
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
    close_angle,   // after ">": ">>" or a stray byte
    comment,       // "%" to the end of the line
    inline_image,  // an inline image's data, after ID up to EI
  };
  // The dictionary key whose value is awaited.
  enum class key : unsigned char {
    nothing,
    font_resources,    // /Font
    font_name,         // an entry of /Font's dictionary
    to_unicode,        // a font's /ToUnicode
    first_char,        // /FirstChar
    widths,            // /Widths
    descendant,        // /DescendantFonts
    cid_widths,        // /W
    default_width,     // /DW
  };
  // An array being kept: a font's widths, or an object that is an array.
  enum class keeping : unsigned char { nothing, widths, cid_widths, object };

  // The operands since the last operator are items: 'S', the string's
  // length (4 bytes) and its bytes; 'K' and a TJ array's number (a float);
  // 'A' and 'Z' an array's start and end. The held text is records: 'T'
  // (in the font) or 'U' (bytes as they are), the operands' length (4
  // bytes) and the operands shown; and those of hold() below.
  static void put_length(std::string& into, std::size_t at, std::size_t length) noexcept {
    const auto value = static_cast<std::uint32_t>(length);
    std::memcpy(&into[at], &value, 4);
  }
  static std::size_t get_length(std::string_view from, std::size_t at) noexcept {
    std::uint32_t value = 0;
    std::memcpy(&value, from.data() + at, 4);
    return value;
  }
  void begin_string() {
    object_starts_ = names_only_ = false;
    stop_keeping();
    dropping_ = operands_.size() + 5 > max_operand_bytes;
    if (dropping_) return;
    string_at_ = operands_.size();
    operands_.append("S\0\0\0\0", 5);
    has_string_ = true;
  }
  void end_string() noexcept {
    if (!dropping_) put_length(operands_, string_at_ + 1, operands_.size() - string_at_ - 5);
    dropping_ = false;
    numbers_[0] = numbers_[1] = -1;
  }
  void add(const char* bytes, std::size_t size) {
    if (!dropping_) operands_.append(bytes, std::min(size, max_operand_bytes - operands_.size()));
  }
  void add(char c) {
    if (!dropping_ && operands_.size() < max_operand_bytes) operands_ += c;
  }
  void add_item(char item) {
    if (operands_.size() < max_operand_bytes) operands_ += item;
  }
  void new_held() {
    held_.clear();
    last_record_ = 0;
    hold('F');
  }
  // A record of no string: 'N' a line break; 'F' the font's name index
  // and size (4 bytes each); 'M' a move along the line, by dx (in user
  // space, from where the last text shown started its line) where that
  // text's line had the scale (4 bytes each). A line break after a move
  // stands for both, and after another is dropped, as is any record once
  // the text held is full (the replay that comes next ends the text's
  // line and restores the font).
  void hold(char record, float dx = 0, float scale = 0) {
    if (!shows_ || full()) return;
    if (record == 'N' && last_record_ == 'M') {
      held_.resize(held_.size() - 9);
    } else if (record == 'F' && last_record_ == 'F') {
      held_.resize(held_.size() - 9);
    } else if (record == last_record_ || (record == 'M' && last_record_ == 'N')) {
      return;
    }
    last_record_ = record;
    held_ += record;
    if (record == 'F') {
      put_font(held_, font_, static_cast<float>(font_size_));
    } else if (record == 'M') {
      put_number(held_, dx, scale);
    }
  }
  static void put_number(std::string& into, float first, float second) {
    into.append(reinterpret_cast<const char*>(&first), sizeof first);
    into.append(reinterpret_cast<const char*>(&second), sizeof second);
  }
  static void put_font(std::string& into, std::uint32_t index, float size) {
    into.append(reinterpret_cast<const char*>(&index), sizeof index);
    into.append(reinterpret_cast<const char*>(&size), sizeof size);
  }
  static float get_number(std::string_view from, std::size_t at) noexcept {
    float value = 0;
    std::memcpy(&value, from.data() + at, sizeof value);
    return value;
  }
  // A TJ array's number: 'K' and the number (4 bytes).
  void add_number(double value) {
    if (operands_.size() + 5 > max_operand_bytes) return;
    const auto number = static_cast<float>(value);
    operands_ += 'K';
    operands_.append(reinterpret_cast<const char*>(&number), sizeof number);
  }
  // Holds the operands as text shown (a gap alone is held only while
  // there is room: no string can open once the text held is full).
  void show(char how = 'T') {
    if (how == 'T' && moved_) {
      // A move along the line ('M') or to another line ('N'). (Text that
      // is turned has no lines this reader follows.)
      const double y = line_[5];
      const bool upright = std::fabs(line_[1]) < 1e-6 && std::fabs(line_[2]) < 1e-6;
      const bool same_line =
          upright && y_known_ && shown_y_known_ && std::fabs(y - shown_y_) <= 0.01;
      if (same_line) {
        hold('M', static_cast<float>(line_[4] - shown_x_), static_cast<float>(shown_scale_));
      } else {
        hold('N');
      }
      moved_ = false;
      shown_y_ = y;
      shown_x_ = line_[4];
      shown_scale_ = line_[0];
      shown_y_known_ = y_known_ && upright;
    }
    if (shows_ && !operands_.empty() && (has_string_ || !full())) {
      last_record_ = how;
      held_ += how;
      held_.append(4, '\0');
      put_length(held_, held_.size() - 4, operands_.size());
      held_ += operands_;
    }
    clear_operands();
  }
  void clear_operands() noexcept {
    operands_.clear();
    has_string_ = false;
  }
  bool full() const noexcept { return held_.size() >= max_held_bytes; }
  void end_token();
  void end_name(std::string_view name);
  void open_dict() {
    // An object's own dictionary may be one of names and references alone
    // ("<< /F1 9 0 R /F2 12 0 R >>": a page's fonts, as /Font refers to
    // them by reference); any dictionary within it makes it none.
    names_only_ = object_starts_ && dicts_ == 0;
    if (names_only_) {
      expects_name_ = true;
      names_.clear();
    }
    ++dicts_;
    if (key_ == key::font_resources) font_dict_ = dicts_;
    end_value();
    object_starts_ = false;
    stop_keeping();
  }
  void close_dict() {
    if (dicts_ == 1 && names_only_ && expects_name_ && !names_.empty()) {
      fonts_.name_dict(object_, std::move(names_));
      names_.clear();
    }
    if (dicts_ == 1) names_only_ = false;
    if (dicts_ == font_dict_) font_dict_ = 0;
    if (dicts_ > 0) --dicts_;
    end_value();
    stop_keeping();
  }
  // A key's value that is one number ends: /FirstChar's, /DW's.
  void end_value() {
    if (value_count_ == 1 && object_ != 0) {
      const double value = values_[0];
      if (key_ == key::first_char && value >= 0 && value < 65536) {
        fonts_.font_first_char(object_, static_cast<std::uint32_t>(value));
      } else if (key_ == key::default_width) {
        fonts_.font_default_width(object_, static_cast<float>(value));
      }
    }
    key_ = key::nothing;
    value_count_ = 0;
  }
  // An array opens or closes: a font's widths, or an object that is an
  // array (which a font may refer to), are kept.
  void open_array() {
    names_only_ = false;
    if (keeping_ != keeping::nothing) {
      kept_ += '[';
      ++kept_depth_;
    } else if (object_ != 0 && (key_ == key::widths || key_ == key::cid_widths ||
                                (object_starts_ && dicts_ == 0))) {
      keeping_ = key_ == key::widths       ? keeping::widths
                 : key_ == key::cid_widths ? keeping::cid_widths
                                           : keeping::object;
      kept_.assign(1, '[');
      kept_depth_ = 1;
      key_ = key::nothing;
    }
    object_starts_ = false;
  }
  void close_array() {
    if (keeping_ == keeping::nothing) return;
    kept_ += ']';
    if (--kept_depth_ > 0) return;
    if (keeping_ == keeping::widths) fonts_.font_widths(object_, std::move(kept_), 0);
    if (keeping_ == keeping::cid_widths) fonts_.font_cid_widths(object_, std::move(kept_), 0);
    if (keeping_ == keeping::object) fonts_.array_object(object_, std::move(kept_));
    stop_keeping();
  }
  void keep_number(double value) {
    if (keeping_ == keeping::nothing) return;
    if (kept_.size() + 5 > max_kept_array_bytes) {
      stop_keeping();
      return;
    }
    const auto number = static_cast<float>(value);
    kept_ += 'n';
    kept_.append(reinterpret_cast<const char*>(&number), sizeof number);
  }
  void stop_keeping() noexcept {
    keeping_ = keeping::nothing;
    kept_.clear();
    kept_depth_ = 0;
  }
  // The operands as strings and arrays, for a CMap's sections.
  void read_cmap_section(std::string_view section);
  // Whether the token is a number: its value, and whole its value when it
  // is a whole number not below 0 (else -1).
  static bool read_number(std::string_view token, double& value,
                          std::int64_t& whole) noexcept;
  // The text position's moves, told to show by moved_ and y_.
  void move_by(double x, double y) noexcept {
    line_[4] += x * line_[0] + y * line_[2];
    line_[5] += x * line_[1] + y * line_[3];
    moved_ = true;
  }
  void move_to_new_line() noexcept {
    y_known_ = false;
    moved_ = true;
  }

  // Replaying.
  void put(std::string_view text);
  bool goes_on_address(std::string_view next) const noexcept;
  bool continues_after_hyphen(std::string_view next) const noexcept;
  void add_advance(std::string_view codes) noexcept;

  pdf_fonts& fonts_;
  const bool shows_;
  std::string held_;      // the records held, up to max_held_bytes and an operator's
  std::string operands_;  // the items since the last operator
  std::uint32_t font_ = pdf_fonts::no_name;  // the name index of Tf's font
  char last_record_ = 0;  // the last record held
  lex lex_ = lex::between;
  bool in_array_ = false;  // within [ ]
  // The numbers since the last operator (the last six), and the text
  // line's matrix, as far as this reader follows it: a move that keeps to
  // the text's line is no line break where the text goes on an address.
  double values_[6] = {};
  int value_count_ = 0;
  double font_size_ = 0;
  double line_[6] = {1, 0, 0, 1, 0, 0};
  bool y_known_ = false;       // line_ is known since the stream's start
  bool moved_ = false;         // the text position moved since the last text shown
  double shown_y_ = 0;         // the line of the last text shown
  double shown_x_ = 0;         // where its line started
  double shown_scale_ = 1;     // and the line's horizontal scale
  bool shown_y_known_ = false;
  bool dropping_ = false;         // the string being read has no room left
  bool has_string_ = false;       // the operands hold a string
  std::size_t string_at_ = 0;     // its item's start in operands_
  char token_[max_token_bytes] = {};
  std::size_t token_size_ = 0;    // its bytes kept, the first max_token_bytes
  std::size_t token_length_ = 0;  // its length, up to max_token_bytes + 1 (longer)
  bool token_is_name_ = false;
  std::string name_;              // the last name read (empty: none, or too long)
  int depth_ = 0;         // a string's open parentheses
  unsigned value_ = 0;    // an octal escape's value or a hex string's first digit
  int digits_ = 0;        // the digits of either
  int image_marks_ = 0;   // of " EI" seen at the end of an inline image's data
  // Gathering the fonts.
  std::uint32_t object_ = 0;
  std::int64_t numbers_[2] = {-1, -1};  // the last two tokens, when whole numbers
  int dicts_ = 0;      // "<<" open
  int font_dict_ = 0;  // the depth of the font resources' dictionary (0: none)
  key key_ = key::nothing;
  std::string key_name_;  // the font's name, for key::font_name
  bool object_starts_ = false;  // no token of the object read yet
  // The object's dictionary may be one of names and references alone: its
  // entries so far (at most max_name_entries), and whether a key is next.
  bool names_only_ = false;
  bool expects_name_ = true;
  std::string names_key_;
  std::vector<std::pair<std::string, std::uint32_t>> names_;
  keeping keeping_ = keeping::nothing;
  pdf_number_array kept_;
  int kept_depth_ = 0;
  // Replaying: the place in held_, the text made, and the state of the
  // text made so far.
  std::size_t replay_at_ = 0;
  std::string made_;
  std::string unit_;
  const to_unicode_map* map_ = nullptr;
  bool replayed_any_ = false;
  char last_ = '\n';          // the text's last byte
  char before_last_ = '\n';   // and the one before it
  // Where the text stands: the widths and size of its font, how far it
  // has gone since its line's start (in text space), and where a move
  // along the line put the text after it.
  enum class placing : unsigned char { unknown, touching, apart };
  const glyph_widths* widths_ = nullptr;
  float size_ = 0;
  double advance_ = 0;
  bool advance_known_ = false;
  placing placed_ = placing::unknown;
  bool break_ = false;        // a line break waits for the next text
  bool word_has_at_ = false;  // its last word holds "@"
  bool move_ = false;         // a move along the line waits for the next text
};

bool shown_text::read_number(std::string_view token, double& value,
                             std::int64_t& whole_number) noexcept {
  // PDF's numbers: a sign, digits, at most one point, at least one digit.
  whole_number = -1;
  std::size_t at = 0;
  const bool negative = !token.empty() && token[0] == '-';
  if (!token.empty() && (token[0] == '-' || token[0] == '+')) at = 1;
  std::int64_t whole = 0;
  double fraction = 0, scale = 1;
  bool point = false, digit = false;
  for (; at < token.size(); ++at) {
    const char c = token[at];
    if (c == '.' && !point) {
      point = true;
    } else if (is_digit(c)) {
      digit = true;
      if (point) {
        scale /= 10;
        fraction += (c - '0') * scale;
      } else if (whole < 1000000000000) {
        whole = whole * 10 + (c - '0');
      }
    } else {
      return false;
    }
  }
  if (!digit) return false;
  value = static_cast<double>(whole) + fraction;
  if (negative) value = -value;
  if (!point && !negative && token[0] != '+' && whole < 1000000000000) whole_number = whole;
  return true;
}

void shown_text::end_name(std::string_view name) {
  if (names_only_ && dicts_ == 1) {
    names_only_ = expects_name_ && !name.empty();
    names_key_ = name;
    expects_name_ = false;
  }
  end_value();
  numbers_[0] = numbers_[1] = -1;
  object_starts_ = false;
  stop_keeping();
  name_ = name;
  static constexpr std::pair<std::string_view, key> keys[] = {
      {"Font", key::font_resources},    {"ToUnicode", key::to_unicode},
      {"FirstChar", key::first_char},   {"Widths", key::widths},
      {"DescendantFonts", key::descendant}, {"W", key::cid_widths},
      {"DW", key::default_width},
  };
  if (font_dict_ != 0 && dicts_ == font_dict_) {
    key_ = key::font_name;
    key_name_ = name;
    return;
  }
  for (const auto& [key_name, k] : keys) {
    if (name == key_name) key_ = k;
  }
}

void shown_text::end_token() {
  if (token_length_ > max_token_bytes) {
    // Too long for a name or operator this reader knows.
    if (token_is_name_) {
      end_name({});
    } else {
      clear_operands();
      key_ = key::nothing;
      numbers_[0] = numbers_[1] = -1;
      value_count_ = 0;
      stop_keeping();
    }
    return;
  }
  const std::string_view token(token_, token_size_);
  if (token_is_name_) {
    end_name(token);
    return;  // an operand
  }
  double value = 0;
  std::int64_t whole = -1;
  if (read_number(token, value, whole)) {
    numbers_[0] = numbers_[1];
    numbers_[1] = whole;
    if (value_count_ == 6) std::copy(values_ + 1, values_ + 6, values_);
    values_[value_count_ == 6 ? 5 : value_count_++] = value;
    object_starts_ = false;
    if (dicts_ == 1 && expects_name_) names_only_ = false;
    keep_number(value);
    if (in_array_) add_number(value);
    return;
  }
  const int values = value_count_;
  value_count_ = 0;
  object_starts_ = false;
  const std::int64_t referred = numbers_[1] >= 0 ? numbers_[0] : -1;
  numbers_[0] = numbers_[1] = -1;
  if (token == "R") {
    stop_keeping();
    if (names_only_ && dicts_ == 1) {
      names_only_ = !expects_name_ && referred > 0 && referred <= UINT32_MAX &&
                    names_.size() < max_name_entries;
      if (names_only_) names_.emplace_back(names_key_, static_cast<std::uint32_t>(referred));
      expects_name_ = true;
    }
    if (referred > 0 && referred <= UINT32_MAX && object_ != 0) {
      const auto object = static_cast<std::uint32_t>(referred);
      switch (key_) {
        case key::font_resources:
          fonts_.font_resources(object);
          break;
        case key::to_unicode:
          fonts_.font_to_unicode(object_, object);
          break;
        case key::font_name:
          if (!key_name_.empty()) fonts_.name_font(key_name_, object);
          break;
        case key::widths:
          fonts_.font_widths(object_, {}, object);
          break;
        case key::cid_widths:
          fonts_.font_cid_widths(object_, {}, object);
          break;
        case key::descendant:
          fonts_.font_descendant(object_, object);
          break;
        default:
          break;
      }
    }
    // (An array of references goes on: /DescendantFonts [5 0 R].)
    if (key_ != key::descendant) key_ = key::nothing;
    return;
  }
  key_ = key::nothing;
  stop_keeping();
  names_only_ = false;
  if (token == "obj") {
    set_object(referred > 0 && referred <= UINT32_MAX ? static_cast<std::uint32_t>(referred)
                                                      : 0);
  } else if (token == "Tj" || token == "TJ") {
    show();
  } else if (token == "'" || token == "\"") {
    move_to_new_line();
    show();
  } else if (token == "Td" || token == "TD") {
    if (values >= 2) {
      move_by(values_[values - 2], values_[values - 1]);
    } else {
      move_to_new_line();
    }
  } else if (token == "Tm") {
    if (values == 6) {
      std::copy(values_, values_ + 6, line_);
      y_known_ = moved_ = true;
    } else {
      move_to_new_line();
    }
  } else if (token == "BT") {
    // A text object starts at the user space's origin.
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    std::copy(identity, identity + 6, line_);
    y_known_ = moved_ = true;
  } else if (token == "T*") {
    move_to_new_line();
  } else if (token == "cm") {
    // Another user space: a line of text before it is another line.
    shown_y_known_ = false;
  } else if (token == "Tf") {
    if (shows_) font_ = name_.empty() ? pdf_fonts::no_name : fonts_.name_index(name_);
    font_size_ = values >= 1 ? values_[values - 1] : 0;
    hold('F');
  } else if (token == "BDC" || token == "DP") {
    // A marked-content property list's strings (/ActualText, /Alt, /E):
    // text of their own, in no font.
    hold('N');
    show('U');
    hold('N');
  } else if (token == "endbfchar" || token == "endbfrange" || token == "endcodespacerange") {
    read_cmap_section(token);
  } else if (token == "ID") {
    lex_ = lex::inline_image;
    image_marks_ = 0;
  }
  // Any other operator uses its strings otherwise, or shows none.
  clear_operands();
  if (token == "TJ") in_array_ = false;
}

void shown_text::read_cmap_section(std::string_view section) {
  to_unicode_map* map = object_ == 0 ? nullptr : fonts_.cmap(object_);
  if (map == nullptr) return;
  // The items as strings; an array's strings follow a bfrange's codes.
  std::string_view strings[3];
  int count = 0;
  bool in_array = false;
  std::uint32_t step = 0;
  const std::string_view items = operands_;
  for (std::size_t at = 0; at < items.size();) {
    const char item = items[at++];
    if (item == 'A') {
      in_array = count == 2;
      step = 0;
      continue;
    }
    if (item == 'Z') {
      in_array = false;
      count = 0;
      continue;
    }
    if (item == 'K') {
      at += 4;
      continue;
    }
    if (item != 'S') continue;
    const std::size_t length = get_length(items, at);
    const std::string_view string = items.substr(at + 4, length);
    at += 4 + length;
    if (in_array) {
      // The codes low + step ... each with its own text.
      if (step < 256) map->add_char_after(strings[0], step++, string, fonts_.codes_left());
      continue;
    }
    strings[count++] = string;
    if (section == "endcodespacerange" && count == 2) {
      map->add_codespace(strings[0], strings[1]);
      count = 0;
    } else if (section == "endbfchar" && count == 2) {
      map->add_char(strings[0], strings[1], fonts_.codes_left());
      count = 0;
    } else if (count == 3) {
      map->add_range(strings[0], strings[1], strings[2], fonts_.codes_left());
      count = 0;
    }
  }
}

bool shown_text::goes_on_address(std::string_view next) const noexcept {
  const char first = next.front();
  if (last_ == '@' || first == '@') return true;
  // "a@b" and ".org", "a@b." and "org"; "123" and "-done@b.org".
  if ((first == '.' || first == '-' || last_ == '.') && word_has_at_) return true;
  if (first != '.' && first != '-' && first != '_' && first != '+') return false;
  for (std::size_t at = 0; at < next.size() && at < 256; ++at) {
    if (next[at] == '@') return true;
    if (next[at] == ' ' || next[at] == '\n') return false;
  }
  return false;
}

void shown_text::put(std::string_view text) {
  made_ += text;
  for (const char c : text) {
    if (c == '@') {
      word_has_at_ = true;
    } else if (c == ' ' || c == '\n') {
      word_has_at_ = false;
    }
  }
  before_last_ = text.size() > 1 ? text[text.size() - 2] : last_;
  last_ = text.back();
}

void shown_text::add_advance(std::string_view codes) noexcept {
  if (!advance_known_) return;
  if (widths_ == nullptr) {
    advance_known_ = codes.empty();
    return;
  }
  const std::size_t length = widths_->two_byte() ? 2 : 1;
  for (std::size_t at = 0; at + length <= codes.size(); at += length) {
    std::uint32_t code = static_cast<unsigned char>(codes[at]);
    if (length == 2) code = code << 8 | static_cast<unsigned char>(codes[at + 1]);
    float width = 0;
    if (!widths_->width(code, width)) {
      advance_known_ = false;
      return;
    }
    advance_ += static_cast<double>(width) / 1000 * size_;
  }
}

bool shown_text::continues_after_hyphen(std::string_view next) const noexcept {
  // "debian-" at a line's end and "user@lists.debian.org" on the next:
  // the hyphen is the address's own (an address is not hyphenated).
  const auto alphanumeric = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c);
  };
  if (last_ != '-' || !alphanumeric(before_last_) || !alphanumeric(next.front()) ||
      word_has_at_) {
    return false;
  }
  for (std::size_t at = 0; at < next.size() && at < 256; ++at) {
    if (next[at] == '@') return true;
    if (next[at] == ' ' || next[at] == '\n') return false;
  }
  return false;
}

std::string_view shown_text::replay_some() {
  constexpr std::size_t piece = std::size_t{64} << 10;
  made_.clear();
  if (replay_at_ == 0) {
    map_ = nullptr;
    last_ = before_last_ = '\n';
    word_has_at_ = move_ = break_ = false;
    widths_ = nullptr;
    size_ = 0;
    advance_ = 0;
    advance_known_ = false;
    fonts_.forget_widths();
  }
  const std::string_view held = held_;
  while (replay_at_ < held.size() && made_.size() < piece) {
    const char record = held[replay_at_++];
    switch (record) {
      case 'F': {
        const auto name = static_cast<std::uint32_t>(get_length(held, replay_at_));
        map_ = fonts_.map_for(name);
        widths_ = fonts_.widths_for(name);
        size_ = get_number(held, replay_at_ + 4);
        replay_at_ += 8;
        break;
      }
      case 'N':
        move_ = false;
        if (last_ != '\n') break_ = true;
        advance_ = 0;
        advance_known_ = true;
        break;
      case 'M': {
        const float dx = get_number(held, replay_at_);
        const float scale = get_number(held, replay_at_ + 4);
        replay_at_ += 8;
        if (last_ != '\n' && !break_) {
          move_ = true;
          // Where the text before ended, by its glyphs' widths: right
          // before the text after (a font's change within a word, or
          // a line of code written piece by piece), or apart from it.
          const double em = static_cast<double>(size_) * scale;
          if (advance_known_ && em > 0) {
            const double gap = dx - advance_ * scale;
            placed_ = gap > -em && gap < 0.1 * em ? placing::touching : placing::apart;
          } else {
            placed_ = placing::unknown;
          }
        }
        advance_ = 0;
        advance_known_ = true;
        break;
      }
      default: {  // 'T' or 'U'
        const std::size_t length = get_length(held, replay_at_);
        const std::string_view items = held.substr(replay_at_ + 4, length);
        replay_at_ += 4 + length;
        unit_.clear();
        for (std::size_t at = 0; at < items.size();) {
          const char item = items[at++];
          if (item == 'K') {
            const float number = get_number(items, at);
            at += 4;
            advance_ -= static_cast<double>(number) / 1000 * size_;
            if (number >= space_gap) continue;
            // A space, unless there is one already (or a line break): a
            // gap at the array's start parts its strings from the text
            // shown before.
            const char before = unit_.empty() ? last_ : unit_.back();
            if (before != ' ' && before != '\n') unit_ += ' ';
          } else if (item == 'S') {
            const std::size_t size = get_length(items, at);
            const std::string_view string = items.substr(at + 4, size);
            at += 4 + size;
            if (record != 'T') {
              unit_ += string;
              continue;
            }
            add_advance(string);
            if (map_ != nullptr) {
              map_->decode(string, unit_);
            } else {
              unit_ += string;
            }
          }
        }
        if (unit_.empty()) break;
        if (break_) {
          if (!continues_after_hyphen(unit_)) put("\n");
          break_ = false;
        } else if (move_) {
          const bool join = placed_ == placing::unknown ? goes_on_address(unit_)
                                                        : placed_ == placing::touching;
          if (!join) put("\n");
          move_ = false;
        }
        put(unit_);
        break;
      }
    }
  }
  if (replay_at_ >= held.size() && last_ != '\n') {
    put("\n");
    break_ = false;
  }
  if (!made_.empty() && !replayed_any_) {
    made_.insert(made_.begin(), '\n');
    replayed_any_ = true;
  }
  return made_;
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
            begin_string();
            break;
          case '<':
            if (full()) return i;
            lex_ = lex::angle;
            break;
          case '>':
            lex_ = lex::close_angle;
            break;
          case '[':
            in_array_ = true;
            add_item('A');
            open_array();
            break;
          case ']':
            in_array_ = false;
            add_item('Z');
            close_array();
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
            end_string();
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
          open_dict();
        } else {
          digits_ = 0;
          lex_ = lex::hex;
          begin_string();
        }
        break;
      case lex::close_angle:
        if (c == '>') {
          ++i;  // a dictionary's end
          close_dict();
        }
        lex_ = lex::between;
        break;
      case lex::hex: {
        ++i;
        if (c == '>') {
          // An odd last digit: as if 0 followed.
          if (digits_ == 1) add(static_cast<char>(value_ << 4));
          lex_ = lex::between;
          end_string();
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
    replaying,      // the text shown, made and let out; then after_replay
    ended,
    failed,  // raw failed: every read fails
  };

  explicit state(byte_source& source)
      : raw(source), in(raw_block), inflated(inflated_block), shown(fonts, true),
        objects(fonts, false) {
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
  // Reads stream bytes through `shown` (telling it the objects of an
  // object stream); returns how many it read.
  std::size_t scan_stream(const char* bytes, std::size_t size);
  void read_object_header();
  void replay(mode then) {
    after_replay = then;
    now = mode::replaying;
  }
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
  // The fonts, the text shown in streams, and the objects outside them.
  pdf_fonts fonts;
  shown_text shown;
  shown_text objects;
  // An object stream's objects: their numbers and where they start.
  bool object_stream = false;
  std::size_t object_stream_first = 0;
  std::uint64_t stream_scanned = 0;  // the stream's bytes read through shown
  std::string object_header;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> stream_objects;
  std::size_t next_object = 0;
  bool closing = false;  // the line break after a stream is handed out
  mode after_closing = mode::ended;
  mode after_replay = mode::ended;
  bool replayed_at_end = false;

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
  objects.scan(from, at);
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
  shown.set_object(objects.object(), false);
  object_stream = dict.object_stream;
  object_stream_first = dict.first;
  stream_scanned = 0;
  object_header.clear();
  stream_objects.clear();
  next_object = 0;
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
  after_closing = then;
}

std::size_t pdf_text::state::scan_stream(const char* bytes, std::size_t size) {
  std::size_t read = 0;
  while (read < size) {
    std::size_t piece = size - read;
    if (object_stream) {
      if (stream_scanned < object_stream_first) {
        // The pairs of numbers and offsets: kept, and read once whole.
        piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(piece, object_stream_first - stream_scanned));
        object_header.append(bytes + read, piece);
        stream_scanned += piece;
        read += piece;
        if (stream_scanned == object_stream_first) read_object_header();
        continue;
      }
      // The objects that start here (or, out of order, before).
      const std::uint64_t at = stream_scanned - object_stream_first;
      while (next_object < stream_objects.size() && stream_objects[next_object].second <= at) {
        shown.set_object(stream_objects[next_object++].first);
      }
      if (next_object < stream_objects.size()) {
        piece = static_cast<std::size_t>(
            std::min<std::uint64_t>(piece, stream_objects[next_object].second - at));
      }
    }
    const std::size_t scanned_now = shown.scan(bytes + read, piece);
    stream_scanned += scanned_now;
    read += scanned_now;
    if (scanned_now < piece) break;  // the text held is full
  }
  return read;
}

void pdf_text::state::read_object_header() {
  std::uint64_t values[2] = {};
  int count = 0;
  std::size_t digits = 0;
  const auto end_number = [&] {
    if (digits == 0) return;
    if (++count == 2) {
      if (values[0] > 0 && values[0] <= UINT32_MAX) {
        stream_objects.emplace_back(static_cast<std::uint32_t>(values[0]), values[1]);
      }
      count = 0;
    }
    values[count] = 0;
    digits = 0;
  };
  for (const char c : object_header) {
    if (is_digit(c) && digits < 19) {
      values[count] = values[count] * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
    } else {
      end_number();
    }
  }
  end_number();
  std::string().swap(object_header);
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
      const std::size_t read = scan_stream(in.data() + in_pos, limit - in_pos);
      if (read == 0 && limit > in_pos) {
        replay(mode::plain);
        return;
      }
      if (stream_bytes) hand_out(in.data() + in_pos, read);
      in_pos += read;
      if (in_pos == end_at) close_stream(mode::outside);
      return;
    }
    case mode::inflating:
      if (scanned < inflated_end) {
        const std::size_t read = scan_stream(inflated.data() + scanned, inflated_end - scanned);
        if (read == 0) {
          replay(mode::inflating);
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
      if (stream_breaks) hand_out(&line_break, 1);
      now = after_closing;
      return;
    }
    case mode::replaying: {
      const std::string_view text = shown.replay_some();
      if (text.empty()) {
        shown.replay_done();
        now = after_replay;
      } else {
        hand_out(text.data(), text.size());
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
    if ((s.now == state::mode::ended || s.now == state::mode::failed) && !s.replayed_at_end) {
      // The text shown, now that every font the file tells of is known;
      // before a failure too.
      s.replayed_at_end = true;
      s.replay(s.now);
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
