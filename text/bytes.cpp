#include "text/bytes.h"

#include <cstring>

namespace addrsieve {

namespace {

// All position arithmetic is done in text_pos. A string_view's size always
// fits (it is below PTRDIFF_MAX), and len + start + 1 with start < 0 never
// leaves the range, not even for the most negative start.
text_pos length_of(std::string_view text) noexcept { return static_cast<text_pos>(text.size()); }

// The effective position of a negative start: len + start + 1, at most len.
text_pos effective_position(text_pos start, text_pos len) noexcept { return len + start + 1; }

// What a search for the empty pattern or the empty set gives, for a nonzero
// start in a non-empty text.
text_pos empty_probe(text_pos start, text_pos len) noexcept {
  if (start > 0) return start;
  const text_pos p = effective_position(start, len);
  return p < 1 ? 0 : p;
}

// 1-based position of the byte at data + index.
text_pos position_of(std::size_t index) noexcept { return static_cast<text_pos>(index) + 1; }

}  // namespace

text_pos find_text(text_pos start, std::string_view text, std::string_view pattern) noexcept {
  if (start == 0 || text.empty()) return 0;
  const text_pos len = length_of(text);
  if (pattern.empty()) return empty_probe(start, len);

  const char* const data = text.data();
  const std::size_t size = text.size();
  const std::size_t m = pattern.size();
  const auto first = static_cast<unsigned char>(pattern.front());

  if (start > 0) {
    if (start > len || m > size) return 0;
    // Candidates are found with memchr on the pattern's first byte; a match
    // must lie wholly inside the text, so the last candidate is size - m.
    const std::size_t last = size - m;
    std::size_t from = static_cast<std::size_t>(start - 1);
    while (from <= last) {
      const void* hit = std::memchr(data + from, first, last - from + 1);
      if (hit == nullptr) return 0;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      if (std::memcmp(data + at + 1, pattern.data() + 1, m - 1) == 0) return position_of(at);
      from = at + 1;
    }
    return 0;
  }

  // Backward: the match must end at or before the effective position p, so
  // the latest possible first byte is at index p - m. Walk down from there
  // and stop at the nearest match.
  const text_pos p = effective_position(start, len);
  if (p < 1 || p < static_cast<text_pos>(m)) return 0;
  for (std::size_t end = static_cast<std::size_t>(p) - m + 1; end > 0; --end) {
    const std::size_t at = end - 1;
    if (static_cast<unsigned char>(data[at]) == first &&
        std::memcmp(data + at + 1, pattern.data() + 1, m - 1) == 0) {
      return position_of(at);
    }
  }
  return 0;
}

text_pos find_any(text_pos start, std::string_view text, const byte_set& set) noexcept {
  if (start == 0 || text.empty()) return 0;
  const text_pos len = length_of(text);
  if (set.empty()) return empty_probe(start, len);

  const char* const data = text.data();
  if (start > 0) {
    if (start > len) return 0;
    for (auto at = static_cast<std::size_t>(start - 1); at < text.size(); ++at) {
      if (set.contains(static_cast<unsigned char>(data[at]))) return position_of(at);
    }
    return 0;
  }

  // Backward from and including the byte at the effective position.
  const text_pos p = effective_position(start, len);
  if (p < 1) return 0;
  for (auto end = static_cast<std::size_t>(p); end > 0; --end) {
    const std::size_t at = end - 1;
    if (set.contains(static_cast<unsigned char>(data[at]))) return position_of(at);
  }
  return 0;
}

text_pos find_any(text_pos start, std::string_view text, std::string_view set) noexcept {
  return find_any(start, text, byte_set::of(set));
}

std::string_view mid_text(std::string_view text, text_pos start, text_pos length) noexcept {
  const text_pos len = length_of(text);
  // A negative length counts back from the whole text's length. len >= 0 and
  // length < 0, so the sum cannot overflow.
  if (length < 0) length += len;
  if (start == 0) return {};
  if (start < 0) {
    if (len + start < 0) return {};
    start = effective_position(start, len);
  }
  if (start > len) return {};

  // Here 1 <= start <= len, so the text is not empty and data() is valid.
  const auto from = static_cast<std::size_t>(start - 1);
  const std::size_t available = text.size() - from;
  std::size_t count = available;
  if (length >= 0 && static_cast<std::uint64_t>(length) < available) {
    count = static_cast<std::size_t>(length);
  }
  return std::string_view(text.data() + from, count);
}

std::string lower_text(std::string_view text) {
  std::string result(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    result[i] = static_cast<char>(lower_byte(static_cast<unsigned char>(text[i])));
  }
  return result;
}

std::string remove_any(std::string_view text, std::string_view set) {
  if (text.empty() || set.empty()) return std::string(text);
  const byte_set removed = byte_set::of(set);
  // Count the kept bytes first so the result is allocated once, at its
  // final size.
  std::size_t kept = 0;
  for (const char c : text) {
    if (!removed.contains(static_cast<unsigned char>(c))) ++kept;
  }
  std::string result(kept, '\0');
  std::size_t out = 0;
  for (const char c : text) {
    if (!removed.contains(static_cast<unsigned char>(c))) result[out++] = c;
  }
  return result;
}

std::string char_of(std::int64_t code) {
  if (code == -1) return {};
  // Conversion to unsigned is modulo 2^64, so the low 8 bits are those of
  // the two's-complement value.
  const auto byte = static_cast<unsigned char>(static_cast<std::uint64_t>(code) & 0xFFU);
  return std::string(1, static_cast<char>(byte));
}

}  // namespace addrsieve
