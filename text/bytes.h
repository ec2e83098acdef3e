#pragma once
// Byte strings: searching, slicing, case folding and small conversions.
//
// A byte string is a std::string_view holding any byte values 0..255, NUL
// included; lengths count bytes. Positions are 1-based and a search that
// finds nothing returns 0. Nothing here changes its arguments, and every
// argument value, however far out of range, has a defined result.
//
// Negative starts (find_text, find_any, mid_text) count from the end of the
// text: a start of -k stands for the "effective position" len - k + 1, so
// -1 is the last byte, -len the first, and -(len + 1) or less lies before
// the first byte. For the searches a negative start also searches backward.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace addrsieve {

// A 1-based position in a byte string; 64-bit so that texts over 2 GiB work.
using text_pos = std::int64_t;

// A set of byte values, held as a 256-entry membership table.
class byte_set {
 public:
  // The empty set.
  constexpr byte_set() noexcept = default;

  // Every byte value occurring in members (order and repeats don't matter);
  // an empty members gives the empty set.
  [[nodiscard]] static constexpr byte_set of(std::string_view members) noexcept {
    byte_set set;
    for (const char c : members) set.insert(static_cast<unsigned char>(c));
    return set;
  }

  // True when byte is a member; any of the 256 values may be asked.
  [[nodiscard]] constexpr bool contains(unsigned char byte) const noexcept {
    return members_[byte];
  }

  // Adds byte to the set; adding a member again changes nothing.
  constexpr void insert(unsigned char byte) noexcept {
    members_[byte] = true;
    has_members_ = true;
  }

  // True when the set has no member at all.
  [[nodiscard]] constexpr bool empty() const noexcept { return !has_members_; }

 private:
  std::array<bool, 256> members_{};
  bool has_members_ = false;  // kept by insert, so empty() need not scan
};

// Position of pattern in text searched from start, or 0. Start 0 or an empty
// text: 0. Empty pattern: a positive start itself (even past the end), a
// negative one its effective position (0 when below 1). Positive start:
// first match wholly inside the text at or after start (0 when start > len).
// Negative start: last match ending at or before the effective position.
[[nodiscard]] text_pos find_text(text_pos start, std::string_view text,
                                 std::string_view pattern) noexcept;

// Position of the first byte (positive start, searching forward) or the last
// byte (negative start, searching backward from and including the effective
// position) that occurs in set, or 0. Start 0, empty text and empty set act
// as in find_text with its empty pattern.
[[nodiscard]] text_pos find_any(text_pos start, std::string_view text,
                                std::string_view set) noexcept;

// As find_any above, with the set given as a byte_set; set.empty() plays the
// empty set. One table look-up per byte examined.
[[nodiscard]] text_pos find_any(text_pos start, std::string_view text,
                                const byte_set& set) noexcept;

// The part of text (a view into it) from position start, length bytes long
// or up to the end. A negative length first becomes len + length; one still
// negative then means "to the end". Start 0, start > len, or a negative start
// before the first byte: empty.
[[nodiscard]] std::string_view mid_text(std::string_view text, text_pos start,
                                        text_pos length) noexcept;

namespace detail {

// A-Z to a-z, plus the accented capitals of code page 437 to their small
// letters; every other byte maps to itself.
constexpr std::array<unsigned char, 256> make_lower_table() noexcept {
  std::array<unsigned char, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<unsigned char>(i);
  for (std::size_t i = 'A'; i <= 'Z'; ++i) table[i] = static_cast<unsigned char>(i + 32);
  table[128] = 135;  // C cedilla
  table[142] = 132;  // A diaeresis
  table[143] = 134;  // A ring
  table[144] = 130;  // E acute
  table[153] = 148;  // O diaeresis
  table[154] = 129;  // U diaeresis
  table[165] = 164;  // N tilde
  return table;
}

inline constexpr std::array<unsigned char, 256> lower_table = make_lower_table();

}  // namespace detail

// byte in lower case: 'A'..'Z' (65..90) become 97..122, and 128->135,
// 142->132, 143->134, 144->130, 153->148, 154->129, 165->164. Every other
// byte, 0..255, is returned unchanged.
[[nodiscard]] constexpr unsigned char lower_byte(unsigned char byte) noexcept {
  return detail::lower_table[byte];
}

// text with every byte passed through lower_byte; same length ("" -> "").
[[nodiscard]] std::string lower_text(std::string_view text);

// text without the bytes that occur in set, the others kept in order. An
// empty text or set: text unchanged.
[[nodiscard]] std::string remove_any(std::string_view text, std::string_view set);

// One byte holding the low 8 bits of code (two's complement: -2 gives 254,
// 322 gives 66); code -1 alone gives the empty string.
[[nodiscard]] std::string char_of(std::int64_t code);

// True when a and b have the same length and the same byte at every
// position; byte-exact (no case folding), and "" equals only "".
[[nodiscard]] constexpr bool text_equal(std::string_view a, std::string_view b) noexcept {
  return a == b;
}

}  // namespace addrsieve
