#include "text/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace addrsieve {
namespace {

using namespace std::string_literals;

// The whole input decoded in pieces of `piece` bytes into room of `room`.
std::string decoded(const std::string& in, bool big_endian, std::size_t piece, std::size_t room) {
  utf16_decoder decoder(big_endian);
  std::string out;
  char buffer[64];
  for (std::size_t at = 0; at < in.size();) {
    const std::string_view part = std::string_view(in).substr(at, piece);
    std::size_t used = 0;
    while (used < part.size()) {
      const utf16_decoder::step step = decoder.decode(part.substr(used), buffer, room);
      if (step.used == 0 && step.written == 0) break;  // room too small for the next character
      out.append(buffer, step.written);
      used += step.used;
    }
    if (used == 0) return "(stuck)";
    at += used;
  }
  out.append(buffer, decoder.finish(buffer));
  return out;
}

TEST(utf16, decodes_to_utf8_whole_characters_at_any_cut) {
  struct row {
    std::string little_endian;  // the units, low byte first
    std::string utf8;
  };
  const row rows[] = {
      {"a\0@\0b\0.\0c\0o\0"s, "a@b.co"},
      {"\xE9\0"s, "\xC3\xA9"},                    // U+00E9
      {"\x40\x01"s, "\xC5\x80"},                  // U+0140: its low byte is "@", its UTF-8 is not
      {"\xAC\x20"s, "\xE2\x82\xAC"},              // U+20AC
      {"\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},  // U+1F600, a surrogate pair
      {"\x3D\xD8x\0"s, "\xEF\xBF\xBDx"},          // a lone high surrogate, then "x"
      {"\x3D\xD8\x3D\xD8\x00\xDE"s, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\x00\xDEx\0"s, "\xEF\xBF\xBDx"},          // a lone low surrogate
      {"\0\0"s, "\0"s},                           // U+0000 stays a character
      {"x\0\x3D\xD8"s, "x\xEF\xBF\xBD"},          // the text ends on a high surrogate
      {"x\0y"s, "x\xEF\xBF\xBD"},                 // or on half a unit
      {""s, ""},
  };
  for (const row& r : rows) {
    std::string big_endian = r.little_endian;
    for (std::size_t i = 0; i + 1 < big_endian.size(); i += 2) {
      std::swap(big_endian[i], big_endian[i + 1]);
    }
    if (big_endian.size() % 2 == 1) big_endian.back() = '\0';  // half a unit either way
    for (const std::size_t piece : {1u, 2u, 3u, 64u}) {
      for (const std::size_t room : {4u, 5u, 64u}) {
        SCOPED_TRACE(testing::PrintToString(r.little_endian) + " piece " + std::to_string(piece) +
                     " room " + std::to_string(room));
        EXPECT_EQ(decoded(r.little_endian, false, piece, room), r.utf8);
        EXPECT_EQ(decoded(big_endian, true, piece, room), r.utf8);
      }
    }
  }
}

TEST(utf16, a_character_waits_for_room_enough) {
  utf16_decoder decoder(false);
  char out[8];
  // Two bytes of room: "a" fits, U+20AC does not and is left whole.
  const utf16_decoder::step step = decoder.decode("a\0\xAC\x20"s, out, 2);
  EXPECT_EQ(step.used, 2u);
  EXPECT_EQ(step.written, 1u);
  EXPECT_EQ(decoder.decode("\xAC\x20"s, out, 3).written, 3u);
}

}  // namespace
}  // namespace addrsieve
