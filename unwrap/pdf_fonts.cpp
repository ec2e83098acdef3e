/*
 * Gathers what one PDF tells of its fonts, in whatever order its objects arrive, and answers
 * questions about that text when it is replayed. The reader calls name_font, the font_* setters
 * and the CMap adders as objects go by. font_resources and name_dict pair a /Font reference with a
 * names-only dictionary, whichever of the two comes first. map_for and widths_for turn a resource
 * name's index into one CMap or one set of widths, and give null when that name's fonts disagree.
 * Widths are built by make_widths on first use and cached until forget_widths. Every store is
 * bounded, and for each of a font's fields the first value given holds.
 */
#include "unwrap/pdf_fonts.h"

#include <algorithm>
#include <cstring>

#include "text/utf16.h"

namespace addrsieve {
namespace {

// A code's value: its bytes, first byte highest (1 to 4 of them).
std::uint32_t code_value(std::string_view code) noexcept {
  // Big-endian: the bytes 0x01 0x02 give 0x0102 (258); callers pass at most four bytes, so the
  // value fits.
  std::uint32_t value = 0;
  for (const char c : code) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

// UTF-16BE text (whole units, at most pdf_max_code_units) as UTF-8.
std::string utf8_of(std::string_view utf16) {
  // Keeps at most pdf_max_code_units units and an even byte count: a 5-byte input keeps its first
  // 4, dropping the half unit.
  utf16 = utf16.substr(0, std::min(utf16.size(), 2 * pdf_max_code_units) & ~std::size_t{1});
  // The extra max_character leaves room for what finish writes after decode's output.
  char out[pdf_max_code_units * utf16_decoder::max_character + utf16_decoder::max_character];
  utf16_decoder decoder(true);
  const utf16_decoder::step step = decoder.decode(utf16, out, sizeof out);
  const std::size_t end = step.written + decoder.finish(out + step.written);
  return std::string(out, end);
}

}  // namespace

void to_unicode_map::add_codespace(std::string_view low, std::string_view high) {
  // Empty, longer than 4 bytes or mismatched ranges are ignored, as is any range past the
  // sixteenth.
  if (low.empty() || low.size() > 4 || low.size() != high.size() || spaces_.size() >= 16) return;
  spaces_.push_back({low.size(), code_value(low), code_value(high)});
}

void to_unicode_map::add_char(std::string_view code, std::string_view utf16,
                              std::size_t& budget) {
  // budget is shared by every CMap of the file (codes_left); each new code takes one, and a code
  // already mapped takes none.
  if (code.empty() || code.size() > 4 || budget == 0) return;
  // The key holds the length too, so the one-byte code 0x41 and the two-byte code 0x0041 stay
  // apart.
  const auto [at, added] = chars_.try_emplace(key(code.size(), code_value(code)));
  if (!added) return;  // the first mapping of a code holds
  --budget;
  at->second = utf8_of(utf16);
}

void to_unicode_map::add_range(std::string_view low, std::string_view high,
                               std::string_view utf16, std::size_t& budget) {
  if (low.empty() || low.size() > 4 || low.size() != high.size() || utf16.size() < 2) return;
  const std::uint32_t first = code_value(low);
  const std::uint32_t last = code_value(high);
  if (last < first) return;
  // Each code of the range stands for the text with its last unit counted
  // on (a range's codes differ in their last byte only, so at most 256).
  std::string text(utf16.substr(0, std::min(utf16.size(), 2 * pdf_max_code_units) &
                                       ~std::size_t{1}));
  // unit is the offset of the last whole unit. For <20> <22> <0041>: start is 0x41, so 0x20 gives
  // "A", 0x21 "B" and 0x22 "C". Counting wraps within 16 bits.
  const std::size_t unit = text.size() - 2;
  const unsigned start = code_value(std::string_view(text).substr(unit, 2));
  for (std::uint32_t step = 0; step <= last - first && step < 256 && budget > 0; ++step) {
    const unsigned counted = (start + step) & 0xFFFF;
    text[unit] = static_cast<char>(counted >> 8);
    text[unit + 1] = static_cast<char>(counted & 0xFF);
    add_char_after(low, step, text, budget);
  }
}

void to_unicode_map::add_char_after(std::string_view low, std::uint32_t step,
                                    std::string_view utf16, std::size_t& budget) {
  if (low.empty() || low.size() > 4) return;
  // A carry out of low's top byte is dropped when the code is rebuilt at low's length: low <FF>
  // with step 1 gives <00>.
  std::uint32_t value = code_value(low) + step;
  std::string code(low.size(), '\0');
  for (std::size_t i = code.size(); i-- > 0; value >>= 8) code[i] = static_cast<char>(value & 0xFF);
  add_char(code, utf16, budget);
}

std::size_t to_unicode_map::code_length(std::string_view codes) const noexcept {
  // Without code space ranges every code is one byte.
  if (spaces_.empty()) return 1;
  // Lengths are tried shortest first. With <00>-<80> one byte and <8140>-<FEFE> two bytes, the
  // bytes 81 40 fail at length 1 (0x81) and fit at length 2 (0x8140).
  for (std::size_t length = 1; length <= 4 && length <= codes.size(); ++length) {
    const std::uint32_t value = code_value(codes.substr(0, length));
    for (const space& s : spaces_) {
      if (s.length == length && value >= s.low && value <= s.high) return length;
    }
  }
  // No range holds it: as long as the shortest range's codes that fit.
  std::size_t shortest = 4;
  for (const space& s : spaces_) shortest = std::min(shortest, s.length);
  // The result is at least 1 whenever codes is non-empty, so decode always moves on; a code cut
  // short at the end is taken as it stands.
  return std::min(shortest, codes.size());
}

void to_unicode_map::decode(std::string_view codes, std::string& out) const {
  while (!codes.empty()) {
    const std::size_t length = code_length(codes);
    const std::uint32_t value = code_value(codes.substr(0, length));
    // The first byte is read before remove_prefix drops it.
    const char own = codes[0];
    codes.remove_prefix(length);
    if (const auto found = chars_.find(key(length, value)); found != chars_.end()) {
      out += found->second;
    } else if (length == 1) {
      out += own;
    }
  }
}

// Indexes are given in the order names are first seen; past pdf_max_font_names a new name gets
// no_name, while names already known keep their index.
std::uint32_t pdf_fonts::name_index(std::string_view name) {
  const auto found = names_.find(std::string(name));
  if (found != names_.end()) return found->second;
  if (entries_.size() >= pdf_max_font_names) return no_name;
  const auto index = static_cast<std::uint32_t>(entries_.size());
  entries_.emplace_back();
  names_.emplace(std::string(name), index);
  return index;
}

void pdf_fonts::name_font(std::string_view name, std::uint32_t font_object) {
  const std::uint32_t index = name_index(name);
  if (index == no_name) return;
  std::vector<std::uint32_t>& fonts = entries_[index].fonts;
  // At most 16 distinct fonts per name. More could not change map_for's answer, since several
  // fonts differing already make it null.
  if (fonts.size() >= 16 || std::find(fonts.begin(), fonts.end(), font_object) != fonts.end()) {
    return;
  }
  fonts.push_back(font_object);
}

pdf_fonts::font_entry* pdf_fonts::font(std::uint32_t object) {
  // Object 0 means "not known" and is never stored; entries are made on first use up to
  // pdf_max_fonts.
  if (object == 0) return nullptr;
  const auto found = fonts_.find(object);
  if (found != fonts_.end()) return &found->second;
  if (fonts_.size() >= pdf_max_fonts) return nullptr;
  return &fonts_[object];
}

const pdf_fonts::font_entry* pdf_fonts::font(std::uint32_t object) const {
  const auto found = fonts_.find(object);
  return found == fonts_.end() ? nullptr : &found->second;
}

void pdf_fonts::font_resources(std::uint32_t object) {
  // The names-only dictionary may have been read first and stashed; its entries are applied now.
  // The object is then recorded so that a later name_dict applies its entries directly.
  if (const auto found = name_dicts_.find(object); found != name_dicts_.end()) {
    for (const auto& [name, font_object] : found->second) name_font(name, font_object);
  }
  if (font_dicts_.size() < pdf_max_fonts) font_dicts_.insert(object);
}

void pdf_fonts::name_dict(std::uint32_t object, name_references names) {
  if (font_dicts_.count(object) != 0) {
    for (const auto& [name, font_object] : names) name_font(name, font_object);
  } else if (names.size() <= name_entries_left_ && name_dicts_.count(object) == 0) {
    name_entries_left_ -= names.size();
    name_dicts_.emplace(object, std::move(names));
  }
}

void pdf_fonts::font_to_unicode(std::uint32_t font_object, std::uint32_t cmap_object) {
  if (font_entry* f = font(font_object); f != nullptr && f->to_unicode == 0) {
    f->to_unicode = cmap_object;
  }
}

void pdf_fonts::font_first_char(std::uint32_t font_object, std::uint32_t code) {
  if (font_entry* f = font(font_object); f != nullptr && !f->has_first_char) {
    f->has_first_char = true;
    f->first_char = code;
  }
}

void pdf_fonts::give(given_array& into, pdf_number_array numbers, std::uint32_t object) {
  // A reference leaves numbers empty and an inline array has object 0, so either one marks the
  // array as given.
  if (into.object != 0 || !into.numbers.empty()) return;  // the first holds
  into.object = object;
  // An inline array larger than what is left of the byte budget is dropped.
  if (numbers.size() <= array_bytes_left_) {
    array_bytes_left_ -= numbers.size();
    into.numbers = std::move(numbers);
  }
}

void pdf_fonts::font_widths(std::uint32_t font_object, pdf_number_array widths,
                            std::uint32_t object) {
  if (font_entry* f = font(font_object); f != nullptr) give(f->widths, std::move(widths), object);
}

void pdf_fonts::font_descendant(std::uint32_t font_object, std::uint32_t descendant) {
  if (font_entry* f = font(font_object); f != nullptr && f->descendant == 0) {
    f->descendant = descendant;
  }
}

void pdf_fonts::font_cid_widths(std::uint32_t font_object, pdf_number_array widths,
                                std::uint32_t object) {
  if (font_entry* f = font(font_object); f != nullptr) {
    give(f->cid_widths, std::move(widths), object);
  }
}

void pdf_fonts::font_default_width(std::uint32_t font_object, float width) {
  if (font_entry* f = font(font_object); f != nullptr && !f->has_default) {
    f->has_default = true;
    f->default_width = width;
  }
}

void pdf_fonts::array_object(std::uint32_t object, pdf_number_array numbers) {
  // Array objects share the byte budget with inline arrays; an object's first array holds.
  if (numbers.size() > array_bytes_left_ || arrays_.count(object) != 0) return;
  array_bytes_left_ -= numbers.size();
  arrays_.emplace(object, std::move(numbers));
}

to_unicode_map* pdf_fonts::cmap(std::uint32_t object) {
  const auto found = cmaps_.find(object);
  if (found != cmaps_.end()) return &found->second;
  if (cmaps_.size() >= pdf_max_cmaps) return nullptr;
  return &cmaps_[object];
}

// Example: if /F1 names fonts 5 and 9 and both have ToUnicode 12, map 12 is the answer; if 9 has
// 13, or 9 is unknown (counted as 0), the answer is null. A CMap object no section has filled
// gives null as well.
const to_unicode_map* pdf_fonts::map_for(std::uint32_t name) const {
  if (name >= entries_.size()) return nullptr;
  const std::vector<std::uint32_t>& fonts = entries_[name].fonts;
  if (fonts.empty()) return nullptr;
  std::uint32_t cmap_object = 0;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const font_entry* f = font(fonts[i]);
    const std::uint32_t object = f == nullptr ? 0 : f->to_unicode;
    if (i > 0 && object != cmap_object) return nullptr;
    cmap_object = object;
  }
  if (cmap_object == 0) return nullptr;
  const auto found = cmaps_.find(cmap_object);
  return found == cmaps_.end() ? nullptr : &found->second;
}

std::uint32_t pdf_fonts::font_of(std::uint32_t name) const {
  // Only a name that stands for exactly one font has widths.
  if (name >= entries_.size() || entries_[name].fonts.size() != 1) return 0;
  return entries_[name].fonts[0];
}

const pdf_number_array* pdf_fonts::array(const given_array& given) const {
  // An inline array, or null if none was given. A referenced one may be missing until its object
  // is read.
  if (given.object == 0) return given.numbers.empty() ? nullptr : &given.numbers;
  const auto found = arrays_.find(given.object);
  return found == arrays_.end() ? nullptr : &found->second;
}

namespace {

// The items of a pdf_number_array, one at a time.
class array_items {
 public:
  explicit array_items(std::string_view items) : items_(items) {}
  // The next item: '[', ']' or 'n' (then number is set); 0 at the end.
  char next(float& number) noexcept {
    // Items are '[', ']' or 'n' followed by a float's 4 bytes, as keep_number and close_array
    // write them.
    if (at_ >= items_.size()) return 0;
    const char item = items_[at_++];
    if (item == 'n') {
      // A number cut short ends the walk as if the array ended.
      if (items_.size() - at_ < sizeof number) return 0;
      std::memcpy(&number, items_.data() + at_, sizeof number);
      at_ += sizeof number;
    }
    return item;
  }

