#pragma once
// The bytes of an address, eight at a time where that pays: runs of address
// bytes found and walked, capitals told apart and lowered. The scanner's
// byte classes, each checked against the byte-string operations' own tables
// in the tests.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/bytes.h"

namespace addrsieve::address_bytes {

// Whether text holds a byte other than digits and full stops, as an
// address's local part must.
inline bool not_only_digits_and_stops(const char* text, std::size_t size) noexcept {
  return std::any_of(text, text + size, [](char c) { return c != '.' && (c < '0' || c > '9'); });
}

inline unsigned char byte_at(const char* data, std::size_t i) noexcept {
  return static_cast<unsigned char>(data[i]);
}

// The end of the run of non-delimiters that starts at from: the first
// delimiter at or after it, or size. Eight bytes per step, since long runs
// (megabytes of "@", say) must cost little more than reading them.
inline std::size_t run_end(const byte_set& delimiters, const char* data, std::size_t from,
                           std::size_t size) noexcept {
  // As 0 or 1, so that the eight tests below combine without branches (and
  // clang sees no boolean meant for ||).
  const auto d = [&](std::size_t i) { return unsigned{delimiters.contains(byte_at(data, i))}; };
  while (from + 8 <= size &&
         !(d(from) | d(from + 1) | d(from + 2) | d(from + 3) | d(from + 4) | d(from + 5) |
           d(from + 6) | d(from + 7))) {
    from += 8;
  }
  while (from < size && !d(from)) ++from;
  return from;
}

// The start of the run of non-delimiters that ends right before end: one
// past the last delimiter before end, or floor when there is none after it.
inline std::size_t run_start(const byte_set& delimiters, const char* data, std::size_t end,
                             std::size_t floor) noexcept {
  const auto d = [&](std::size_t i) { return unsigned{delimiters.contains(byte_at(data, i))}; };
  while (end >= floor + 8 &&
         !(d(end - 1) | d(end - 2) | d(end - 3) | d(end - 4) | d(end - 5) | d(end - 6) |
           d(end - 7) | d(end - 8))) {
    end -= 8;
  }
  while (end > floor && !d(end - 1)) --end;
  return end;
}

// The position of the last LF in [floor, end) of data, or end when there is
// none. Eight bytes per step where the processor loads them little-endian:
// the line a run stands on is looked for backwards from the run.
inline std::size_t last_lf(const char* data, std::size_t floor, std::size_t end) noexcept {
  constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t lfs = 0x0A0A0A0A0A0A0A0Aull;
  std::size_t i = end;
  if constexpr (std::endian::native == std::endian::little) {
    while (i >= floor + 8) {
      std::uint64_t word;
      std::memcpy(&word, data + i - 8, 8);
      const std::uint64_t x = word ^ lfs;
      // The top bit of each byte of x that is 0, exactly (no borrow between
      // bytes).
      const std::uint64_t zero = ~(((x & lows) + lows) | x | lows);
      if (zero != 0) return i - 8 + static_cast<std::size_t>(63 - std::countl_zero(zero)) / 8;
      i -= 8;
    }
  }
  while (i > floor) {
    --i;
    if (data[i] == '\n') return i;
  }
  return end;
}

// Address bytes are all below 128 (address_alphabet), so eight at a time can
// be classified with arithmetic: in each byte of the result, the top bit is
// set when the byte lies in "A".."Z". No sum carries into the next byte.
inline constexpr std::uint64_t ones = 0x0101010101010101ull;

inline std::uint64_t capitals_in(std::uint64_t word) noexcept {
  const std::uint64_t at_least_a = word + ones * (0x80 - 'A');
  const std::uint64_t above_z = word + ones * (0x80 - 'Z' - 1);
  return at_least_a & ~above_z & ones * 0x80;
}

inline bool has_capitals(const char* text, std::size_t size) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + i, 8);
    if (capitals_in(word) != 0) return true;
  }
  for (; i < size; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') return true;
  }
  return false;
}

// Copies an address's bytes lower-cased, as lower_byte would: a capital
// gains 32.
inline void lower_address_bytes(const char* from, std::size_t size, char* to) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, from + i, 8);
    word |= capitals_in(word) >> 2;
    std::memcpy(to + i, &word, 8);
  }
  for (; i < size; ++i) to[i] = static_cast<char>(lower_byte(byte_at(from, i)));
}

// All bits set when b holds, else none: tests in this form, worked out for
// every byte and none skipped, let the compiler test many bytes at once.
inline constexpr unsigned char all_if(bool b) noexcept {
  return static_cast<unsigned char>(-static_cast<unsigned char>(b));
}

// all_if(c is in address_alphabet): a letter of either case, a digit, or one
// of "+", "_", "." and "@".
inline constexpr unsigned char address_mask(unsigned char c) noexcept {
  return all_if(static_cast<unsigned char>(static_cast<unsigned char>(c | 0x20) - 'a') < 26) |
         all_if(static_cast<unsigned char>(c - '0') < 10) | all_if(c == '+') | all_if(c == '_') |
         all_if(c == '.') | all_if(c == '@');
}

// Whether text holds address bytes only.
inline bool all_address_bytes(const char* text, std::size_t size) noexcept {
  unsigned char others = 0;
  for (std::size_t i = 0; i < size; ++i) {
    others |= static_cast<unsigned char>(~address_mask(byte_at(text, i)));
  }
  return others == 0;
}

// run_end for a run known to be long: a few kilobytes at a time.
inline std::size_t long_run_end(const char* data, std::size_t from, std::size_t size) noexcept {
  constexpr std::size_t stretch = 4096;
  while (size - from >= stretch && all_address_bytes(data + from, stretch)) from += stretch;
  while (from < size && address_mask(byte_at(data, from)) != 0) ++from;
  return from;
}

// Lower-cases text in place, as lower_byte would; true when every byte was
// an address byte. One pass for both, since the text may be a run of many
// megabytes.
inline bool lower_address_run(char* text, std::size_t size) noexcept {
  unsigned char others = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    others |= static_cast<unsigned char>(~address_mask(c));
    text[i] = static_cast<char>(c + (all_if(static_cast<unsigned char>(c - 'A') < 26) & 32));
  }
  return others == 0;
}

}  // namespace addrsieve::address_bytes
