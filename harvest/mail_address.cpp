#include "harvest/mail_address.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace addrsieve {
namespace {

constexpr std::size_t longest_label = 63;

// What each byte may be in an address, as bits: one table look-up per byte
// for the candidates judged a byte at a time.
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

// Eight bytes at a time, for the bytes of strict_address_alphabet (all
// below 128): the top bit of each byte of word that is c. No sum carries
// into the next byte.
constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = ones * 0x80;
constexpr std::uint64_t lows = ones * 0x7F;

std::uint64_t equal_to(std::uint64_t word, unsigned char c) noexcept {
  return ~((word ^ (ones * c)) + lows) & highs;
}

// The bytes [from, end) of text, eight at most, in a word (the byte at from
// lowest, as a little-endian load puts it); the bytes past end read as 0,
// which is no address byte. When fewer than eight are left but text holds
// eight before end, they are loaded with the bytes before them, which are
// then shifted out.
[[gnu::always_inline]] inline std::uint64_t word_at(const char* text, std::size_t from,
                                                   std::size_t end) noexcept {
  std::uint64_t word = 0;
  if (end - from >= 8) {
    std::memcpy(&word, text + from, 8);
  } else if (end >= 8) {
    std::memcpy(&word, text + end - 8, 8);
    word >>= 8 * (8 - (end - from));
  } else {
    for (std::size_t i = end; i-- > from;) word = (word << 8) | static_cast<unsigned char>(text[i]);
  }
  return word;
}

// The top bit of the last byte of the word before, as the first byte's.
constexpr std::uint64_t last_byte_of(std::uint64_t word_before) noexcept {
  return word_before >> 56;
}

// is_mail_address for a candidate whose "@" is at `at` and whose domain is
// at most 63 bytes long, as nearly all are (no label can then be too long):
// masks with a bit per byte, eight bytes at a time, instead of a branch per
// byte.
bool is_short_mail_address(const char* text, std::size_t size, std::size_t at) noexcept {
  if (at == 0 || at > longest_local_part) return false;
  // The local part: no two full stops in a row, and not only digits and
  // full stops with at least one full stop (mostly its first byte tells).
  std::uint64_t faults = 0;
  std::uint64_t stops_before = 0;
  std::uint64_t any_local_stop = 0;
  for (std::size_t i = 0; i < at; i += 8) {
    const std::uint64_t stops = equal_to(word_at(text, i, at), '.');
    faults |= stops & ((stops >> 8) | last_byte_of(stops_before));
    stops_before = stops;
    any_local_stop |= stops;
  }
  std::size_t plain = 0;
  while (plain < at && (text[plain] == '.' || static_cast<unsigned char>(text[plain] - '0') < 10)) {
    ++plain;
  }
  if (faults != 0 || (plain == at && any_local_stop != 0)) return false;
  // The domain: no "@", "+", "_", "=" or apostrophe; neither end, nor a
  // byte beside a full stop, a full stop or hyphen (so no empty label, none
  // that starts or ends with a hyphen).
  const std::size_t domain = at + 1;
  if (domain == size || text[domain] == '.' || text[domain] == '-' || text[size - 1] == '.' ||
      text[size - 1] == '-') {
    return false;
  }
  std::uint64_t any_stop = 0;
  std::size_t top = 0;  // where the last label starts
  std::uint64_t edges_before = 0;
  stops_before = 0;
  for (std::size_t i = domain; i < size; i += 8) {
    const std::uint64_t word = word_at(text, i, size);
    const std::uint64_t stops = equal_to(word, '.');
    const std::uint64_t edges = stops | equal_to(word, '-');
    faults |= equal_to(word, '@') | equal_to(word, '+') | equal_to(word, '_') |
              equal_to(word, address_field_equals) | equal_to(word, local_part_apostrophe) |
              (stops & ((edges >> 8) | last_byte_of(edges_before))) |
              (edges & ((stops >> 8) | last_byte_of(stops_before)));
    if (stops != 0) top = i + static_cast<std::size_t>(64 - std::countl_zero(stops)) / 8;
    any_stop |= stops;
    stops_before = stops;
    edges_before = edges;
  }
  if (faults != 0 || any_stop == 0) return false;
  // The last label: letters only, two at least, or an "xn--" name.
  bool letters_only = true;
  for (std::size_t i = top; i < size; ++i) {
    const auto folded = static_cast<unsigned char>(text[i] | 0x20);
    letters_only &= static_cast<unsigned char>(folded - 'a') < 26;
  }
  if (letters_only) return size - top >= 2;
  return size - top > 4 && is_punycode_prefix(text + top);
}

}  // namespace

std::string_view trim_run(std::string_view run) noexcept {
  while (!run.empty() && trimmed_from_the_start(run.front())) run.remove_prefix(1);
  while (!run.empty() && is_stop_or_hyphen(run.back())) run.remove_suffix(1);
  return run;
}

bool is_mail_local_part(std::string_view local) noexcept {
  if (local.empty() || local.size() > longest_local_part) return false;
  bool other_than_digits_and_stops = false;
  bool any_stop = false;
  char before = 0;
  for (const char c : local) {
    if (c == '.' && before == '.') return false;
    other_than_digits_and_stops |= (kind_of(c) & (digit | full_stop)) == 0;
    any_stop |= c == '.';
    before = c;
  }
  return other_than_digits_and_stops || !any_stop;
}

bool is_mail_address(std::string_view candidate, std::size_t at) noexcept {
  if (candidate.size() > longest_mail_address || at >= candidate.size()) return false;
  // The masks take the byte at i as the word's byte i from the bottom, which
  // is how a little-endian processor loads them.
  if (std::endian::native == std::endian::little &&
      candidate.size() - at - 1 <= longest_label) {
    return is_short_mail_address(candidate.data(), candidate.size(), at);
  }
  // The domain's bytes hold no "@": the first "@" is the only one.
  return is_mail_local_part(candidate.substr(0, at)) && is_mail_domain(candidate.substr(at + 1));
}

bool is_mail_address(std::string_view candidate) noexcept {
  return is_mail_address(candidate, candidate.find('@'));
}

}  // namespace addrsieve