 private:
  std::string_view items_;
  std::size_t at_ = 0;
};

bool whole_code(float number, std::uint32_t& code) noexcept {
  // NaN fails the comparison. 16777215 is 2^24 − 1, and every integer up to it is exact in a
  // float. Fractions are cut: 3.7 gives 3.
  if (!(number >= 0 && number <= 16777215)) return false;
  code = static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace

bool pdf_fonts::make_widths(const font_entry& f, glyph_widths& made) const {
  float number = 0;
  if (f.descendant != 0) {
    // A composite font: its descendant's /W ("c [w1 w2 ...]" and "c1 c2 w")
    // and /DW, by CID, which its two-byte codes are (Identity-H).
    const font_entry* d = font(f.descendant);
    if (d == nullptr) return false;
    made.two_byte_ = true;
    made.has_default_ = true;
    made.default_ = d->default_width;
    const pdf_number_array* w = array(d->cid_widths);
    // No /W at all is valid: every code has the default width. A referenced /W that is not yet
    // known gives false. widths_for does not cache that, so it is tried again on a later call.
    if (w == nullptr) return d->cid_widths.object == 0;  // all of the default width
    array_items items(*w);
    if (items.next(number) != '[') return false;
    float values[2] = {};
    int count = 0;
    // values holds up to two pending numbers. "[1 [500 600] 10 20 300]" gives run 1..2 from widths
    // 0 and 1, then run 10..20 sharing width 2 (300).
    for (char item = items.next(number); item != 0 && item != ']'; item = items.next(number)) {
      if (item == 'n') {
        values[count++] = number;
        if (count == 1) continue;
        // "c1 c2 w": all of c1..c2 are w wide.
        float w_value = 0;
        if (items.next(w_value) != 'n') return false;
        std::uint32_t first = 0, last = 0;
        if (!whole_code(values[0], first) || !whole_code(values[1], last) || last < first) {
          return false;
        }
        made.runs_.push_back({first, last, made.widths_.size(), true});
        made.widths_.push_back(w_value);
        count = 0;
      } else if (item == '[') {
        std::uint32_t first = 0;
        if (count != 1 || !whole_code(values[0], first)) return false;
        const std::size_t at = made.widths_.size();
        for (char inner = items.next(number); inner == 'n'; inner = items.next(number)) {
          made.widths_.push_back(number);
        }
        // An empty inner array adds no run.
        if (made.widths_.size() > at) {
          made.runs_.push_back({first, first + static_cast<std::uint32_t>(made.widths_.size() -
                                                                            at - 1),
                                at, false});
        }
        count = 0;
      } else {
        return false;
      }
    }
  } else {
    // A simple font: /Widths from /FirstChar.
    const pdf_number_array* w = array(f.widths);
    if (w == nullptr || !f.has_first_char) return false;
    array_items items(*w);
    if (items.next(number) != '[') return false;
    // /FirstChar 32 with [250 333] gives the run 32..33.
    for (char item = items.next(number); item == 'n'; item = items.next(number)) {
      made.widths_.push_back(number);
    }
    if (made.widths_.empty()) return false;
    made.runs_.push_back({f.first_char,
                          f.first_char + static_cast<std::uint32_t>(made.widths_.size() - 1), 0,
                          false});
  }
  // Sorting lets width() search by first code. Where runs overlap, only the run with the greatest
  // first code not above the code is looked at.
  std::sort(made.runs_.begin(), made.runs_.end(),
            [](const glyph_widths::run& a, const glyph_widths::run& b) {
              return a.first < b.first;
            });
  return true;
}

const glyph_widths* pdf_fonts::widths_for(std::uint32_t name) {
  // The result is cached by font object, so names standing for the same font share one
  // glyph_widths.
  const std::uint32_t object = font_of(name);
  const font_entry* f = object == 0 ? nullptr : font(object);
  if (f == nullptr) return nullptr;
  const auto found = widths_made_.find(object);
  if (found != widths_made_.end()) return &found->second;
  glyph_widths made;
  if (!make_widths(*f, made)) return nullptr;
  return &widths_made_.emplace(object, std::move(made)).first->second;
}

bool glyph_widths::width(std::uint32_t code, float& width) const noexcept {
  // With runs 1..2 and 10..20, code 15 finds 10..20 and its shared width. Code 5 finds 1..2, lies
  // past it, and falls to the default.
  auto after = std::upper_bound(runs_.begin(), runs_.end(), code,
                                [](std::uint32_t c, const run& r) { return c < r.first; });
  if (after != runs_.begin()) {
    const run& r = *(after - 1);
    if (code <= r.last) {
      width = widths_[r.same ? r.at : r.at + (code - r.first)];
      return true;
    }
  }
  // Only composite fonts set has_default_, so a simple font's code outside /Widths has no known
  // width.
  if (!has_default_) return false;
  width = default_;
  return true;
}

}  // namespace addrsieve
