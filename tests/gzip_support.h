#pragma once
// Test data: bytes compressed into one gzip member by zlib, and text in
// UTF-16 with its byte-order mark.

#include <zlib.h>

#include <string>
#include <string_view>

namespace addrsieve::testing_support {

// The text compressed by zlib in one go, with the wrapper window_bits
// asks for (16 + MAX_WBITS: gzip's; -MAX_WBITS: none, raw deflate data).
inline std::string deflated(std::string_view text, int window_bits,
                            int level = Z_DEFAULT_COMPRESSION) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string gzip_member(std::string_view text) { return deflated(text, 16 + MAX_WBITS); }

// ASCII text as UTF-16 with its byte-order mark.
inline std::string utf16_text(std::string_view ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) {
    if (big_endian) out += '\0';
    out += c;
    if (!big_endian) out += '\0';
  }
  return out;
}

}  // namespace addrsieve::testing_support
