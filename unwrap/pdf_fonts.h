#pragma once
// What a PDF says of its fonts, gathered as its objects go by: the font
// each resource name ("/F1") stands for, the /ToUnicode CMap of each font,
// and those CMaps' mappings from a font's codes to Unicode. Text shown in a
// font of two-byte codes (a CID font) or of its own encoding is read
// through them. Writers put fonts after the pages that use them, so the
// text waits for them (see pdf_text). Bounded: past the limits below,
// further entries are dropped and the text they would read stays in its
// codes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace addrsieve {

// The codes of all CMaps of one file kept, and the CMaps, fonts and names.
inline constexpr std::size_t pdf_max_mapped_codes = std::size_t{1} << 16;
inline constexpr std::size_t pdf_max_cmaps = 4096;
inline constexpr std::size_t pdf_max_fonts = 16384;
inline constexpr std::size_t pdf_max_font_names = 16384;
// The entries of dictionaries of names and references alone kept, until
// /Font refers to one of them.
inline constexpr std::size_t pdf_max_name_entries = 65536;
// The UTF-16 units one code may stand for (a ligature's letters, ...).
inline constexpr std::size_t pdf_max_code_units = 8;
// The bytes of the arrays kept (glyph widths, given inline or as objects
// of their own) in all.
inline constexpr std::size_t pdf_max_array_bytes = std::size_t{4} << 20;

// An array of numbers as read: 'n' and a number (a float's 4 bytes), '['
// and ']' for the arrays within it.
using pdf_number_array = std::string;

// What a font's glyphs advance the text by, in thousandths of an em.
class glyph_widths {
 public:
  // The width of a code; false when the font does not tell it.
  bool width(std::uint32_t code, float& width) const noexcept;
  bool two_byte() const noexcept { return two_byte_; }

 private:
  friend class pdf_fonts;
  struct run {
    std::uint32_t first;
    std::uint32_t last;
    std::size_t at;  // in widths_; with same, the one width of them all
    bool same;
  };
  bool two_byte_ = false;   // a composite font's two-byte codes (as CIDs)
  bool has_default_ = false;
  float default_ = 1000;    // a composite font's width of codes not listed
  std::vector<run> runs_;   // by first code
  std::vector<float> widths_;
};

// A /ToUnicode CMap: a font's codes (one to four bytes, their lengths
// given by its code space ranges) and the text each stands for.
class to_unicode_map {
 public:
  void add_codespace(std::string_view low, std::string_view high);
  // A code and the text it stands for, in UTF-16BE (a bfchar entry).
  // budget: the codes the file may still map; taken from.
  void add_char(std::string_view code, std::string_view utf16, std::size_t& budget);
  // The same for the code `step` past low, of low's length (a bfrange
  // entry's array of texts).
  void add_char_after(std::string_view low, std::uint32_t step, std::string_view utf16,
                      std::size_t& budget);
  // Codes low..high (at most 256), standing for utf16 and the text after
  // it (its last unit counted on): a bfrange entry with one destination.
  void add_range(std::string_view low, std::string_view high, std::string_view utf16,
                 std::size_t& budget);

  // Appends to out the UTF-8 text of codes: each code read by the code
  // space (one byte where none is given, or none fits); a code without a
  // mapping gives its own byte when it is one byte long, else nothing.
  void decode(std::string_view codes, std::string& out) const;

 private:
  struct space {
    std::size_t length;
    std::uint32_t low;
    std::uint32_t high;
  };
  static std::uint64_t key(std::size_t length, std::uint32_t code) noexcept {
    return std::uint64_t{length} << 32 | code;
  }
  std::size_t code_length(std::string_view codes) const noexcept;

  std::vector<space> spaces_;
  std::unordered_map<std::uint64_t, std::string> chars_;  // code to UTF-8
};

class pdf_fonts {
 public:
  static constexpr std::uint32_t no_name = UINT32_MAX;

