#pragma once
// UTF-16 text turned into UTF-8, piece by piece, as it arrives.

#include <cstddef>
#include <string_view>

namespace addrsieve {

class utf16_decoder {
 public:
  // The longest UTF-8 form of one character.
  static constexpr std::size_t max_character = 4;

  explicit utf16_decoder(bool big_endian) noexcept : big_endian_(big_endian) {}

  struct step {
    std::size_t used = 0;     // bytes of the input taken
    std::size_t written = 0;  // bytes of UTF-8 written
  };

  // Decodes the next bytes of the UTF-16 text (after its byte-order mark)
  // into out, whole characters only, as many as fit in room. A code unit cut
  // by the end of in, and a high surrogate at its end, wait for the next
  // call. A surrogate without its partner becomes U+FFFD; every other unit,
  // U+0000 included, its own character. Stops early only when out is full.
  step decode(std::string_view in, char* out, std::size_t room) noexcept;

  // At the end of the text: U+FFFD for a cut-off unit or a lone high
  // surrogate still waiting, else nothing. Returns the bytes written into
  // out, which must have room for max_character.
  std::size_t finish(char* out) noexcept;

 private:
  bool big_endian_;
  int odd_byte_ = -1;  // the first byte of a unit cut by the end of an input
  unsigned high_ = 0;  // a high surrogate waiting for its low one (0: none)
};

}  // namespace addrsieve
