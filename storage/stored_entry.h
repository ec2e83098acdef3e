#pragma once
// How a string list stores each string: one block holding the string's
// length, then its bytes. Shared by the list and its sort.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace addrsieve::list_storage {

// A stored string's block starts with its length in groups of 7 bits, the
// lowest first, each byte's top bit set when another group follows (one
// byte up to 127), and its bytes come right after: a short address costs
// hardly more than its bytes.
inline std::size_t length_bytes_for(std::size_t length) noexcept {
  std::size_t bytes = 1;
  for (; length >= 0x80; length >>= 7) ++bytes;
  return bytes;
}

inline void put_length(unsigned char* at, std::size_t length) noexcept {
  for (; length >= 0x80; length >>= 7) *at++ = static_cast<unsigned char>(length | 0x80);
  *at = static_cast<unsigned char>(length);
}

// The text and length a slot's handle holds; none for an empty slot.
struct entry_parts {
  const unsigned char* text;
  std::size_t length;
};

inline entry_parts parts_of(const unsigned char* entry) noexcept {
  if (entry == nullptr) return {nullptr, 0};
  if (entry[0] < 0x80) return {entry + 1, entry[0]};
  std::size_t length = 0;
  unsigned shift = 0;
  const unsigned char* at = entry;
  for (;; shift += 7) {
    const unsigned char group = *at++;
    length |= std::size_t{group & 0x7Fu} << shift;
    if (group < 0x80) break;
  }
  return {at, length};
}

// The string a slot's handle holds; empty for an empty slot.
inline std::string_view text_of(const unsigned char* entry) noexcept {
  const entry_parts parts = parts_of(entry);
  return {reinterpret_cast<const char*>(parts.text), parts.length};
}

// Unsigned byte order: the first differing byte decides, else the shorter
// (a prefix of the other) comes first. An empty slot is the empty string.
// For entries known to be alike in their first `known` bytes (counting the
// zeros past a short string's end), the comparison starts there.
inline bool entry_less(const unsigned char* left, const unsigned char* right,
                       std::size_t known = 0) noexcept {
  const entry_parts l = parts_of(left);
  const entry_parts r = parts_of(right);
  const std::size_t common = std::min(l.length, r.length);
  if (common > known) {
    const int order = std::memcmp(l.text + known, r.text + known, common - known);
    if (order != 0) return order < 0;
  }
  return l.length < r.length;
}

}  // namespace addrsieve::list_storage
