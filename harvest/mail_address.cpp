#include "harvest/mail_address.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace addrsieve {
namespace {

constexpr std::size_t longest_label = 63;

// What each byte may be in an address, as bits, so that one pass with one
// table look-up per byte judges a whole candidate.
enum : std::uint8_t {
  letter = 1,
  digit = 2,
  hyphen = 4,
  full_stop = 8,
};

constexpr std::array<std::uint8_t, 256> byte_kinds = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = letter;
  for (int c = 'A'; c <= 'Z'; ++c) kinds[static_cast<std::size_t>(c)] = letter;
  for (int c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = digit;
  kinds['-'] = hyphen;
  kinds['.'] = full_stop;
  return kinds;
}();

std::uint8_t kind_of(char c) noexcept { return byte_kinds[static_cast<unsigned char>(c)]; }

bool is_stop_or_hyphen(char c) noexcept { return (kind_of(c) & (hyphen | full_stop)) != 0; }

bool is_punycode_prefix(const char* label) noexcept {
  return (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// Whether domain is at least two host name labels, the last a top-level
// one; one pass over its bytes.
bool is_mail_domain(std::string_view domain) noexcept {
  const char* const text = domain.data();
  const std::size_t size = domain.size();
  std::size_t labels = 0;
  std::size_t start = 0;          // the current label's first byte
  std::uint8_t seen = 0;          // the kinds of byte in the current label
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '.') {
      const std::size_t length = i - start;
      if (length == 0 || length > longest_label || text[start] == '-' || text[i - 1] == '-') {
        return false;
      }
      ++labels;
      if (i == size) break;
      start = i + 1;
      seen = 0;
      continue;
    }
    const std::uint8_t kind = kind_of(text[i]);
    if ((kind & (letter | digit | hyphen)) == 0) return false;
    seen |= kind;
  }
  // The last label: letters only (two at least), or an "xn--" name.
  const std::size_t top_length = size - start;
  return labels >= 2 &&
         ((seen == letter && top_length >= 2) ||
          (top_length > 4 && is_punycode_prefix(text + start)));
}

// Eight bytes at a time. Each of these gives the top bit of every byte of
// word that is of a kind; no sum carries into the next byte.
constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = ones * 0x80;
constexpr std::uint64_t lows = ones * 0x7F;

std::uint64_t equal_to(std::uint64_t word, unsigned char c) noexcept {
  const std::uint64_t x = word ^ (ones * c);
  return ~(((x & lows) + lows) | x) & highs;
}

std::uint64_t within(std::uint64_t word, unsigned char lo, unsigned char hi) noexcept {
  const std::uint64_t low_bits = word & lows;
  return (low_bits + ones * (0x80u - lo)) & ~(low_bits + ones * (0x7Fu - hi)) & ~word & highs;
}

// The top bits of a word's eight bytes, as the eight low bits (byte i as
// bit i).
std::uint64_t gathered(std::uint64_t top_bits) noexcept {
  return (top_bits * 0x0002040810204081ull) >> 56;
}

// is_mail_address for a candidate of at most 64 bytes, as nearly all are,
// by masks with a bit per byte: a handful of word operations per eight
// bytes instead of a branch per byte. A candidate this short cannot break
// the limits of 64 and 63 bytes of its local part and labels.
bool is_short_mail_address(const char* text, std::size_t size) noexcept {
  std::uint64_t ats = 0, stops = 0, hyphens = 0, digits = 0, letters = 0;
  for (std::size_t i = 0; i < size; i += 8) {
    // The bytes past the end read as 0, of no kind. The last few bytes of
    // a candidate of eight or more are loaded with the ones before them,
    // which are shifted out.
    std::uint64_t word = 0;
    if (size - i >= 8) {
      std::memcpy(&word, text + i, 8);
    } else if (size >= 8) {
      std::memcpy(&word, text + size - 8, 8);
      word >>= 8 * (8 - (size - i));
    } else {
      for (std::size_t j = size - i; j-- > 0;) {
        word = (word << 8) | static_cast<unsigned char>(text[i + j]);
      }
    }
    ats |= gathered(equal_to(word, '@')) << i;
    stops |= gathered(equal_to(word, '.')) << i;
    hyphens |= gathered(equal_to(word, '-')) << i;
    digits |= gathered(within(word, '0', '9')) << i;
    letters |= gathered(within(word | ones * 0x20, 'a', 'z')) << i;
  }
  if (ats == 0 || (ats & (ats - 1)) != 0) return false;  // exactly one "@"
  const auto at_position = static_cast<std::size_t>(std::countr_zero(ats));
  if (at_position == 0 || at_position + 1 >= size) return false;
  const std::uint64_t whole = size == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
  const std::uint64_t local = ats - 1;
  const std::uint64_t domain = whole & ~((ats << 1) - 1);
  // The local part: something besides digits and full stops, and no two
  // full stops in a row.
  if ((local & ~(digits | stops)) == 0 || (stops & (stops >> 1) & (local >> 1)) != 0) {
    return false;
  }
  // The domain: letters, digits, hyphens and full stops only; no label
  // empty, none starting or ending with a hyphen; two labels at least.
  if ((domain & ~(letters | digits | hyphens | stops)) != 0) return false;
  const std::uint64_t label_starts = ((stops | ats) << 1) & domain;
  const std::uint64_t label_ends = ((stops >> 1) | (std::uint64_t{1} << (size - 1))) & domain;
  if (((stops | hyphens) & (label_starts | label_ends)) != 0) return false;
  const std::uint64_t domain_stops = stops & domain;
  if (domain_stops == 0) return false;
  // The last label (the domain ends in no full stop, so it is not empty).
  const auto top_first = static_cast<std::size_t>(64 - std::countl_zero(domain_stops));
  const std::size_t top_length = size - top_first;
  const std::uint64_t top = whole & ~((std::uint64_t{1} << top_first) - 1);
  if ((top & ~letters) == 0) return top_length >= 2;
  return top_length > 4 && is_punycode_prefix(text + top_first);
}

}  // namespace

std::string_view trim_stops_and_hyphens(std::string_view run) noexcept {
  while (!run.empty() && is_stop_or_hyphen(run.front())) run.remove_prefix(1);
  while (!run.empty() && is_stop_or_hyphen(run.back())) run.remove_suffix(1);
  return run;
}

bool is_mail_local_part(std::string_view local) noexcept {
  if (local.empty() || local.size() > longest_local_part) return false;
  bool other_than_digits_and_stops = false;
  char before = 0;
  for (const char c : local) {
    if (c == '.' && before == '.') return false;
    other_than_digits_and_stops |= (kind_of(c) & (digit | full_stop)) == 0;
    before = c;
  }
  return other_than_digits_and_stops;
}

bool is_mail_address(std::string_view candidate) noexcept {
  if (candidate.size() > longest_mail_address) return false;
  // The masks take byte i as bit i, which is how a little-endian processor
  // loads them.
  if (std::endian::native == std::endian::little && candidate.size() <= 64) {
    return is_short_mail_address(candidate.data(), candidate.size());
  }
  // The domain's bytes hold no "@": the first "@" is the only one.
  const std::size_t at = candidate.find('@');
  return at != std::string_view::npos && is_mail_local_part(candidate.substr(0, at)) &&
         is_mail_domain(candidate.substr(at + 1));
}

}  // namespace addrsieve
