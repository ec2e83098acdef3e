#include "text/utf16.h"

namespace addrsieve {
namespace {

constexpr unsigned replacement = 0xFFFD;

// The UTF-8 bytes of code point cp (at most 0x10FFFF, no surrogate) into out.
std::size_t put_utf8(unsigned cp, char* out) noexcept {
  const auto byte = [](unsigned value) { return static_cast<char>(value); };
  if (cp < 0x80) {
    out[0] = byte(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = byte(0xC0 | cp >> 6);
    out[1] = byte(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = byte(0xE0 | cp >> 12);
    out[1] = byte(0x80 | (cp >> 6 & 0x3F));
    out[2] = byte(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = byte(0xF0 | cp >> 18);
  out[1] = byte(0x80 | (cp >> 12 & 0x3F));
  out[2] = byte(0x80 | (cp >> 6 & 0x3F));
  out[3] = byte(0x80 | (cp & 0x3F));
  return 4;
}

std::size_t utf8_length(unsigned cp) noexcept {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

bool is_high(unsigned unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

utf16_decoder::step utf16_decoder::decode(std::string_view in, char* out,
                                          std::size_t room) noexcept {
  step done;
  const auto byte_at = [&in](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  while (true) {
    // The next whole unit: a waiting first byte and the input's first, or
    // two bytes of the input.
    unsigned first = 0, second = 0;
    std::size_t takes = 0;
    if (odd_byte_ >= 0) {
      if (done.used >= in.size()) return done;
      first = static_cast<unsigned>(odd_byte_);
      second = byte_at(done.used);
      takes = 1;
    } else {
      if (done.used + 1 >= in.size()) {
        if (done.used < in.size()) {
          odd_byte_ = byte_at(done.used);
          ++done.used;
        }
        return done;
      }
      first = byte_at(done.used);
      second = byte_at(done.used + 1);
      takes = 2;
    }
    const unsigned unit = big_endian_ ? first << 8 | second : second << 8 | first;
    // What this unit writes: with a waiting high surrogate, the pair or a
    // replacement for the lone one (the unit then comes after it).
    unsigned cp = 0, then = 0;
    bool has_then = false, keeps_high = false;
    if (high_ != 0) {
      if (is_low(unit)) {
        cp = 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00);
      } else {
        // A lone high surrogate; the unit after it is no low one.
        cp = replacement;
        if (is_high(unit)) {
          keeps_high = true;
        } else {
          then = unit;
          has_then = true;
        }
      }
    } else if (is_high(unit)) {
      keeps_high = true;
    } else {
      cp = is_low(unit) ? replacement : unit;
    }
    const bool writes = high_ != 0 || !keeps_high;
    const std::size_t needs =
        (writes ? utf8_length(cp) : 0) + (has_then ? utf8_length(then) : 0);
    if (done.written + needs > room) return done;
    if (writes) done.written += put_utf8(cp, out + done.written);
    if (has_then) done.written += put_utf8(then, out + done.written);
    high_ = keeps_high ? unit : 0;
    odd_byte_ = -1;
    done.used += takes;
  }
}

std::size_t utf16_decoder::finish(char* out) noexcept {
  const bool cut = odd_byte_ >= 0 || high_ != 0;
  odd_byte_ = -1;
  high_ = 0;
  return cut ? put_utf8(replacement, out) : 0;
}

}  // namespace addrsieve
