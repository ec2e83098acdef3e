#pragma once
// The lower-casing table written out plainly, as an oracle for tests.

namespace addrsieve::testing_support {

inline unsigned char reference_lower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 128: return 135;
    case 142: return 132;
    case 143: return 134;
    case 144: return 130;
    case 153: return 148;
    case 154: return 129;
    case 165: return 164;
    default: return c;
  }
}

}  // namespace addrsieve::testing_support
