#pragma once
// Addresses as mail systems read them: the rule of the "/strict" mode.

#include <cstddef>
#include <string_view>

namespace addrsieve {

// The bytes a candidate is grown over in the strict mode: those of
// address_alphabet and the hyphen, which host names and list names are full
// of.
inline constexpr std::string_view strict_address_alphabet =
    "-+_.abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@";

// The longest address the strict rule accepts, and the longest local part.
inline constexpr std::size_t longest_mail_address = 254;
inline constexpr std::size_t longest_local_part = 64;

// run without its leading and trailing full stops and hyphens (a sentence's
// full stop, a dash or an ellipsis beside an address); a view into run.
std::string_view trim_stops_and_hyphens(std::string_view run) noexcept;

// Whether local can be an address's local part: 1 to 64 bytes, not only
// digits and full stops, and no two full stops in a row.
bool is_mail_local_part(std::string_view local) noexcept;

// Whether candidate, bytes of strict_address_alphabet (a run, trimmed), is
// one address as mail systems read it: exactly one "@", a local part as
// above, and a domain of at least two labels, each 1 to 63 letters, digits
// or hyphens that neither start nor end with a hyphen, the last one 2 to 63
// letters or an "xn--" name; at most 254 bytes in all. Letters may be of
// either case.
bool is_mail_address(std::string_view candidate) noexcept;
// The same, where the first "@" of candidate is known to be at `at`.
bool is_mail_address(std::string_view candidate, std::size_t at) noexcept;

}  // namespace addrsieve