  // The number that stands for a font's resource name; no_name past the
  // limit.
  std::uint32_t name_index(std::string_view name);
  // A resource dictionary's entry: name stands for the font object.
  void name_font(std::string_view name, std::uint32_t font_object);
  // /Font given by reference: the object is a dictionary of font names;
  // and an object that is a dictionary of names and references alone,
  // which may be one (either may come first).
  using name_references = std::vector<std::pair<std::string, std::uint32_t>>;
  void font_resources(std::uint32_t object);
  void name_dict(std::uint32_t object, name_references names);
  // A font's entries: /ToUnicode, /FirstChar, /Widths, /DescendantFonts
  // (its first font), a descendant's /W and /DW; the arrays given inline
  // or by their object.
  void font_to_unicode(std::uint32_t font_object, std::uint32_t cmap_object);
  void font_first_char(std::uint32_t font_object, std::uint32_t code);
  void font_widths(std::uint32_t font_object, pdf_number_array widths, std::uint32_t object);
  void font_descendant(std::uint32_t font_object, std::uint32_t descendant);
  void font_cid_widths(std::uint32_t font_object, pdf_number_array widths, std::uint32_t object);
  void font_default_width(std::uint32_t font_object, float width);
  // An object that is an array of numbers, which a font may refer to.
  void array_object(std::uint32_t object, pdf_number_array numbers);
  // The CMap that the stream object holds, made on first use; null past
  // the limit.
  to_unicode_map* cmap(std::uint32_t object);
  std::size_t& codes_left() noexcept { return codes_left_; }

  // The map through which text in the font of the name (its index) is
  // read: the one CMap that every font of that name has. Null when the
  // name stands for no known font, a font without one, or fonts that
  // differ (pages may name their fonts alike): the text stays in its codes.
  const to_unicode_map* map_for(std::uint32_t name) const;
  // The widths of the one font the name stands for; null when they are not
  // known (or the name stands for several fonts). Made on first use:
  // forget_widths drops those made, as more may be known later.
  const glyph_widths* widths_for(std::uint32_t name);
  void forget_widths() noexcept { widths_made_.clear(); }

 private:
  struct name_entry {
    std::vector<std::uint32_t> fonts;  // a few; more make it differ anyway
  };
  // An array a font gives by reference (its object), or inline.
  struct given_array {
    std::uint32_t object = 0;
    pdf_number_array numbers;
  };
  struct font_entry {
    std::uint32_t to_unicode = 0;
    std::uint32_t descendant = 0;
    bool has_first_char = false;
    std::uint32_t first_char = 0;
    given_array widths;
    given_array cid_widths;
    bool has_default = false;
    float default_width = 1000;
  };
  font_entry* font(std::uint32_t object);
  const font_entry* font(std::uint32_t object) const;
  // The one font that every font of the name is, or 0.
  std::uint32_t font_of(std::uint32_t name) const;
  void give(given_array& into, pdf_number_array numbers, std::uint32_t object);
  const pdf_number_array* array(const given_array& given) const;
  bool make_widths(const font_entry& font, glyph_widths& made) const;

  std::unordered_map<std::string, std::uint32_t> names_;
  std::vector<name_entry> entries_;
  std::unordered_map<std::uint32_t, font_entry> fonts_;
  std::unordered_map<std::uint32_t, to_unicode_map> cmaps_;
  std::unordered_map<std::uint32_t, pdf_number_array> arrays_;
  std::unordered_map<std::uint32_t, glyph_widths> widths_made_;  // by font object
  std::unordered_set<std::uint32_t> font_dicts_;  // objects /Font refers to
  std::unordered_map<std::uint32_t, name_references> name_dicts_;
  std::size_t name_entries_left_ = pdf_max_name_entries;
  std::size_t codes_left_ = pdf_max_mapped_codes;
  std::size_t array_bytes_left_ = pdf_max_array_bytes;
};

}  // namespace addrsieve
