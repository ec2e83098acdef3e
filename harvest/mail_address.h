#pragma once
// Addresses as mail systems read them: the rule of the "/strict" mode.

#include <cstddef>
#include <string_view>

namespace addrsieve {

// The bytes a candidate is grown over in the strict mode: those of
// address_alphabet and the hyphen, which host names and list names are full
// of. Two more count in some places only (see scan_mode): the apostrophe
// before a run's first "@" (o'brien@example.ie), and "=" on the lines of the
// address fields (VERP and SRS bounce addresses).
inline constexpr std::string_view strict_address_alphabet =
    "-+_.abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@";
inline constexpr char local_part_apostrophe = '\'';
inline constexpr char address_field_equals = '=';

// The longest address the strict rule accepts, and the longest local part.
inline constexpr std::size_t longest_mail_address = 254;
inline constexpr std::size_t longest_local_part = 64;

// Whether c is taken from a run's start: a full stop, a hyphen or an
// apostrophe (a quote around an address).
constexpr bool trimmed_from_the_start(char c) noexcept {
  return c == '.' || c == '-' || c == local_part_apostrophe;
}

// run without its leading full stops, hyphens and apostrophes and its
// trailing full stops and hyphens (a sentence's full stop, a dash, an
// ellipsis or quotes beside an address); a view into run.
std::string_view trim_run(std::string_view run) noexcept;

// Whether local can be an address's local part: 1 to 64 bytes, no two full
// stops in a row, and not only digits and full stops with at least one full
// stop (916805 is a local part, 1.5 is none).
bool is_mail_local_part(std::string_view local) noexcept;

// Whether candidate, bytes of strict_address_alphabet, apostrophes and "="
// (a run, trimmed), is one address as mail systems read it: exactly one "@",
// a local part as above, and a domain of at least two labels, each 1 to 63
// letters, digits or hyphens that neither start nor end with a hyphen, the
// last one 2 to 63 letters or an "xn--" name; at most 254 bytes in all.
// Letters may be of either case.
bool is_mail_address(std::string_view candidate) noexcept;
// The same, where the first "@" of candidate is known to be at `at`.
bool is_mail_address(std::string_view candidate, std::size_t at) noexcept;

}  // namespace addrsieve
